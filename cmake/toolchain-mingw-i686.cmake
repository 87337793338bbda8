# toolchain-mingw-i686.cmake - cross-build for 32-bit Windows with Debian's MinGW-w64 (posix threads).
#
# The run-time (libgcc, libstdc++, winpthread) is linked statically so that tucmanager.dll and
# the test programs need no DLL beside them. Tests run under Wine through the emulator below.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(TUCMANAGER_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TUCMANAGER_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TUCMANAGER_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TUCMANAGER_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TUCMANAGER_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static makes the linker take the static run-time archives; the system DLLs are still
# imported through their import libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine; scripts/wine-run.sh gives each run a private prefix.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
endif()
