#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR): the targets named, or everything.
# Usage: scripts/build.sh [target]...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
targets=()
[ $# -eq 0 ] || targets=(--target "$@")
cmake --build "$build" --parallel "${targets[@]}"
