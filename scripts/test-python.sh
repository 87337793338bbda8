#!/usr/bin/env bash
# test-python.sh BUILD_DIR - the Python package as a user gets it: installed offline into a
# fresh virtual environment (no system site packages) with the README's own command, then its
# pytest suite against the build's library, the tests that send SIGINT once more with it
# ignored, as a background job starts them, and `mypy --strict` on the package.
#
# The package needs nothing to build (its backend is in python/build_backend, on the standard
# library) and nothing to run, so the environment holds pip and the package alone. pytest is
# the system's (Debian's python3-pytest), not the environment's: the suite runs under the
# system Python with the environment's site-packages first on its path, so the package it
# imports is the installed one. The package comes only from python/, copied so that the build
# leaves nothing in the tree. TUCMANAGER_PYTHON names the Python (Debian's by default).
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
python=${TUCMANAGER_PYTHON:-/usr/bin/python3}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$python" -m venv "$scratch/venv"
cp -r "$root/python" "$scratch/python"
# As the README has it, from the directory that holds python/.
(cd "$scratch" && PIP_DISABLE_PIP_VERSION_CHECK=1 venv/bin/python -m pip install --quiet \
    --no-build-isolation ./python)
site=$("$scratch/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')

library=$(readlink -f "$build/src/libtucmanager.so.1")
export TUCMANAGER_LIBRARY=$library
installed=$(cd "$scratch" && "$scratch/venv/bin/python" -c \
    'import tucmanager; print(tucmanager.__file__)')
[[ $installed == "$site/"* ]] || { echo "tucmanager came from $installed" >&2; exit 1; }
under_pytest=$(cd "$scratch" && PYTHONPATH=$site "$python" -c \
    'import tucmanager; print(tucmanager.__file__)')
[[ $under_pytest == "$installed" ]] ||
    { echo "the suite would import $under_pytest, not $installed" >&2; exit 1; }

# The package's annotations as a user's `mypy --strict` reads them (Debian's python3-mypy, for
# Debian's python3), its cache kept out of the tree.
(cd "$root/python" && /usr/bin/python3 -m mypy --strict --cache-dir "$scratch/mypy" -p tucmanager)

cd "$root"
PYTHONPATH=$site "$python" -m pytest -q -p no:cacheprovider python/tests
# Started with SIGINT ignored, as nohup and a script's background job start a program, the tests
# that send SIGINT pass too: each sets its handling in the process it signals.
(trap '' INT; PYTHONPATH=$site "$python" -m pytest -q -p no:cacheprovider python/tests/test_waits.py)
