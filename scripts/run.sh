#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the optimised configuration and starts the main
# program. Until the editor exists that is AssetCacheHost, the asset cache server: it serves
# the folder build/release/AssetCache on port 10080 and prints where it listens. Arguments
# replace the defaults (see AssetCacheHost --help).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-packages.sh"
"$root/scripts/build.sh" release
server="$root/build/release/Editor/Tools/AssetCacheHost/AssetCacheHost"
if [ $# -eq 0 ]; then
    set -- --port 10080 --dbpath "$root/build/release/AssetCache"
fi
exec "$server" "$@"
