#!/usr/bin/env bash
# Configures and builds one configuration: release (optimised) or asan (AddressSanitizer +
# UndefinedBehaviorSanitizer). Usage: scripts/build.sh release|asan [ninja targets...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
config="${1:-release}"
shift || true

case "$config" in
    release) flags=(-DCMAKE_BUILD_TYPE=Release) ;;
    asan) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVO_SANITIZE=ON) ;;
    *) echo "unknown configuration '$config' (release or asan)" >&2; exit 2 ;;
esac

build="$root/build/$config"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja "${flags[@]}"
fi
cmake --build "$build" -- "$@"
