#!/usr/bin/env bash
# Checks the Debian packages made by scripts/build-packages.sh with lintian (no error, no warning),
# then installs them on a fresh Debian 12 root (debootstrap, minbase), uses each program as an
# operator would, removes and purges them and checks that nothing is left behind. Run as root:
#   scripts/check-packages.sh [PACKAGE_DIR]     (default: build-deb/packages)
# The base root is made once in build-deb/debian-12 (or $DEBIAN_ROOT) and copied for every check.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
packages=$(cd "${1:-$root/build-deb/packages}" && pwd)
base=${DEBIAN_ROOT:-$root/build-deb/debian-12}
ls "$packages"/yelk-sarnet_*.deb "$packages"/yelk-lockserver_*.deb >/dev/null

# A tool of this check, installed when missing.
need() { command -v "$1" >/dev/null || { apt-get update -qq && apt-get install -y -qq "$1" >/dev/null; }; }

echo "== lintian"
need lintian
lintian --fail-on error,warning "$packages"/yelk-sarnet_*.deb "$packages"/yelk-lockserver_*.deb

if [ ! -f "$base/.ready" ]; then
    need debootstrap
    # The mirror this machine's apt already uses.
    mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/* 2>/dev/null |
        grep -m1 -oE 'https?://[^ ]+/debian/?( |$)' | tr -d ' ' || true)
    rm -rf "$base"
    debootstrap --variant=minbase bookworm "$base" ${mirror:+"$mirror"} >"$base.log" 2>&1
    cp /etc/apt/sources.list.d/debian.sources "$base/etc/apt/sources.list.d/" 2>/dev/null || true
    cp /etc/resolv.conf "$base/etc/resolv.conf"
    touch "$base/.ready"
fi

try=$(mktemp -d /tmp/yelk-package-check.XXXX)
cleanup() {
    for m in dev/pts dev sys proc; do umount -l "$try/$m" 2>/dev/null || true; done
    rm -rf "$try"
}
trap cleanup EXIT
cp -a "$base/." "$try/"
cp "$packages"/yelk-sarnet_*.deb "$packages"/yelk-lockserver_*.deb "$try/tmp/"
for m in proc sys dev dev/pts; do mount --bind "/$m" "$try/$m"; done

# The root shares this machine's network: the server gets a port of its own on loopback.
port=$((40000 + RANDOM % 20000))
chroot "$try" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root PORT="$port" \
    bash -euo pipefail -c '
step() { echo "== $*"; }
# "! command" does not stop a script under set -e; this does.
refute() { if "$@"; then echo "unexpected: $*"; exit 1; fi; }
export DEBIAN_FRONTEND=noninteractive
user=_yelk-lockserver
state=/var/lib/yelk-lockserver

step "install both packages with their dependencies"
apt-get update -qq
apt-get install -y -qq /tmp/yelk-sarnet_*.deb /tmp/yelk-lockserver_*.deb >/dev/null

step "files in place"
for file in /usr/bin/yelk-sarnet /usr/bin/yelk-lockadmin /usr/bin/yelk-lockserver \
    /usr/share/applications/yelk-sarnet.desktop /usr/share/icons/hicolor/scalable/apps/yelk-sarnet.svg \
    /usr/share/man/man1/yelk-sarnet.1.gz /usr/share/man/man1/yelk-lockadmin.1.gz \
    /usr/share/man/man8/yelk-lockserver.8.gz; do
    test -e "$file" || { echo "missing: $file"; exit 1; }
done
ls /usr/lib/*/yelk-sarnet/components/*.so /usr/lib/*/yelk-sarnet/components/parts/*.so
yelk-lockadmin --version
yelk-lockserver --version
unit=$(dpkg -L yelk-lockserver | grep "/yelk-lockserver.service$")
echo "unit: $unit"

step "service user and state folder; unit left disabled"
getent passwd "$user"
test "$(stat -c %U "$state")" = "$user"
refute compgen -G "/etc/systemd/system/*.wants/yelk-lockserver.service"

step "an upgrade leaves the unit disabled, or enabled when the operator enabled it"
dpkg -i /tmp/yelk-lockserver_*.deb >/dev/null
refute compgen -G "/etc/systemd/system/*.wants/yelk-lockserver.service"
# No systemd in this root: the link is made as "systemctl enable" makes it.
wants=/etc/systemd/system/multi-user.target.wants/yelk-lockserver.service
mkdir -p "$(dirname "$wants")"
ln -s "$unit" "$wants"
dpkg -i /tmp/yelk-lockserver_*.deb >/dev/null
test -L "$wants"

step "the service'"'"'s first start makes a store with no lock: the default locks open with published keys"
first=$(sed -n "s/^ExecStart=//p" "$unit" | sed "s/--port 47474/--port $PORT/")
# shellcheck disable=SC2086 # the unit'"'"'s command line, split as systemd splits it
setpriv --reuid="$user" --regid="$user" --init-groups $first --admin-socket "" 2>/tmp/first.log &
server=$!
for _ in $(seq 50); do grep -q "listening on" /tmp/first.log && break; sleep 0.2; done
kill -TERM "$server"
wait "$server"
cat /tmp/first.log
runuser -u "$user" -- yelk-lockadmin --store "$state/locks.db" list >/tmp/first-list.txt
test "$(wc -l </tmp/first-list.txt)" = 1 || { cat /tmp/first-list.txt; exit 1; }
rm "$state"/locks.db*

step "the admin tool makes the server a store, as the service user"
runuser -u "$user" -- yelk-lockadmin --store "$state/locks.db" init
runuser -u "$user" -- yelk-lockadmin --store "$state/locks.db" list

step "the server serves it on loopback as the service user, and a console-side check logs in"
# setpriv runs the server in its own place, so the stop below reaches the server itself.
setpriv --reuid="$user" --regid="$user" --init-groups \
    yelk-lockserver --store "$state/locks.db" --port "$PORT" --admin-socket "" 2>/tmp/server.log &
server=$!
for _ in $(seq 50); do
    echo 0F1E2D3C4B5A6978 | yelk-lockserver diagnose "127.0.0.1:$PORT" >/tmp/diagnose.txt 2>&1 && break
    sleep 0.2
done
cat /tmp/diagnose.txt
echo 0F1E2D3C4B5A6978 | yelk-lockserver diagnose "127.0.0.1:$PORT" >/dev/null
kill -TERM "$server"
wait "$server"
refute grep -i 0F1E2D3C4B5A6978 /tmp/server.log

step "the console starts with both components and keeps running (offscreen)"
status=0
YELK_LOCK_STORE=/tmp/console.db QT_QPA_PLATFORM=offscreen timeout 5 yelk-sarnet >/tmp/console.log 2>&1 || status=$?
cat /tmp/console.log
test "$status" = 124
# A component it cannot create stops start-up with "Application Error", also on standard error.
refute grep -q "Application Error" /tmp/console.log

step "remove keeps the lock store and the enabling; purge leaves nothing"
apt-get remove -y -qq yelk-sarnet yelk-lockserver >/dev/null
test -f "$state/locks.db"
test -L "$wants"
apt-get purge -y -qq yelk-sarnet yelk-lockserver >/dev/null
refute test -e "$state"
# Neither the enabling link nor the record deb-systemd-helper keeps of it.
test -z "$(find /etc/systemd /var/lib/systemd -name "yelk-lockserver*" 2>/dev/null)"
refute getent passwd "$user"
refute compgen -G "/usr/bin/yelk-*"
refute compgen -G "/usr/lib/*/yelk-sarnet"
left=$(dpkg-query -W -f="\${db:Status-Abbrev} \${Package}\n" "yelk-*" 2>/dev/null | grep "^[ri]" || true)
test -z "$left"
step "packages install, run and remove cleanly"
'
