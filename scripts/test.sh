#!/usr/bin/env bash
# Sets up a fresh machine (the Debian packages, and the browser test's npm packages), builds
# everything and runs every test: the whole suite under AddressSanitizer with
# UndefinedBehaviorSanitizer (build-asan/), the lock server, protocol, network-client and fault tests
# again under ThreadSanitizer (build-tsan/), then each fuzzing harness for FUZZ_SECONDS (default 10)
# over its seed corpus (build-fuzz/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# The browser test's driver, as tests/browser/package-lock.json pins it.
npm ci --prefix "$root/tests/browser" --no-audit --no-fund --loglevel=error
"$root/scripts/test-sanitizers.sh" asan tsan
FUZZ_SECONDS=${FUZZ_SECONDS:-10} "$root/scripts/fuzz.sh"
