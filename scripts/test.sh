#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test: the whole suite under
# AddressSanitizer with UndefinedBehaviorSanitizer (build-asan/), then each fuzzing harness for
# FUZZ_SECONDS (default 10) over its seed corpus (build-fuzz/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/test-sanitizers.sh" asan
FUZZ_SECONDS=${FUZZ_SECONDS:-10} "$root/scripts/fuzz.sh"
