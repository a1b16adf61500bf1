#!/usr/bin/env bash
# Sets up a fresh machine (the Debian packages, and the browser test's npm packages), builds
# everything and runs every test, in numbered stages: the whole suite under AddressSanitizer with
# UndefinedBehaviorSanitizer (build-asan/), the lock server, protocol, network-client and fault
# tests again under ThreadSanitizer (build-tsan/), then each fuzzing harness for FUZZ_SECONDS
# (default 10) over its seed corpus (build-fuzz/).
# Each stage's whole output goes to build-logs/; the terminal shows the stages, what went wrong
# (warnings, errors, failing tests) and a summary. YELK_TEST_VERBOSE=1 shows everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
logs=$root/build-logs
mkdir -p "$logs"
export FUZZ_SECONDS=${FUZZ_SECONDS:-10}

# Stages: what each does, about how long it takes on two cores, and its command.
names=(packages asan-build asan-run tsan-build tsan-run fuzzing)
declare -A what=(
    [packages]="installing the Debian packages and the browser test's driver"
    [asan-build]="building the suite under AddressSanitizer"
    [asan-run]="running the suite under AddressSanitizer"
    [tsan-build]="building the server's tests under ThreadSanitizer"
    [tsan-run]="running the server's tests under ThreadSanitizer"
    [fuzzing]="building the fuzzing harnesses and fuzzing each for ${FUZZ_SECONDS}s"
)
declare -A minutes=([packages]=3 [asan-build]=9 [asan-run]=8 [tsan-build]=4 [tsan-run]=4 [fuzzing]=2)
declare -A command=(
    # The browser test's driver, as tests/browser/package-lock.json pins it.
    [packages]="scripts/install-deps.sh run test && npm ci --prefix tests/browser --no-audit --no-fund --loglevel=error"
    [asan-build]="scripts/test-sanitizers.sh --build-only asan"
    [asan-run]="scripts/test-sanitizers.sh --run-only asan"
    [tsan-build]="scripts/test-sanitizers.sh --build-only tsan"
    [tsan-run]="scripts/test-sanitizers.sh --run-only tsan"
    [fuzzing]="FUZZ_SECONDS=$FUZZ_SECONDS scripts/fuzz.sh"
)
declare -A counted=([asan-run]="under AddressSanitizer" [tsan-run]="under ThreadSanitizer")
# Lines that only say that things go well: the build's progress, each passing test, and Qt's note
# that the offscreen console tests run without a runtime folder.
progress='^\[[0-9]+/[0-9]+\] |^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$|^Test project |^Internal ctest changing |^QStandardPaths: XDG_RUNTIME_DIR not set|^$'
[ "${YELK_TEST_VERBOSE:-}" != 1 ] || progress='^$^'

clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
started=$SECONDS
summary=()
for i in "${!names[@]}"; do
    name=${names[$i]}
    stage="[$((i + 1))/${#names[@]}]"
    log=$logs/$((i + 1))-$name.log
    echo "$stage ${what[$name]} (about ${minutes[$name]} min)"
    begun=$SECONDS
    set +e
    (cd "$root" && bash -c "set -euo pipefail; ${command[$name]}") 2>&1 | tee "$log" | grep --line-buffered -v -E "$progress"
    status=${PIPESTATUS[0]}
    set -e
    took=$(clock $((SECONDS - begun)))
    if [ "$status" -ne 0 ]; then
        echo "$stage ${what[$name]} FAILED after $took (whole output: $log)"
        echo "Rerun just this stage with: ${command[$name]}"
        exit "$status"
    fi
    echo "$stage done in $took"
    passed=$(grep -oE '[0-9]+% tests passed, 0 tests failed out of [0-9]+' "$log" | grep -oE '[0-9]+$' || true)
    [ -z "$passed" ] || summary+=("$passed tests passed ${counted[$name]}")
    if [ "$name" = fuzzing ]; then
        runs=$(grep -oE '^Done [0-9]+ runs' "$log" | awk '{ sum += $2 } END { print sum + 0 }')
        summary+=("$runs fuzzing runs without a fault")
    fi
done
printf -v joined '%s, ' "${summary[@]}"
echo "All ${#names[@]} stages passed in $(clock $((SECONDS - started))): ${joined%, }"
