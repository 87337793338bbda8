#!/usr/bin/env bash
# install-deps.sh [GROUP...] - installs the Debian packages that are missing, when run as root.
# Without root it only names what is missing, so a developer can install it their own way.
#
# The packages come from one list: debian/control's Build-Depends (versions, architecture
# qualifiers and build profiles dropped; the first of alternatives) and the groups of
# scripts/test-packages. The Build-Depends are always installed; each GROUP adds its line of scripts/test-packages,
# and without a GROUP every group of the test command is added. A word that names no group is
# taken as a package's name. A package of another architecture (wine32:i386) has that
# architecture added to dpkg first. The package lists are fetched at most once per run: on the
# first run of the machine, or when a package is unknown to apt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
groups=$root/scripts/test-packages

# The Build-Depends field of debian/control, one package a line.
build_depends() {
  awk '
    /^[^ \t]/ { inside = ($0 ~ /^Build-Depends(-Arch|-Indep)?:/) }
    inside { sub(/^Build-Depends(-Arch|-Indep)?:/, ""); print }
  ' "$root/debian/control" | tr ',' '\n' | sed -e 's/|.*//' -e 's/([^)]*)//g' \
    -e 's/\[[^]]*\]//g' -e 's/<[^>]*>//g' -e 's/[[:space:]]//g' -e 's/:\(any\|native\)$//' \
    -e '/^$/d' -e 's/^debhelper-compat$/debhelper/'  # a virtual package of debhelper's
}

# The packages of one group, or nothing when there is no such group.
group_packages() {
  sed -n "s/^$1:[[:space:]]*//p" "$groups"
}

# The groups of the test command: those before the first group after "windows".
test_groups() {
  sed -n 's/^\([a-z0-9-]*\):.*/\1/p' "$groups" | sed '/^windows$/q'
}

wanted=()
while read -r package; do wanted+=("$package"); done < <(build_depends)
words=("$@")
[ $# -gt 0 ] || mapfile -t words < <(test_groups)
for word in "${words[@]}"; do
  members=$(group_packages "$word")
  if [ -n "$members" ]; then
    read -r -a list <<<"$members"
    wanted+=("${list[@]}")
  else
    wanted+=("$word")
  fi
done

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
# One of each, in the order first named.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages (install them as root): ${missing[*]}" >&2
  exit 1
fi

apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"; }
update=0
stamp=/var/lib/apt/periodic/tucmanager-apt-updated
[ -e "$stamp" ] || update=1
for package in "${missing[@]}"; do
  case $package in
    *:*)
      arch=${package##*:}
      if [ "$arch" != "$(dpkg --print-architecture)" ] &&
        ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        dpkg --add-architecture "$arch"
        update=1
      fi
      ;;
  esac
done
if [ $update -eq 0 ]; then
  for package in "${missing[@]}"; do
    apt-cache show "$package" >/dev/null 2>&1 || { update=1; break; }
  done
fi
if [ $update -eq 1 ]; then
  apt_get update -qq
  mkdir -p "$(dirname "$stamp")" && touch "$stamp"
fi
apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
