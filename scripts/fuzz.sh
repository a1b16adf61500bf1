#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (AddressSanitizer + UndefinedBehaviorSanitizer) into
# build-fuzz/ (or $FUZZ_BUILD_DIR) and runs each for FUZZ_SECONDS (default 20) over a copy of its
# seed corpus in fuzz/corpus/. A crash stops the script; the input that crashed is left in the
# build folder (crash-*) to become a fixed unit-test case.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-20}
harnesses=(protocol_frames protocol_messages text_number variant_text)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DYELK_BUILD_TESTS=OFF -DYELK_BUILD_FUZZERS=ON -DYELK_SANITIZE=address,undefined >/dev/null
cmake --build "$build" --parallel --target "${harnesses[@]/#/fuzz_}"

for harness in "${harnesses[@]}"; do
    work="$build/corpus/$harness"
    mkdir -p "$work"
    echo "fuzz_$harness: ${seconds}s"
    # A fault stops libFuzzer with a failing status and leaves crash-* (or leak-*, timeout-*) in
    # the build folder.
    if ! (cd "$build" && "$build/bin/fuzz_$harness" -max_total_time="$seconds" "$work" \
        "$root/fuzz/corpus/$harness" >"$build/fuzz_$harness.log" 2>&1); then
        grep -E -A20 'ERROR|runtime error' "$build/fuzz_$harness.log" >&2 || tail -30 "$build/fuzz_$harness.log" >&2
        echo "fuzz_$harness found a fault; the input is in $build" >&2
        exit 1
    fi
    grep -E '^Done [0-9]+ runs' "$build/fuzz_$harness.log" || true
done
