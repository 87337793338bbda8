#!/usr/bin/env bash
# test-debian.sh - builds the Debian packages as the README says, with their tests, from a copy
# of the tree, on a machine without the group tucmanager and then runs the tests again on one
# with it, and checks that the build leaves the tree clean; checks the packages with lintian;
# and, as root on a machine with no tucmanager package installed, installs them, shows that a
# member of the group tucmanager and root share one counter with no setting while a user
# outside the group is refused, and purges them again.
#
# DEB_BUILD_OPTIONS adds to the build's options (nocheck leaves the tests out).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The packaging tools and debian/control's build dependencies.
"$root/scripts/install-deps.sh" debian
scratch=$(mktemp -d)
users=()
cleanup() {
  for user in "${users[@]}"; do userdel -r "$user" >/dev/null 2>&1 || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

# dpkg-buildpackage writes its packages beside the tree, so it builds a copy: the tree's files
# as they are, made a repository of their own, as a fresh clone is. The tests run the built
# programs as other users too, who must reach them.
chmod 755 "$scratch"
mkdir "$scratch/src"
git -C "$root" ls-files -z | (cd "$root" && xargs -0 cp --parents -t "$scratch/src")
git -C "$scratch/src" init -q
git -C "$scratch/src" add -A
git -C "$scratch/src" -c user.name=test -c user.email=test@localhost commit -q -m tree
export DEB_BUILD_OPTIONS="parallel=6 ${DEB_BUILD_OPTIONS:-}"

# with_group STATE COMMAND...: runs COMMAND where the group tucmanager is (STATE present) or
# is not (absent), whatever the machine's own state: as root, in a mount namespace whose /etc
# is a copy with the group put in or taken out (a whole /etc, so that the tests' throwaway
# users and groups still come and go in it). Elsewhere COMMAND runs in the machine's state.
with_group() {
  local state=$1 etc=$scratch/etc-$1 gid
  shift
  if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
    "$@"
    return
  fi
  cp -a /etc "$etc"
  sed -i '/^tucmanager:/d' "$etc/group"
  if [ "$state" = present ]; then
    gid=999
    while getent group "$gid" >/dev/null; do gid=$((gid - 1)); done
    echo "tucmanager:x:$gid:" >>"$etc/group"
  fi
  unshare -m sh -c 'mount --bind "$1" /etc && shift && exec "$@"' with_group "$etc" "$@"
}
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  states="without and with the group tucmanager"
else
  getent group tucmanager >/dev/null && states="with" || states="without"
  states="$states the group tucmanager (this machine's state: the other one needs root)"
fi

# The README's build, with its tests, on a machine without the group, as a fresh one is.
(cd "$scratch/src" && with_group absent dpkg-buildpackage -us -uc -b >"$scratch/build.log" 2>&1) ||
  { tail -n 60 "$scratch/build.log"; exit 1; }
debs=("$scratch"/*.deb)
# The same tests, with the group, as after the first install.
case " $DEB_BUILD_OPTIONS " in
  *" nocheck "*) states="no tests (nocheck)" ;;
  *) (cd "$scratch/src" && with_group present debian/rules override_dh_auto_test \
       >"$scratch/test.log" 2>&1) || { tail -n 60 "$scratch/test.log"; exit 1; } ;;
esac
# What the build leaves (its build directory, debian/'s packages and logs) is ignored.
left=$(git -C "$scratch/src" status --porcelain)
[ -z "$left" ] || { printf 'debian: the build left the tree unclean:\n%s\n' "$left" >&2; exit 1; }
echo "debian: built ${#debs[@]} packages, tests passed $states, the tree is left clean"

# lintian: no error (warnings and notes are shown, not fatal).
lintian --tag-display-limit 0 --fail-on error "$scratch"/*.changes 2>&1 |
  grep -v 'running with root privileges' || true
lintian --tag-display-limit 0 --fail-on error "$scratch"/*.changes >/dev/null 2>&1
echo "debian: lintian shows no error"

if [ "$(id -u)" -ne 0 ]; then
  echo "debian: SKIPPED the install test: it installs packages and makes users, so it needs root"
  exit 0
fi
installed=$(dpkg-query -W -f='${Package} ${Status}\n' 'libtucmanager*' tucctl 'python3-tucmanager' \
  2>/dev/null | grep ' installed$' | cut -d' ' -f1 || true)
if [ -n "$installed" ]; then
  echo "debian: a tucmanager package is installed already ($installed); not touching it" >&2
  exit 1
fi
# The purge removes the store directory: one that is there already is someone's store.
if [ -e /var/lib/tucmanager ]; then
  echo "debian: /var/lib/tucmanager exists already (a store of another install); not touching it" >&2
  exit 1
fi

packages=()
for deb in "${debs[@]}"; do
  case $deb in *-dbgsym_*) ;; *) packages+=("$deb") ;; esac
done
dpkg -i "${packages[@]}" >/dev/null
names=$(for deb in "${packages[@]}"; do dpkg-deb -f "$deb" Package; done)
purge() { dpkg --purge $names >/dev/null; }
trap 'purge || true; cleanup' EXIT

# A host built against the installed development package, through CMake and pkg-config.
cmake -S "$root/examples/host" -B "$scratch/host" >/dev/null
cmake --build "$scratch/host" >/dev/null
c++ -std=c++98 -Wall -Wextra -Werror -o "$scratch/pc-host" "$root/examples/host/main.cpp" \
  $(pkg-config --cflags --libs tucmanager)

# The manual pages, the completion and the Python package are where a user looks for them.
LC_ALL=C man -P cat tucctl 2>/dev/null | grep -q TUCMANAGER_SHARE_GROUP ||
  { echo "debian: man tucctl does not show the manual page" >&2; exit 1; }
LC_ALL=C man -P cat 7 tucmanager 2>/dev/null | grep -q TUCMANAGER_SYSTEM_DIR ||
  { echo "debian: man 7 tucmanager does not show the manual page" >&2; exit 1; }
[ -f /usr/share/bash-completion/completions/tucctl ] ||
  { echo "debian: no bash completion for tucctl" >&2; exit 1; }
version=$(env -i PATH=/usr/bin:/bin python3 -c 'import tucmanager; print(tucmanager.__version__)')
[ "$version" = "$(dpkg-deb -f "${packages[0]}" Version)" ] ||
  { echo "debian: the Python package reports version $version" >&2; exit 1; }
# Imported by root, as a root script would: py3compile has made its byte code, and py3clean
# must take whatever is there away again on the purge.
env -i PATH=/usr/bin:/bin python3 -c 'import tucmanager' ||
  { echo "debian: root cannot import the Python package" >&2; exit 1; }
echo "debian: man tucctl, man 7 tucmanager, the completion and the Python package ($version) are installed"

# The metrics timer and its service, the example rules and the settings they read.
units=/lib/systemd/system
[ -e "$units/tucctl-metrics.service" ] || units=/usr/lib/systemd/system
for file in "$units/tucctl-metrics.service" "$units/tucctl-metrics.timer" /etc/default/tucctl \
  /usr/share/doc/tucctl/examples/tucmanager.rules.yml /usr/share/doc/tucctl/README.Debian; do
  [ -f "$file" ] || { echo "debian: $file is not installed" >&2; exit 1; }
done
grep -q '^AccuracySec=' "$units/tucctl-metrics.timer" ||
  { echo "debian: the timer leaves systemd's accuracy of a minute" >&2; exit 1; }
if command -v systemd-analyze >/dev/null 2>&1; then
  systemd-analyze verify "$units/tucctl-metrics.timer" "$units/tucctl-metrics.service" 2>&1 |
    grep -v 'Failed to connect\|System has not been booted' || true
fi
# Enabled on install; its condition keeps it from starting where no node exporter is.
[ -L /etc/systemd/system/timers.target.wants/tucctl-metrics.timer ] ||
  { echo "debian: the metrics timer is not enabled" >&2; exit 1; }
echo "debian: the metrics timer and service, README.Debian and the example rules are installed"

member=tucdeb-m$$
outsider=tucdeb-o$$
useradd -M -N -G tucmanager -s /bin/sh "$member" && users+=("$member")
useradd -M -N -s /bin/sh "$outsider" && users+=("$outsider")
as() { local user=$1; shift; runuser -u "$user" -- env -i PATH=/usr/bin:/bin "$@"; }

# Root grants; the member draws and sees the grant: one counter, with no setting.
env -i PATH=/usr/bin:/bin tucctl reset >/dev/null
env -i PATH=/usr/bin:/bin tucctl grant 1000 7 >/dev/null
as "$member" tucctl draw 25 >/dev/null
remaining=$(env -i PATH=/usr/bin:/bin tucctl --json status | python3 -c \
  'import json,sys; print(json.load(sys.stdin)["remaining"])')
[ "$remaining" = 975 ] || { echo "debian: root sees $remaining remaining, not 975" >&2; exit 1; }
as "$member" tucctl status >/dev/null
# One store, one mutex: the named objects lie beside the store, where every user finds them.
[ -e /var/lib/tucmanager/WEV_TUC_MANAGER_MUTEX_ ] ||
  { echo "debian: no mutex file beside the store; the users may not share one mutex" >&2; exit 1; }
echo "debian: root and a member of tucmanager share one counter under one mutex"

# A user outside the group is refused, and told why.
if as "$outsider" tucctl status >"$scratch/out" 2>&1; then
  echo "debian: a user outside the group read the counter" >&2
  exit 1
fi
grep -qi 'permission denied.*hint: .*member' "$scratch/out" ||
  { echo "debian: the refusal does not say why and what to do:" >&2; cat "$scratch/out" >&2; exit 1; }
echo "debian: a user outside the group is refused: $(head -n 1 "$scratch/out")"

# Purged, nothing is left but the system group, which Debian keeps.
purge
trap cleanup EXIT
left=$(dpkg-query -W -f='${Package}\n' $names 2>/dev/null || true)
for path in /var/lib/tucmanager /usr/bin/tucctl /usr/include/tucmanager \
  /usr/lib/python3/dist-packages/tucmanager "$units/tucctl-metrics.timer" /etc/default/tucctl \
  /etc/systemd/system/timers.target.wants/tucctl-metrics.timer; do
  [ ! -e "$path" ] || { echo "debian: $path is left after the purge" >&2; exit 1; }
done
if ls /usr/lib/*/libtucmanager* >/dev/null 2>&1; then
  echo "debian: the library is left after the purge" >&2
  exit 1
fi
getent group tucmanager >/dev/null
echo "debian: purged; only the group tucmanager is left, as Debian keeps system groups${left:+ ($left)}"

# A store made by hand before the packages are installed is root's, 0600 in a directory of 0700:
# the install hands it to the group, its record kept, so that root and a member use it.
install -d -m 700 /var/lib/tucmanager
python3 - <<'STORE'
import struct
record = struct.pack("<iiIiiiiii", 0, 1, 0xAC3F8B6E, 0, 1000, 4711, 1, 1000, 0)
with open("/var/lib/tucmanager/wevtucinfo.dat", "wb") as store:
    store.write(record.ljust(1172, b"\0"))
STORE
chmod 600 /var/lib/tucmanager/wevtucinfo.dat
dpkg -i "${packages[@]}" >/dev/null
trap 'purge || true; cleanup' EXIT
[ "$(stat -c %G:%a /var/lib/tucmanager/wevtucinfo.dat)" = tucmanager:660 ] ||
  { echo "debian: a store made before the package was not handed to the group" >&2; exit 1; }
for user in root "$member"; do
  id=$(as "$user" tucctl --json status | python3 -c \
    'import json,sys; print(json.load(sys.stdin)["center_id"])')
  [ "$id" = 4711 ] || { echo "debian: $user sees center id $id, not 4711" >&2; exit 1; }
done
purge
trap cleanup EXIT
echo "debian: a store made before the package is handed to the group tucmanager, its record kept"
