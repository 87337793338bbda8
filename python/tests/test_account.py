"""test_account.py - Account: the settings file's keys as properties, their absence, removal,
and the settings the library refuses."""

import pytest

import tucmanager
from conftest import run_child
from tucmanager import TucError


@pytest.fixture
def account():
    with tucmanager.Account() as opened:
        yield opened


@pytest.mark.parametrize("key", ["id", "area_code", "password"])
def test_a_key_not_stored_reads_as_empty(account, key):
    assert getattr(account, key) == ""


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


def test_the_password_keeps_its_first_20_characters(account):
    account.password = "p" * 25
    assert account.password == "p" * 20


@pytest.mark.parametrize("key", ["id", "area_code"])
def test_del_removes_the_key(account, key):
    setattr(account, key, "stored")
    delattr(account, key)
    assert getattr(account, key) == ""
    delattr(account, key)  # removing what is not there is no failure
    assert getattr(account, key) == ""


def test_the_password_cannot_be_deleted(account):
    with pytest.raises(AttributeError):
        del account.password


def test_critical_value(account):
    assert account.critical_value == 100
    account.critical_value = 42
    assert account.critical_value == 42
    account.critical_value = -5
    assert account.critical_value == -5
    account.critical_value = 1234567890  # stored as "%09d" cut to 9 characters
    assert account.critical_value == 123456789
    with pytest.raises(ValueError):
        account.critical_value = 2**31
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
    assert caught.value.code is None
    assert "settings path" in caught.value.reason


def test_a_refused_write_raises(dirs):
    # The settings key is read once per process, so an unusable one needs a process of its own.
    done = run_child("set-password", "secret", TUCMANAGER_SETTINGS_KEY="short")
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["refused", "None"]
    assert not dirs.settings_file.exists()


def test_a_closed_account_raises(account):
    account.close()
    with pytest.raises(TucError) as caught:
        account.id
    assert "closed" in caught.value.reason
