#!/usr/bin/env bash
# test-python.sh BUILD_DIR - the Python package as a user gets it: installed offline into a
# fresh virtual environment with pip, then its pytest suite against the build's library.
#
# The environment sees the system's packages (Debian's setuptools for the build, pytest for
# the run); the package itself comes only from python/, copied so that the build leaves
# nothing in the tree. TUCMANAGER_PYTHON names the Python (Debian's by default).
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
python=${TUCMANAGER_PYTHON:-/usr/bin/python3}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$python" -m venv --system-site-packages "$scratch/venv"
cp -r "$root/python" "$scratch/source"
"$scratch/venv/bin/python" -m pip install --quiet --no-index --no-build-isolation \
    --disable-pip-version-check "$scratch/source"

library=$(readlink -f "$build/src/libtucmanager.so.1")
export TUCMANAGER_LIBRARY=$library
installed=$(cd "$scratch" && "$scratch/venv/bin/python" -c \
    'import tucmanager; print(tucmanager.__file__)')
[[ $installed == "$scratch/venv/"* ]] || { echo "tucmanager came from $installed" >&2; exit 1; }

cd "$root"
"$scratch/venv/bin/python" -m pytest -q -p no:cacheprovider python/tests
