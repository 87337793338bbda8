#!/usr/bin/env bash
# run-tests.sh - the whole test run from a fresh Debian machine: installs what is missing
# (as root), builds, runs every test of the Linux build, the Python package's tests, the
# install check, the sanitizer builds, the fuzz targets, and the Windows build under Wine.
#
# Stages can be left out while developing: TUCMANAGER_SKIP="python sanitizers fuzz windows".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
skip=" ${TUCMANAGER_SKIP:-} "
jobs=$(nproc 2>/dev/null || echo 2)
stage() { printf '\n==== %s ====\n' "$*"; }
wanted() { [[ "$skip" != *" $1 "* ]]; }

stage "dependencies"
scripts/install-deps.sh cmake make gcc g++ pkg-config libgtest-dev libgmock-dev \
    python3 python3-venv python3-setuptools python3-pytest

stage "build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

stage "tests"
(cd build && ctest --output-on-failure -j "$jobs")

if wanted python; then stage "python"; scripts/test-python.sh build; fi

stage "install"
PYTHON=${TUCMANAGER_PYTHON:-/usr/bin/python3} scripts/test-install.sh build

if wanted sanitizers; then stage "sanitizers"; scripts/test-sanitizers.sh; fi
if wanted fuzz; then stage "fuzz"; scripts/test-fuzz.sh; fi
if wanted windows; then stage "windows"; scripts/test-windows.sh; fi

stage "all tests passed"
