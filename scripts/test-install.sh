#!/usr/bin/env bash
# test-install.sh BUILD_DIR - installs the build into a scratch prefix and builds the example
# host against it twice, through find_package and through pkg-config, then runs both; then
# checks that tucctl's man pages and completion are installed; then builds the host once more
# with the library's tree as its subproject (scripts/test-subproject.sh).
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(find "$prefix" -name 'libtucmanager.so' -printf '%h\n' | head -n 1)

# A store, objects and host directory of the scratch area's own.
mkdir -p "$scratch/system" "$scratch/host"
export TUCMANAGER_SYSTEM_DIR=$scratch/system TUCMANAGER_OBJECT_DIR=$scratch/objects
export TUCMANAGER_HOST_DIR=$scratch/host

cmake -S "$root/examples/host" -B "$scratch/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/cmake-host" >/dev/null
LD_LIBRARY_PATH=$libdir "$scratch/cmake-host/example_host" | grep -q 'remaining 975'

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
c++ -std=c++98 -Wall -Wextra -Werror -o "$scratch/pc-host" "$root/examples/host/main.cpp" \
    $(pkg-config --cflags --libs tucmanager)
LD_LIBRARY_PATH=$libdir "$scratch/pc-host" | grep -q 'remaining 950'
grep -q 'area code 0571' <(LD_LIBRARY_PATH=$libdir "$scratch/pc-host")
echo "install test: find_package and pkg-config hosts built and ran"

# tucctl with its man pages, which man finds, and its bash completion, which bash-completion
# loads by the command's name.
"$prefix/bin/tucctl" --version >/dev/null
for page in tucctl tucmanager; do
  man -M "$prefix/share/man" -w "$page" >/dev/null ||
    { echo "install test: man finds no $page page" >&2; exit 1; }
done
bash -c 'source "$1" && complete -p tucctl' completion "$prefix/share/bash-completion/completions/tucctl" >/dev/null
echo "install test: tucctl, its man pages and its completion are installed"
"$root/scripts/test-subproject.sh"
