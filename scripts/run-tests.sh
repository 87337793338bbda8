#!/usr/bin/env bash
# run-tests.sh - the whole test run from a fresh Debian machine: installs what is missing
# (as root), builds, runs every test of the Linux build, the Python package's tests, the
# install check, the Prometheus rules (promtool) and, as root, the metrics on a real node
# exporter and Prometheus, the Debian packages (built, checked, and as root installed, tried
# and purged), a 32-bit host beside 64-bit ones, the sanitizer builds, the fuzz targets, a smoke run of the benchmarks, and the Windows build
# under Wine.
#
# Stages can be left out while developing: TUCMANAGER_SKIP="python prometheus debian m32 sanitizers fuzz bench windows".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
skip=" ${TUCMANAGER_SKIP:-} "
jobs=$(nproc 2>/dev/null || echo 2)
stage() { printf '\n==== %s ====\n' "$*"; }
wanted() { [[ "$skip" != *" $1 "* ]]; }

stage "dependencies"
# debian/control's Build-Depends and the groups of scripts/test-packages of the stages to run.
groups=(build install)
for group in python prometheus debian m32 fuzz bench windows; do
    if wanted "$group"; then groups+=("$group"); fi
done
scripts/install-deps.sh "${groups[@]}"

stage "build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

stage "tests"
(cd build && ctest --output-on-failure -j "$jobs")

if wanted python; then stage "python"; scripts/test-python.sh build; fi

stage "install"
PYTHON=${TUCMANAGER_PYTHON:-/usr/bin/python3} scripts/test-install.sh build

if wanted prometheus; then stage "prometheus"; scripts/test-prometheus.sh build/tools/tucctl/tucctl; fi

if wanted debian; then stage "debian packages"; scripts/test-debian.sh; fi
if wanted m32; then stage "32-bit and 64-bit hosts"; scripts/test-32bit.sh build; fi

if wanted sanitizers; then stage "sanitizers"; scripts/test-sanitizers.sh; fi
if wanted fuzz; then stage "fuzz"; scripts/test-fuzz.sh; fi
if wanted bench; then stage "bench smoke run"; scripts/bench-smoke.sh; fi
if wanted windows; then stage "windows"; scripts/test-windows.sh; fi

stage "all tests passed"
