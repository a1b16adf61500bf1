#!/usr/bin/env bash
# Builds in release mode into build-bench/ (or $BUILD_DIR) and runs every benchmark: prints the
# figure table and writes it as JSON to <build>/bench-results.json. Arguments go to yelk-bench
# (--quick, or Google Benchmark's own such as --benchmark_filter=Server).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
"$root/scripts/install-deps.sh" run test
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel --target yelk-bench
"$build/bin/yelk-bench" "$@"
