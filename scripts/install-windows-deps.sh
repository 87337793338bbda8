#!/usr/bin/env bash
# install-windows-deps.sh - what the Windows build needs on Debian 12: the MinGW-w64 cross
# compiler for i686, 32-bit Wine, GoogleTest's sources and the LLVM tools for the host built
# in Microsoft's C++ ABI. Idempotent; installs only when run as root, and only what is missing
# (without root it names what is missing, like install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake make g++-mingw-w64-i686 wine wine32:i386 googletest clang lld llvm)

# wine32 is an i386 package: the architecture must be known to apt first.
if ! dpkg --print-foreign-architectures | grep -qx i386 &&
    ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "the i386 architecture is needed for wine32 (as root: dpkg --add-architecture i386)" >&2
        exit 1
    fi
    dpkg --add-architecture i386
    apt-get -o DPkg::Lock::Timeout=600 update -qq
elif [ "$(id -u)" -eq 0 ] &&
    ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed' &&
    ! apt-cache show wine32:i386 >/dev/null 2>&1; then
    # The architecture is known but its package lists were never fetched.
    apt-get -o DPkg::Lock::Timeout=600 update -qq
fi
exec scripts/install-deps.sh "${packages[@]}"
