#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers: every test under AddressSanitizer with
# UndefinedBehaviorSanitizer (build-asan/), and the lock server, protocol, TLS and network-client
# tests under ThreadSanitizer (build-tsan/), the parts with threads of their own.
# Usage: scripts/test-sanitizers.sh [--build-only|--run-only] [asan|tsan]...   (both when none is named)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
build_step=yes
run_step=yes
case ${1:-} in
--build-only) run_step=no; shift ;;
--run-only) build_step=no; shift ;;
esac
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(asan tsan)

# Sanitizer reports fail the test that caused them. The leak checker's own walk of the threads'
# dynamic TLS can crash at exit once a plug-in with thread-locals was unloaded (GCC 12's runtime
# reads a stale slot), failing a test that passed: it is told not to follow __tls_get_addr, which
# can only make it report more, never miss a leak it would have found.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# A build folder without the tests (GoogleTest missing when it was configured) fails rather than
# passing with nothing run.
run_tests() { # build folder, ctest arguments...
    local build=$1
    shift
    ctest --test-dir "$build" --output-on-failure --no-tests=error --parallel "$jobs" --timeout 600 "$@"
}

for kind in "${kinds[@]}"; do
    case $kind in
    asan)
        # Unoptimised: with both sanitizers an optimised build compiles several times slower.
        build=$root/build-asan
        if [ $build_step = yes ]; then
            cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
                -DYELK_SANITIZE=address,undefined >/dev/null
            cmake --build "$build" --parallel "$jobs"
        fi
        [ $run_step = no ] || run_tests "$build"
        ;;
    tsan)
        # Lightly optimised, as ThreadSanitizer wants for speed, with line tables for its reports.
        build=$root/build-tsan
        if [ $build_step = yes ]; then
            cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
                -DYELK_SANITIZE=thread >/dev/null
            cmake --build "$build" --parallel "$jobs" --target yelk-lockserver yelk_server_tests \
                yelk_web_tests yelk_protocol_tests yelk_tls_tests yelk_request_handler_tests yelk_group_commit_tests \
                yelk_netclient_tests \
                yelk_fault_tests
        fi
        [ $run_step = no ] || run_tests "$build" -R '^(server|protocol|tls|netclient|faults)/'
        ;;
    *)
        echo "unknown sanitizer build: $kind (asan or tsan)" >&2
        exit 2
        ;;
    esac
done
