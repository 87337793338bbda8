"""_account.py - Account: the account settings in tuclient.ini beside the host."""

import ctypes
from typing import Optional

from ._errors import check_done
from ._handle import Handle
from ._library import lib
from ._text import TextArgument, host_bytes, host_text, int32

PASSWORD_MAX_CHARS = 20  # TUC_PASSWORD_MAX_CHARS: what SetPassword keeps of a password
_TEXT_START = 256  # first buffer for a stored text; doubled while the text may be cut
_TEXT_LIMIT = 1 << 20


class Account(Handle):
    """One CTucAccount. Each property is one read or one write of the settings file.

    Opening raises :class:`TucError` when the settings path is unusable (the host directory
    cannot be had, or the path is too long). A getter gives "" for a key that is not stored;
    a setter raises TucError when the library refuses the write; ``del account.id`` and
    ``del account.area_code`` remove the key. Texts are str (stored as UTF-8) or bytes.
    """

    def __init__(self) -> None:
        handle = ctypes.c_void_p()
        check_done("tuc_account_open", lib.tuc_account_open(ctypes.byref(handle)))
        super().__init__(handle.value, lib.tuc_account_close)

    def __enter__(self) -> "Account":
        return self

    def _read(self, key: str) -> str:
        """The stored text of `key`, read again into a larger buffer while it may be cut."""
        call = "tuc_account_" + key
        handle = self._open_handle(call)
        getter = getattr(lib, call)
        size = _TEXT_START
        while True:
            buffer = ctypes.create_string_buffer(size)
            length = getter(handle, buffer, size)
            if length < size - 1 or size >= _TEXT_LIMIT:
                return host_text(buffer.value)
            size *= 2

    def _write(self, key: str, data: Optional[bytes]) -> None:
        """Stores `data` under `key`; None removes the key."""
        call = "tuc_account_set_" + key
        handle = self._open_handle(call)
        check_done(call, getattr(lib, call)(handle, data))

    @property
    def id(self) -> str:
        """The account id (GetAccount / SetAccount)."""
        return self._read("id")

    @id.setter
    def id(self, text: TextArgument) -> None:
        self._write("id", host_bytes("id", text))

    @id.deleter
    def id(self) -> None:
        self._write("id", None)

    @property
    def area_code(self) -> str:
        """The area code (GetAreaCode / SetAreaCode)."""
        return self._read("area_code")

    @area_code.setter
    def area_code(self, text: TextArgument) -> None:
        self._write("area_code", host_bytes("area_code", text))

    @area_code.deleter
    def area_code(self) -> None:
        self._write("area_code", None)

    @property
    def password(self) -> str:
        """The password, stored enciphered (GetPassword / SetPassword); the library keeps its
        first 20 characters. "" when none is stored or it cannot be deciphered."""
        handle = self._open_handle("tuc_account_password")
        buffer = ctypes.create_string_buffer(PASSWORD_MAX_CHARS + 1)
        if lib.tuc_account_password(handle, buffer, len(buffer)) == 0:
            return ""
        return host_text(buffer.value)

    @password.setter
    def password(self, text: TextArgument) -> None:
        self._write("password", host_bytes("password", text))

    @property
    def critical_value(self) -> int:
        """The critical value (GetCriticalValue / SetCriticalValue); 100 when none is stored."""
        handle = self._open_handle("tuc_account_critical_value")
        value = ctypes.c_int()
        found = lib.tuc_account_critical_value(handle, ctypes.byref(value))
        check_done("tuc_account_critical_value", found)
        return value.value

    @critical_value.setter
    def critical_value(self, value: int) -> None:
        handle = self._open_handle("tuc_account_set_critical_value")
        check_done(
            "tuc_account_set_critical_value",
            lib.tuc_account_set_critical_value(handle, int32("critical_value", value)),
        )
