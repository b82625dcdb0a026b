#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test (benchmarks run once, briefly).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-packages.sh"
"$root/scripts/build.sh" asan
cd "$root/build/asan"
ctest --output-on-failure --timeout 600 -j"$(nproc)" "$@"
