"""test_counter.py - Counter in one process: a period through every member, the strategy text,
the results that raise, closed counters and arguments the library cannot take."""

import gc

import pytest

import tucmanager
from conftest import run_child
from tucmanager import Result, State, TucError

STATE_OFFSET = 44  # nState in the 148-byte record at the start of the store file


@pytest.fixture
def counter():
    with tucmanager.Counter() as opened:
        yield opened


def test_a_period_through_every_member(counter, dirs):
    with counter.locked():
        assert counter.state() == State.NEW
        counter.reset()
        assert counter.state() is State.RESET
        counter.grant(1000, 1)
        value, id_, granted_at = counter.center()
        assert (value, id_) == (1000, 1) and granted_at > 0
        counter.draw(25)
        assert counter.remaining() == 975
        total, start, last = counter.cost()
        assert total == 25 and 0 < start <= last
        assert counter.cost().total == 25
        assert counter.state() is State.COUNTING
        counter.grant(1000, 1)  # the same id again: ignored
        counter.reset()
        assert counter.state() is State.RESET
        assert counter.remaining() == 975  # until the next draw or grant
    counter.backup()
    assert (dirs.host / "wevtucinfohistory.dat").read_bytes() == dirs.store_file.read_bytes()


def test_two_counters_share_one_record(counter):
    with tucmanager.Counter() as other:
        with counter.locked():
            counter.grant(500, 3)
            counter.draw(7)
            with other.locked():  # recursive: the same machine-wide mutex, this thread
                assert other.remaining() == 493


@pytest.mark.parametrize(
    "setup, call, code",
    [
        ([], lambda c: c.remaining(), Result.NO_CENTER),
        ([], lambda c: c.center(), Result.NO_CENTER),
        ([], lambda c: c.cost(), Result.NO_CENTER),
        ([(10, 1)], lambda c: c.cost(), Result.NOT_COUNTING),
        ([(10, 1), 2], lambda c: c.grant(10, 2), Result.COUNTING),
    ],
    ids=["remaining-no-grant", "center-no-grant", "cost-no-grant",
         "cost-no-period", "new-grant-while-counting"],
)
def test_results_other_than_ok_raise_with_their_code(counter, setup, call, code):
    with counter.locked():
        for step in setup:
            if isinstance(step, tuple):
                counter.grant(*step)
            else:
                counter.draw(step)
        with pytest.raises(TucError) as caught:
            call(counter)
    assert caught.value.code is code
    assert isinstance(caught.value.code, Result)
    assert isinstance(caught.value, tucmanager.CountingStateError)
    assert code.name in str(caught.value)


def test_a_damaged_state_is_a_number_that_reset_clears(counter, dirs):
    with counter.locked():
        counter.grant(100, 1)
        # The record is mapped from the store file: a damaged state written there is seen.
        with open(dirs.store_file, "r+b") as store:
            store.seek(STATE_OFFSET)
            store.write((7).to_bytes(4, "little"))
        assert counter.state() == 7 and not isinstance(counter.state(), State)
        with pytest.raises(TucError) as caught:
            counter.draw(1)
        assert caught.value.code is Result.BAD_STATE
        counter.reset()
        assert counter.state() is State.RESET


@pytest.mark.parametrize(
    "text, stored",
    [
        ("text", "text"),
        ("", ""),
        ("x" * 99, "x" * 99),
        (b"plain bytes", "plain bytes"),
        ("\u5cf0\u65f6", "\u5cf0\u65f6"),  # UTF-8, 6 bytes
        (b"\xb7\xe5", "\udcb7\udce5"),  # bytes that are not UTF-8 come back escaped
    ],
)
def test_strategy_text_is_kept(counter, text, stored):
    with counter.locked():
        counter.strategy = text
        assert counter.strategy == stored
        counter.strategy = counter.strategy  # an escaped text writes back as its bytes
        assert counter.strategy == stored
        raw = text if isinstance(text, bytes) else text.encode("utf-8")
        assert counter.strategy_bytes() == raw


@pytest.mark.parametrize(
    "text, error",
    [
        ("x" * 100, ValueError),
        ("\u5cf0" * 34, ValueError),  # 34 characters, 102 bytes
        ("a\0b", ValueError),
        (5, TypeError),
        (None, TypeError),
    ],
)
def test_strategy_text_the_record_cannot_hold_is_refused_whole(counter, text, error):
    with counter.locked():
        counter.strategy = "kept"
        with pytest.raises(error):
            counter.strategy = text
        assert counter.strategy == "kept"


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda c: c.draw(2**31), ValueError),
        (lambda c: c.draw(-(2**31) - 1), ValueError),
        (lambda c: c.draw("5"), TypeError),
        (lambda c: c.draw(True), TypeError),
        (lambda c: c.grant(1.5, 1), TypeError),
        (lambda c: c.grant(1, 2**40), ValueError),
    ],
)
def test_integers_outside_32_bits_are_refused_not_wrapped(counter, call, error):
    with counter.locked():
        counter.grant(100, 1)
        with pytest.raises(error):
            call(counter)
        assert counter.remaining() == 100


def test_locked_releases_the_mutex_on_an_exception(counter):
    with counter.locked():
        counter.grant(100, 1)
    with pytest.raises(RuntimeError):
        with counter.locked():
            counter.draw(1)
            raise RuntimeError("the host's own failure")
    # Another process gets the mutex only if this one let it go.
    done = run_child("draw-once", 2)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["97"]


@pytest.mark.parametrize(
    "call",
    [
        lambda c: c.lock(),
        lambda c: c.unlock(),
        lambda c: c.locked().__enter__(),
        lambda c: c.draw(1),
        lambda c: c.grant(1, 1),
        lambda c: c.remaining(),
        lambda c: c.cost(),
        lambda c: c.center(),
        lambda c: c.state(),
        lambda c: c.reset(),
        lambda c: c.strategy,
        lambda c: setattr(c, "strategy", "x"),
        lambda c: c.backup(),
    ],
)
def test_a_closed_counter_raises(call):
    counter = tucmanager.Counter()
    counter.close()
    counter.close()  # again: nothing
    assert counter.closed
    with pytest.raises(tucmanager.ProgrammingError) as caught:
        call(counter)
    assert caught.value.code is Result.NOT_INITIALISED
    assert "closed" in caught.value.reason


def test_with_on_a_closed_counter_raises():
    counter = tucmanager.Counter()
    counter.close()
    with pytest.raises(tucmanager.ProgrammingError):
        with counter:
            pytest.fail("entered a closed counter")
    assert repr(counter) == "<tucmanager.Counter closed>"


def test_a_counter_dropped_open_warns_as_a_file_does():
    counter = tucmanager.Counter()
    with pytest.warns(ResourceWarning, match="unclosed"):
        del counter
        gc.collect()


def test_repr_and_paths(counter, dirs):
    assert counter.store_path == str(dirs.store_file)
    assert counter.backup_path == str(dirs.host / "wevtucinfohistory.dat")
    assert repr(counter) == "<tucmanager.Counter store=%r held=0>" % str(dirs.store_file)
    with counter.locked():
        assert "held=1" in repr(counter)


# The counting rules that surprise, as the docs state them.
def test_a_draw_before_any_grant_opens_a_period_that_refuses_grants_until_reset(counter):
    with counter.locked():
        counter.draw(5)
        assert counter.state() is State.COUNTING
        with pytest.raises(tucmanager.CountingStateError) as caught:
            counter.remaining()  # no grant yet
        assert caught.value.code is Result.NO_CENTER
        with pytest.raises(tucmanager.CountingStateError) as caught:
            counter.grant(1000, 1)
        assert caught.value.code is Result.COUNTING
        counter.reset()
        counter.grant(1000, 1)
        counter.draw(10)
        assert counter.remaining() == 990  # the draw of 5 was forgiven by reset


def test_a_negative_cost_is_taken_and_totals_wrap_at_32_bits(counter):
    with counter.locked():
        counter.grant(100, 1)
        counter.draw(-50)
        assert counter.remaining() == 150
        counter.draw(2**31 - 1)
        counter.draw(100)
        assert counter.cost().total == -(2**31) + 49  # wrapped


def test_open_fails_with_the_store_code(monkeypatch, dirs):
    blocker = dirs.root / "plain-file"
    blocker.write_text("not a directory")
    monkeypatch.setenv("TUCMANAGER_SYSTEM_DIR", str(blocker / "system"))
    with pytest.raises(TucError) as caught:
        tucmanager.Counter()
    assert caught.value.code is Result.OPEN_FILE
    assert caught.value.call == "tuc_counter_open"


REFUSED_SYSTEM_DIRS = {
    "relative": lambda root: "relative/system",
    "missing-parent": lambda root: str(root / "missing" / "parent" / "system"),
    "file-in-its-place": lambda root: str(root / "plain-file"),
    "world-writable": lambda root: str(root / "open-to-all"),
}


@pytest.mark.parametrize("case", sorted(REFUSED_SYSTEM_DIRS))
@pytest.mark.parametrize(
    "objects_beside, code", [(True, Result.CREATE_MUTEX), (False, Result.OPEN_FILE)]
)
def test_a_refused_system_directory_gives_the_result_the_readme_names(
    monkeypatch, dirs, case, objects_beside, code
):
    (dirs.root / "plain-file").write_text("not a directory")
    (dirs.root / "open-to-all").mkdir()
    (dirs.root / "open-to-all").chmod(0o777)
    monkeypatch.setenv("TUCMANAGER_SYSTEM_DIR", REFUSED_SYSTEM_DIRS[case](dirs.root))
    if objects_beside:  # the mutex is made beside the store, and fails first
        monkeypatch.delenv("TUCMANAGER_OBJECT_DIR")
    with pytest.raises(tucmanager.OperationalError) as caught:
        tucmanager.Counter()
    assert caught.value.code is code


def test_an_unknown_share_group_gives_create_mutex(monkeypatch):
    monkeypatch.setenv("TUCMANAGER_SHARE_GROUP", "no-such-group-of-this-machine")
    with pytest.raises(tucmanager.OperationalError) as caught:
        tucmanager.Counter()
    assert caught.value.code is Result.CREATE_MUTEX
    assert "no-such-group" in caught.value.reason


def test_backup_that_cannot_be_written_raises(counter, monkeypatch, dirs):
    monkeypatch.setenv("TUCMANAGER_HOST_DIR", str(dirs.root / "missing" / "host"))
    with pytest.raises(TucError) as caught:
        counter.backup()
    assert caught.value.code is Result.BACKUP_FAILED
