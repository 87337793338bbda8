"""test_package.py - the package against the tree it belongs to: its version, the names and
values of TucDefs.h, the typing marker, and how it finds the library."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

import tucmanager
from conftest import child_environment

TREE = Path(__file__).resolve().parents[2]
HEADER = TREE / "include" / "tucmanager" / "TucDefs.h"


def header_enumerators(prefix):
    text = HEADER.read_text()
    return {name: int(value) for name, value in re.findall(r"\b%s(\w+)\s*=\s*(\d+)" % prefix, text)}


@pytest.mark.skipif(not HEADER.exists(), reason="run from outside the source tree")
def test_every_result_code_of_the_header_is_in_the_enum():
    codes = header_enumerators("TUCRET_")
    assert codes, "no TUCRET_ values found in TucDefs.h"
    for name, value in codes.items():
        assert tucmanager.Result[name] == value


@pytest.mark.skipif(not HEADER.exists(), reason="run from outside the source tree")
def test_the_states_are_those_of_the_header():
    assert header_enumerators("TUC_STATE_") == {s.name: s.value for s in tucmanager.State}


def test_the_version_is_the_library_s_and_the_project_s():
    assert re.fullmatch(r"\d+\.\d+\.\d+", tucmanager.__version__)
    cmake = TREE / "CMakeLists.txt"
    if cmake.exists():
        project = re.search(r"project\(tucmanager VERSION ([\d.]+)", cmake.read_text())
        assert project and project.group(1) == tucmanager.__version__
        pyproject = (TREE / "python" / "pyproject.toml").read_text()
        assert 'version = "%s"' % tucmanager.__version__ in pyproject


def test_the_package_is_typed():
    assert (Path(tucmanager.__file__).parent / "py.typed").exists()


def test_a_library_that_cannot_be_loaded_is_named_in_the_error(tmp_path):
    missing = str(tmp_path / "no-such-library.so")
    done = subprocess.run(
        [sys.executable, "-c", "import tucmanager"],
        env=child_environment(TUCMANAGER_LIBRARY=missing),
        stderr=subprocess.PIPE,
        text=True,
        timeout=60,
    )
    assert done.returncode != 0
    assert "ImportError" in done.stderr and missing in done.stderr


def test_tuc_error_carries_code_and_reason():
    error = tucmanager.TucError("tuc_counter_draw", tucmanager.Result.NO_CENTER, "why")
    assert (error.call, error.code, error.reason) == ("tuc_counter_draw", 6, "why")
    assert str(error) == "tuc_counter_draw failed with NO_CENTER: why"
    assert isinstance(error, Exception)
