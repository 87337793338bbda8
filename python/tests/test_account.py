"""test_account.py - Account: the settings file's keys as properties, their absence, removal,
and the settings the library refuses."""

import pytest

import tucmanager
from conftest import run_child
from tucmanager import ArgumentError, OperationalError, ProgrammingError, TucError


@pytest.fixture
def account():
    with tucmanager.Account() as opened:
        yield opened


@pytest.mark.parametrize("key", ["id", "area_code", "password"])
def test_a_key_not_stored_reads_as_none(account, key):
    assert getattr(account, key) is None


def test_an_empty_password_reads_back_empty_not_absent(account):
    account.password = ""
    assert account.password == ""
    del account.password
    assert account.password is None


@pytest.mark.parametrize("key", ["id", "area_code"])
def test_an_empty_id_or_area_code_is_refused_since_it_would_read_as_none(account, key):
    setattr(account, key, "kept")
    with pytest.raises(ArgumentError):
        setattr(account, key, "")
    assert getattr(account, key) == "kept"


@pytest.mark.parametrize(
    "key, value",
    [
        ("id", "alice"),
        ("id", b"bytes-id"),
        ("area_code", "0571"),
        ("password", "secret pass"),
        ("password", "x" * 20),
        ("id", "x" * 1000),  # longer than the first buffer of the reader
    ],
)
def test_a_key_reads_back_what_was_stored(account, dirs, key, value):
    setattr(account, key, value)
    expected = value.decode() if isinstance(value, bytes) else value
    assert getattr(account, key) == expected
    assert getattr(tucmanager.Account(), key) == expected  # one file for every object
    assert dirs.settings_file.exists()


@pytest.mark.parametrize("password", ["p" * 21, "é" * 11])  # 21 and 22 bytes
def test_a_password_the_library_would_cut_is_refused(account, password):
    account.password = "kept"
    with pytest.raises(ArgumentError) as caught:
        account.password = password
    assert isinstance(caught.value, ValueError) and "cut" in str(caught.value)
    assert account.password == "kept"


@pytest.mark.parametrize("key", ["id", "area_code"])
def test_del_removes_the_key(account, key):
    setattr(account, key, "stored")
    delattr(account, key)
    assert getattr(account, key) is None
    delattr(account, key)  # removing what is not there is no failure
    assert getattr(account, key) is None


def test_del_removes_the_password_and_the_critical_value(account, dirs):
    account.password = "secret"
    account.critical_value = 42
    del account.password
    del account.critical_value
    assert account.password is None
    assert account.critical_value == 100
    text = dirs.settings_file.read_text()
    assert "pwd" not in text and "CValue" not in text
    del account.password  # removing what is not there is no failure
    del account.critical_value


def test_the_settings_path_and_the_key(account, dirs):
    assert account.settings_path == str(dirs.settings_file)
    assert account.key_usable
    assert repr(account) == "<tucmanager.Account settings=%r>" % str(dirs.settings_file)


def test_critical_value(account):
    assert account.critical_value == 100
    account.critical_value = 42
    assert account.critical_value == 42
    account.critical_value = -5
    assert account.critical_value == -5
    account.critical_value = 999999999
    assert account.critical_value == 999999999
    account.critical_value = -99999999
    assert account.critical_value == -99999999
    # "%09d" is kept to 9 characters: what would be cut is refused, and nothing is written.
    for value in (1234567890, -123456789, 2**31):
        with pytest.raises(ArgumentError):
            account.critical_value = value
    assert account.critical_value == -99999999
    with pytest.raises(TypeError):
        account.critical_value = "42"


@pytest.mark.parametrize(
    "key, value, error",
    [("id", "a\0b", ValueError), ("area_code", 5, TypeError), ("password", None, TypeError)],
)
def test_texts_it_cannot_store_raise(account, key, value, error):
    with pytest.raises(error):
        setattr(account, key, value)


def test_an_unusable_settings_path_raises_on_open(monkeypatch, dirs):
    monkeypatch.setenv("TUCMANAGER_HOST_DIR", str(dirs.root / ("h" * 300)))
    with pytest.raises(TucError) as caught:
        tucmanager.Account()
    assert isinstance(caught.value, OperationalError)
    assert caught.value.code is None
    assert "settings path" in caught.value.reason


def test_a_refused_write_raises(dirs):
    # The settings key is read once per process, so an unusable one needs a process of its own.
    done = run_child("set-password", "secret", TUCMANAGER_SETTINGS_KEY="short")
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["refused", "None"]
    assert not dirs.settings_file.exists()


def test_a_password_under_an_unusable_key_raises(dirs):
    done = run_child("read-password", TUCMANAGER_SETTINGS_KEY="short")
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["OperationalError", "False"]


def test_a_closed_account_raises(account):
    account.close()
    with pytest.raises(ProgrammingError) as caught:
        account.id
    assert "closed" in caught.value.reason
    with pytest.raises(ProgrammingError):
        with account:
            pass
    assert repr(account) == "<tucmanager.Account closed>"
