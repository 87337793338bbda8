#!/usr/bin/env bash
# read_only_settings_as_user.sh - a read-only settings file, written as an ordinary user.
#
# Wine run as root writes into a read-only file and replaces it, as root may on Linux, so the
# copy that a read-only tuclient.ini once left in the way of every later write never showed
# there. A throwaway user, with a Wine prefix of its own, meets the read-only attribute as a
# Windows user does. Needs root to make the user; says it skips otherwise.
#
# Usage: read_only_settings_as_user.sh TEST_PROGRAM.exe WINE_RUN_SCRIPT
set -euo pipefail
program=$1
wine_run=$2

if [[ $(id -u) -ne 0 ]]; then
    echo "skipped: making a throwaway user needs root"
    exit 77
fi
user=tucro$$
useradd -M -N -s /usr/sbin/nologin "$user"
work=$(mktemp -d "${TMPDIR:-/tmp}/tuc-read-only.XXXXXX")
cleanup() {
    userdel -f "$user" >/dev/null 2>&1 || true  # -f: a Wine server of its may linger a moment
    rm -rf "$work"
}
trap cleanup EXIT
chown "$user" "$work"
chmod 755 "$work"
runuser -u "$user" -- mkdir "$work/host"

runuser -u "$user" -- env HOME="$work" TUCMANAGER_WINE_ROOT="$work/wine" "$wine_run" "$program" \
    --tuc-child read_only_settings "Z:${work//\//\\}\\host"
