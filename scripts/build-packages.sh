#!/usr/bin/env bash
# Builds the Debian packages yelk-sarnet and yelk-lockserver into build-deb/packages/ (or $PACKAGE_DIR),
# from a release build in build-deb/ (or $BUILD_DIR) configured for /usr.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-deb}
output=${PACKAGE_DIR:-$build/packages}
"$root/scripts/install-deps.sh" run test
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DYELK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel
cpack --config "$build/CPackConfig.cmake" -B "$output" >/dev/null
rm -rf "$output/_CPack_Packages"
ls "$output"/*.deb
