#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the benchmarks need. This is
# the single list of system packages of the project; it installs only what is missing.
set -euo pipefail

PACKAGES=(
    # toolchain
    build-essential g++ cmake ninja-build ccache pkg-config git clang libclang-rt-14-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    libmimalloc-dev libabsl-dev libfmt-dev libglm-dev
    # libraries the engine calls
    zlib1g-dev liblz4-dev liblzma-dev libdouble-conversion-dev libasio-dev liblmdb-dev lmdb-utils
    libxxhash-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
