#!/usr/bin/env bash
# test-install.sh BUILD_DIR - installs the build into a scratch prefix and builds the example
# host against it twice, through find_package and through pkg-config, then runs both; builds
# and runs the C host of the C interface against it, and runs the installed Python package
# when the build installed one; then builds the example host once more with the library's
# tree as its subproject (scripts/test-subproject.sh).
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(find "$prefix" -name 'libtucmanager.so' -printf '%h\n' | head -n 1)

# A store, objects and host directory of the scratch area's own; each host that expects a
# new store gets a fresh set.
fresh_dirs() {
    local base=$scratch/dirs-$1
    mkdir -p "$base/system" "$base/host"
    export TUCMANAGER_SYSTEM_DIR=$base/system TUCMANAGER_OBJECT_DIR=$base/objects
    export TUCMANAGER_HOST_DIR=$base/host
}
fresh_dirs example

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

# A C host (C89) through pkg-config, every call of the C interface.
# shellcheck disable=SC2046
cc -std=c89 -pedantic -Wall -Wextra -Werror -o "$scratch/c-host" "$root/tests/capi/c_host.c" \
    $(pkg-config --cflags --libs tucmanager)
fresh_dirs c-host
LD_LIBRARY_PATH=$libdir "$scratch/c-host" all >/dev/null
echo "install test: the C host built and ran"

# The Python package, where the build found a Python: installed beside the library, loading it
# by its soname.
package=$(find "$prefix" -path '*/tucmanager/__init__.py' -printf '%h\n' | head -n 1)
if [[ -n $package ]]; then
    fresh_dirs python
    PYTHONPATH=$(dirname "$package") LD_LIBRARY_PATH=$libdir "${PYTHON:-python3}" - <<'PY'
import tucmanager
with tucmanager.Counter() as counter:
    with counter.locked():
        counter.reset()
        counter.grant(1000, 1)
        counter.draw(25)
        assert counter.remaining() == 975, counter.remaining()
        assert counter.state() is tucmanager.State.COUNTING
        counter.strategy = "text"
    counter.backup()
assert tucmanager.parse_status("1|500|7|3|xyz").item5 == "xyz"
account = tucmanager.Account()
account.id = "installed"
assert account.id == "installed"
del account.id
print("python", tucmanager.__version__)
PY
    echo "install test: the Python package ran from $package"
fi
"$root/scripts/test-subproject.sh"
