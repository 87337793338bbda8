#!/usr/bin/env bash
# install-windows-deps.sh - what the Windows build needs on Debian 12: the group "windows" of
# scripts/test-packages (the MinGW-w64 cross compiler for i686, 32-bit Wine, GoogleTest's
# sources and the LLVM tools for the host built in Microsoft's C++ ABI). Installs only when run
# as root, and only what is missing; install-deps.sh adds the i386 architecture for wine32.
set -euo pipefail
exec "$(dirname "$0")/install-deps.sh" windows
