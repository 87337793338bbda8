#!/usr/bin/env bash
# test-windows.sh - the Windows side from a fresh Debian machine: installs the cross toolchain
# and Wine, builds tucmanager.dll with its import libraries and .def, runs the whole test suite
# under Wine (a private Wine prefix per test process) and checks the install.
#
# Build directory: build-win32 (TUCMANAGER_WIN32_BUILD overrides it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${TUCMANAGER_WIN32_BUILD:-build-win32}
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-windows-deps.sh

# Wine prefixes live beside the build, so a run leaves nothing elsewhere.
export TUCMANAGER_WINE_ROOT=$root/$build/wine

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"
(cd "$build" && ctest --output-on-failure -j "$jobs")

# The install holds what a Windows host needs.
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
cmake --install "$build" --prefix "$staging" >/dev/null
for file in bin/tucmanager.dll lib/tucmanager.lib lib/tucmanager.def lib/libtucmanager.dll.a \
    include/tucmanager/tucmanager.h; do
    [ -f "$staging/$file" ] || { echo "install lacks $file" >&2; exit 1; }
done
echo "windows install: complete"
