"""test_package.py - the package against the tree it belongs to: its version, the names and
values of TucDefs.h, the typing marker, and how it finds the library."""

import multiprocessing
import pickle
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
    assert str(error) == (
        "tuc_counter_draw failed with TUCRET_NO_CENTER (%s): why"
        % tucmanager.result_text(tucmanager.Result.NO_CENTER)
    )
    assert isinstance(error, Exception)


def test_result_names_and_texts_are_the_library_s():
    for result in tucmanager.Result:
        assert tucmanager.result_name(result) == "TUCRET_" + result.name
        assert result.describe() == tucmanager.result_text(result)
        assert result.describe() and "\n" not in result.describe()
    assert tucmanager.result_name(99) is None
    assert tucmanager.result_text(99)
    assert "reset" in tucmanager.Result.COUNTING.describe()


ERRORS = [
    tucmanager.TucError("tuc_counter_draw", tucmanager.Result.NO_CENTER, "why"),
    tucmanager.TucError("tuc_counter_draw", 77, "a code the package does not know"),
    tucmanager.ProgrammingError("tuc_counter_lock", tucmanager.Result.NOT_INITIALISED, "closed"),
    tucmanager.ArgumentError("cost", None, "the value must be ..."),
    tucmanager.OperationalError("tuc_account_set_id", None, "writing the account id: EACCES"),
    tucmanager.CountingStateError("tuc_counter_grant", tucmanager.Result.COUNTING, ""),
    tucmanager.LockTimeout("tuc_counter_try_lock", None, "not had within 1 s"),
]


@pytest.mark.parametrize("error", ERRORS, ids=lambda e: type(e).__name__)
def test_every_error_survives_pickling_whole(error):
    again = pickle.loads(pickle.dumps(error))
    assert type(again) is type(error)
    assert (again.call, again.code, again.reason) == (error.call, error.code, error.reason)
    assert type(again.code) is type(error.code)
    assert str(again) == str(error)


def test_the_kinds_of_error():
    T = tucmanager
    assert issubclass(T.ProgrammingError, T.TucError)
    assert issubclass(T.OperationalError, T.TucError)
    assert issubclass(T.ArgumentError, T.ProgrammingError)
    assert issubclass(T.ArgumentError, ValueError)
    assert issubclass(T.CountingStateError, T.OperationalError)
    assert issubclass(T.LockTimeout, T.OperationalError) and issubclass(T.LockTimeout, TimeoutError)
    assert not issubclass(T.ProgrammingError, T.OperationalError)


def cost_of_a_fresh_store(_):
    with tucmanager.Counter() as counter:
        return counter.cost()


def test_an_error_raised_in_a_pool_worker_reaches_the_parent():
    # Before errors pickled, the parent failed to unpickle this one and pool.map never ended.
    with multiprocessing.get_context("fork").Pool(2) as pool:
        result = pool.map_async(cost_of_a_fresh_store, range(2))
        with pytest.raises(tucmanager.CountingStateError) as caught:
            result.get(timeout=60)
    assert caught.value.code is tucmanager.Result.NO_CENTER
    assert caught.value.call == "tuc_counter_cost"
    assert "no grant" in caught.value.reason


def handles():
    return [("Counter", tucmanager.Counter), ("Account", tucmanager.Account)]


@pytest.mark.parametrize("name, kind", handles(), ids=[name for name, _ in handles()])
def test_a_handle_refuses_pickling_and_says_to_open_one_in_each_process(name, kind):
    import copy

    with kind() as handle:
        for attempt in (pickle.dumps, copy.copy, copy.deepcopy):
            with pytest.raises(TypeError) as caught:
                attempt(handle)
            assert "open a %s in each process" % name in str(caught.value)
        assert not handle.closed, "the handle is still this process's to use"


def draw_with(counter):
    counter.draw(1)


def test_a_counter_sent_to_a_pool_worker_is_refused_with_the_way_out():
    with tucmanager.Counter() as counter, multiprocessing.get_context("spawn").Pool(1) as pool:
        with pytest.raises(TypeError, match="open a Counter in each process"):
            pool.apply(draw_with, (counter,))
