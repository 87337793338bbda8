#!/usr/bin/env bash
# install-windows-deps.sh - the cross toolchain, Wine and LLVM tools for the Windows build.
#
# Idempotent: installs only what is missing. Needs root (or sudo) only when something is
# missing. Debian 12 or later.
set -euo pipefail

packages=(g++-mingw-w64-i686 wine wine32 clang lld llvm googletest cmake make)

missing=()
for p in "${packages[@]}"; do
    arch_pkg=$p
    [[ $p == wine32 ]] && arch_pkg=wine32:i386
    if ! dpkg-query -W -f='${Status}' "$arch_pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$arch_pkg")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "install-windows-deps: need root for: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
fi

# wine32 is an i386 package.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq >/dev/null
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
