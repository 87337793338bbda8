#!/usr/bin/env bash
# test-install.sh BUILD_DIR - installs the build into a scratch prefix and builds the example
# host against it twice, through find_package and through pkg-config, then runs both; builds
# and runs the C host of the C interface against it, dynamically and statically (pkg-config
# --static, and a CMake project of LANGUAGES C on tucmanager::tucmanager_static); builds and
# runs the README's C++, C and Python examples as written, the Python one after the README's
# install into a fresh virtual environment; runs the installed Python package when the build
# installed one, and as root, after an install into /usr/local (in a mount namespace of its
# own), imports it with Debian's python3; checks that tucctl's man pages and completion are
# installed; then builds the example host once more with the library's tree as its subproject
# (scripts/test-subproject.sh).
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
# Without its host directory the example says why and fails, rather than printing nothing.
if TUCMANAGER_HOST_DIR=$scratch/no-such-host LD_LIBRARY_PATH=$libdir "$scratch/pc-host" \
    >/dev/null 2>"$scratch/no-host.err"; then
    echo "install test: the example host ignored a settings write that failed" >&2; exit 1
fi
grep -q 'area code could not be kept' "$scratch/no-host.err"
echo "install test: find_package and pkg-config hosts built and ran"

# A C host (C89) through pkg-config, every call of the C interface.
# shellcheck disable=SC2046
cc -std=c89 -pedantic -Wall -Wextra -Werror -o "$scratch/c-host" "$root/tests/capi/c_host.c" \
    $(pkg-config --cflags --libs tucmanager)
fresh_dirs c-host
LD_LIBRARY_PATH=$libdir "$scratch/c-host" all >/dev/null
echo "install test: the C host built and ran"

# The same C host linked statically. pkg-config --static from a prefix that holds the static
# library alone (so -ltucmanager can only be the archive): Libs.private brings the threads
# and the C++ run-time that the C compiler's driver does not add.
static_prefix=$scratch/static-prefix
cp -a "$prefix" "$static_prefix"
static_libdir=$static_prefix/${libdir#"$prefix"/}
rm -f "$static_libdir"/libtucmanager.so*
# shellcheck disable=SC2046
cc -std=c89 -pedantic -Wall -Wextra -Werror -o "$scratch/c-host-static" \
    "$root/tests/capi/c_host.c" \
    $(PKG_CONFIG_PATH=$static_libdir/pkgconfig pkg-config --static --cflags --libs tucmanager)
if ldd "$scratch/c-host-static" | grep -q libtucmanager; then
    echo "install test: the static C host loads the shared library" >&2; exit 1
fi
fresh_dirs c-host-static
"$scratch/c-host-static" all >/dev/null
# A CMake project of C alone, on the static target.
mkdir -p "$scratch/c-cmake"
cat >"$scratch/c-cmake/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(c_static_host LANGUAGES C)
find_package(tucmanager 1 REQUIRED)
add_executable(c_host c_host.c)
target_link_libraries(c_host PRIVATE tucmanager::tucmanager_static)
CMAKE
cp "$root/tests/capi/c_host.c" "$scratch/c-cmake/"
cmake -S "$scratch/c-cmake" -B "$scratch/c-cmake/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/c-cmake/build" >/dev/null
fresh_dirs c-cmake-static
"$scratch/c-cmake/build/c_host" all >/dev/null
echo "install test: the C host linked statically through pkg-config and through CMake"

# The README's examples as written: the first block of each language under its heading. The
# C and C++ ones are the body of a host's function, so they are put into main.
readme_block() {  # HEADING LANGUAGE
    awk -v heading="$1" -v fence='```'"$2" '
        $0 == heading { inside = 1; next }
        inside && !open && $0 == fence { open = 1; next }
        open && $0 == "```" { exit }
        open { print }' "$root/README.md"
}
as_main() {  # the #include lines first, the rest inside main
    grep '^#include' "$1"
    echo 'int main(void) {'
    grep -v '^#include' "$1"
    echo 'return 0; }'
}
readme_block '## Using it from a host' cpp >"$scratch/readme.cpp.txt"
readme_block '### From C' c >"$scratch/readme.c.txt"
readme_block '### From Python' python >"$scratch/readme.py"
for block in readme.cpp.txt readme.c.txt readme.py; do
    [[ -s $scratch/$block ]] || { echo "install test: no $block in the README" >&2; exit 1; }
done
as_main "$scratch/readme.cpp.txt" >"$scratch/readme.cpp"
as_main "$scratch/readme.c.txt" >"$scratch/readme.c"
# shellcheck disable=SC2046
c++ -std=c++98 -Wall -Wextra -Werror -o "$scratch/readme-cpp" "$scratch/readme.cpp" \
    $(pkg-config --cflags --libs tucmanager)
# shellcheck disable=SC2046
cc -std=c89 -pedantic -Wall -Wextra -Werror -o "$scratch/readme-c" "$scratch/readme.c" \
    $(pkg-config --cflags --libs tucmanager)
fresh_dirs readme-cpp
LD_LIBRARY_PATH=$libdir "$scratch/readme-cpp"
fresh_dirs readme-c
LD_LIBRARY_PATH=$libdir "$scratch/readme-c"
# The README's install, as written, into a fresh virtual environment without the system's
# packages, from a copy of the tree's python/; then its example against the installed library.
mkdir -p "$scratch/readme-python"
cp -r "$root/python" "$scratch/readme-python/python"
(cd "$scratch/readme-python" && "${TUCMANAGER_PYTHON:-/usr/bin/python3}" -m venv venv &&
    PIP_DISABLE_PIP_VERSION_CHECK=1 venv/bin/pip install --quiet --no-build-isolation ./python)
fresh_dirs readme-python
TUCMANAGER_LIBRARY=$(readlink -f "$libdir/libtucmanager.so.1") \
    "$scratch/readme-python/venv/bin/python" "$scratch/readme.py"
echo "install test: the README's C++, C and Python examples ran, the Python one pip-installed"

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

# The README's install by hand into /usr/local puts the Python package where Debian's python3
# finds it: imported with no setting, as a user's script would, in a mount namespace whose
# /usr/local is an empty tmpfs, so that the machine's own is not touched. Needs root.
if [[ $(id -u) -ne 0 ]] || ! unshare -m true 2>/dev/null; then
    echo "install test: SKIPPED the install into /usr/local: a mount namespace of its own needs root"
elif [[ ! -x /usr/bin/python3 ]]; then
    echo "install test: SKIPPED the install into /usr/local: no /usr/bin/python3"
elif grep -q '^TUCMANAGER_INSTALL_PYTHON:BOOL=OFF' "$build/CMakeCache.txt"; then
    echo "install test: SKIPPED the install into /usr/local: the build installs no Python package"
else
    found=$(unshare -m bash -c '
        set -e
        mount -t tmpfs tmpfs /usr/local
        cmake --install "$1" --prefix /usr/local >/dev/null
        library=$(find /usr/local -name "libtucmanager.so.1" -printf "%h\n" | head -n 1)
        cd / && env -i PATH=/usr/bin:/bin LD_LIBRARY_PATH="$library" /usr/bin/python3 -c \
            "import tucmanager; print(tucmanager.__file__)"' install-test "$build") ||
        { echo "install test: Debian's python3 cannot import the package installed into /usr/local" >&2
          exit 1; }
    echo "install test: installed into /usr/local, Debian's python3 imports ${found%/__init__.py}"
fi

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
