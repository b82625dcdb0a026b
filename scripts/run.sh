#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the optimised configuration and runs the main
# program. Extra arguments go to the program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-packages.sh"
"$root/scripts/build.sh" release
