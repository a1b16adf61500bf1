#!/usr/bin/env bash
# Sets up a fresh machine, builds what it runs and opens the console on the default lock store,
# with a local lock server on the default port for the network pages (stopped with the console;
# a server already listening there is used as it is).
# With --xvfb, or when there is no display, the console runs on a virtual X display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
# The programs and the two component plug-ins; the tests and benchmarks are the test command's.
"$root/scripts/build.sh" yelk-sarnet yelk_classic yelk_ombrix yelk-lockserver yelk-lockadmin

console=("$build/bin/yelk-sarnet")
if [ "${1:-}" = "--xvfb" ]; then
    console=(xvfb-run -a "${console[@]}")
elif [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<MSG
There is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so the console window
cannot open. Run it on a virtual X display instead:
    scripts/run-console.sh --xvfb
or, once built:
    xvfb-run -a $build/bin/yelk-sarnet
MSG
    exit 0
fi

if ! (exec 3<>/dev/tcp/127.0.0.1/47474) 2>/dev/null; then
    log="${XDG_RUNTIME_DIR:-/tmp}/yelk-lockserver.log"
    "$build/bin/yelk-lockserver" 2>"$log" &
    server=$!
    trap 'kill "$server" 2>/dev/null || true' EXIT
    echo "Lock server on 127.0.0.1:47474 (log: $log)"
fi
"${console[@]}"
