#!/usr/bin/env bash
# test-subproject.sh - builds a host that adds this tree with add_subdirectory, with GoogleTest
# and the tools' libraries made unfindable: as a subproject the library builds without its tests
# and tools, and the host runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
jobs=$(nproc 2>/dev/null || echo 2)

mkdir -p "$scratch/host" "$scratch/system" "$scratch/hostdir"
cat >"$scratch/host/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(subproject_host LANGUAGES CXX)
add_subdirectory("$root" tucmanager)
add_executable(example_host "$root/examples/host/main.cpp")
target_link_libraries(example_host PRIVATE tucmanager::tucmanager)
CMAKE

cmake -S "$scratch/host" -B "$scratch/build" --no-warn-unused-cli -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON >/dev/null
cmake --build "$scratch/build" -j "$jobs" >/dev/null
if [ -e "$scratch/build/tucmanager/tests" ]; then
  echo "subproject test: the library's tests were configured in a host's build" >&2
  exit 1
fi

export TUCMANAGER_SYSTEM_DIR=$scratch/system TUCMANAGER_OBJECT_DIR=$scratch/objects
export TUCMANAGER_HOST_DIR=$scratch/hostdir
"$scratch/build/example_host" | grep -q 'remaining 975'
echo "subproject test: a host built the library with add_subdirectory, without GoogleTest, CLI11 or nlohmann-json"
