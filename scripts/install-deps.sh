#!/usr/bin/env bash
# Installs the Debian packages of the named sections of scripts/packages.txt that are missing.
# Usage: scripts/install-deps.sh [run] [test]   ([run] when none is named)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sections=("$@")
[ ${#sections[@]} -gt 0 ] || sections=(run)
for section in "${sections[@]}"; do
    grep -qx "\[$section\]" "$here/packages.txt" || { echo "no section [$section] in packages.txt" >&2; exit 2; }
done
# The lines of the named sections, without comments and blank lines.
mapfile -t wanted < <(awk -v names=" ${sections[*]} " '
    /^\[.*\]$/ { section = substr($0, 2, length($0) - 2); next }
    /^#/ || /^$/ { next }
    index(names, " " section " ") { print }' "$here/packages.txt")
# Installed packages and what they provide: a Node.js that brings its own npm provides "npm".
declare -A present
while read -r name; do
    present[$name]=1
done < <(dpkg-query -W -f='${db:Status-Abbrev}\t${Package}, ${Provides}\n' |
    awk -F'\t' '$1 ~ /^ii/ { print $2 }' | tr ',' '\n' | sed 's/(.*//; s/ //g' | grep -v '^$')
missing=()
for package in "${wanted[@]}"; do
    [ -n "${present[$package]:-}" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
