"""test_directories.py - counters and accounts at directories given to them, not to the
process: several stores in one process and in several, each exact and apart from the
settings' store; a given directory refused as its setting is; None for the setting."""

import os
from pathlib import Path

import pytest

import tucmanager
from conftest import start_child
from test_counter import REFUSED_SYSTEM_DIRS

BOUND_SECONDS = 120  # long enough for any working run on a loaded machine; only a hang waits


class Store:
    """The three directories of one store below a test's root."""

    def __init__(self, root: Path) -> None:
        root.mkdir()
        self.system = root / "system"
        self.objects = root / "objects"
        self.host = root / "host"
        self.host.mkdir()

    def counter(self) -> tucmanager.Counter:
        return tucmanager.Counter(
            system_dir=self.system, object_dir=self.objects, host_dir=self.host
        )


@pytest.fixture
def stores(dirs):
    return [Store(dirs.root / name) for name in ("a", "b")]


def test_two_stores_in_one_process_count_apart(dirs, stores):
    with stores[0].counter() as a, stores[1].counter() as b:
        assert a.store_path == str(stores[0].system / "wevtucinfo.dat")
        assert b.store_path == str(stores[1].system / "wevtucinfo.dat")
        assert b.backup_path == str(stores[1].host / "wevtucinfohistory.dat")
        with a.locked(), b.locked():  # two mutexes, both held by this thread
            a.grant(1000, 1)
            b.grant(500, 2)
            a.draw(10)
            b.draw(7)
            b.draw(7)
        with a.locked(), b.locked():
            assert (a.cost().total, a.remaining()) == (10, 990)
            assert (b.cost().total, b.remaining()) == (14, 486)
        a.backup()
        assert (stores[0].host / "wevtucinfohistory.dat").exists()
        assert not (stores[1].host / "wevtucinfohistory.dat").exists()
    assert not dirs.store_file.exists()
    assert not dirs.objects.exists()


def test_none_leaves_each_directory_to_its_setting(dirs, stores):
    with tucmanager.Counter() as plain, tucmanager.Counter(host_dir=stores[0].host) as given:
        assert given.store_path == plain.store_path == str(dirs.store_file)
        assert given.backup_path == str(stores[0].host / "wevtucinfohistory.dat")
        assert plain.backup_path == str(dirs.host / "wevtucinfohistory.dat")
        with plain.locked():
            plain.grant(100, 1)
            plain.draw(3)
        with given.locked():
            assert given.remaining() == 97  # one store
    with tucmanager.Counter(system_dir=str(stores[0].system)) as counter:
        assert counter.store_path == str(stores[0].system / "wevtucinfo.dat")
        assert (dirs.objects / "WEV_TUC_MANAGER_MUTEX_").exists()  # the setting's objects


@pytest.mark.parametrize("path_type", [str, os.fsencode, Path])
def test_a_directory_is_a_str_bytes_or_a_path(stores, path_type):
    store = stores[0]
    with tucmanager.Counter(
        system_dir=path_type(str(store.system)),
        object_dir=path_type(str(store.objects)),
        host_dir=path_type(str(store.host)),
    ) as counter:
        assert counter.store_path == str(store.system / "wevtucinfo.dat")


@pytest.mark.parametrize(
    "value, error", [(b"/tmp/a\0b", tucmanager.ArgumentError), (42, TypeError)]
)
def test_what_is_no_path_is_refused_before_the_library(value, error):
    with pytest.raises(error):
        tucmanager.Counter(system_dir=value)
    with pytest.raises(error):
        tucmanager.Account(host_dir=value)


@pytest.mark.parametrize("case", sorted(REFUSED_SYSTEM_DIRS))
@pytest.mark.parametrize(
    "setting, argument",
    [("TUCMANAGER_SYSTEM_DIR", "system_dir"), ("TUCMANAGER_OBJECT_DIR", "object_dir")],
)
def test_a_given_directory_is_refused_as_its_setting_is(
    monkeypatch, dirs, case, setting, argument
):
    (dirs.root / "plain-file").write_text("not a directory")
    (dirs.root / "open-to-all").mkdir()
    (dirs.root / "open-to-all").chmod(0o777)
    value = REFUSED_SYSTEM_DIRS[case](dirs.root)  # as refused for objects
    with monkeypatch.context() as patch:
        patch.setenv(setting, value)
        with pytest.raises(tucmanager.OperationalError) as by_setting:
            tucmanager.Counter()
    with pytest.raises(tucmanager.OperationalError) as given:
        tucmanager.Counter(**{argument: value})
    assert given.value.call == "tuc_counter_open_at"
    assert given.value.code is by_setting.value.code
    assert given.value.reason == by_setting.value.reason
    assert not dirs.store_file.exists()


def test_processes_at_given_directories_draw_on_their_own_store_exactly(dirs, stores):
    center, draws = 100000000, 1000
    costs = [1, 3]  # one process of each per store
    counters = [store.counter() for store in stores]
    try:
        for number, counter in enumerate(counters, 1):
            with counter.locked():
                counter.grant(center, number)
        # The children inherit settings that name a third store; only the arguments differ.
        children = [
            start_child("draw-at", s.system, s.objects, s.host, draws, cost)
            for s in stores
            for cost in costs
        ]
        try:
            codes = [child.wait(timeout=BOUND_SECONDS) for child in children]
        finally:
            for child in children:
                if child.poll() is None:
                    child.kill()
                child.wait()
                child.stdout.close()
        assert codes == [0] * len(children)
        expected = draws * sum(costs)
        for counter in counters:
            with counter.locked():
                assert counter.cost().total == expected
                assert counter.remaining() == center - expected
    finally:
        for counter in counters:
            counter.close()
    assert not dirs.store_file.exists()


def test_accounts_at_given_host_directories_keep_their_own_settings(dirs, stores):
    first = tucmanager.Account(host_dir=stores[0].host)
    second = tucmanager.Account(host_dir=str(stores[1].host))
    plain = tucmanager.Account()
    try:
        assert first.settings_path == str(stores[0].host / "tuclient.ini")
        assert plain.settings_path == str(dirs.settings_file)
        first.id = "first"
        second.id = "second"
        second.password = "secret"
        del second.password
        second.critical_value = 7
        assert (first.id, second.id, plain.id) == ("first", "second", None)
        assert (first.critical_value, second.critical_value) == (100, 7)
        assert second.password is None
        assert not dirs.settings_file.exists()
    finally:
        for account in (first, second, plain):
            account.close()


def test_an_account_at_an_unusable_host_directory_is_refused_as_the_setting_is(
    monkeypatch, dirs
):
    too_long = str(dirs.root / ("h" * 300))
    with monkeypatch.context() as patch:
        patch.setenv("TUCMANAGER_HOST_DIR", too_long)
        with pytest.raises(tucmanager.OperationalError):
            tucmanager.Account()
    with pytest.raises(tucmanager.OperationalError) as caught:
        tucmanager.Account(host_dir=too_long)
    assert caught.value.call == "tuc_account_open_at"


def test_two_stores_of_one_object_directory_are_refused(dirs, stores):
    shared = dirs.root / "shared-objects"
    with tucmanager.Counter(system_dir=stores[0].system, object_dir=shared):
        with pytest.raises(tucmanager.OperationalError) as caught:
            tucmanager.Counter(system_dir=stores[1].system, object_dir=shared).close()
        assert str(stores[0].system) in caught.value.reason
        assert str(stores[1].system) in caught.value.reason
