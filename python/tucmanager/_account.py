"""_account.py - Account: the account settings in tuclient.ini beside the host."""

import ctypes
from typing import Optional

from ._errors import ArgumentError, OperationalError, check_done
from ._handle import Handle
from ._host import NO_PROGRAM_FILE, host_dir_argument
from ._library import last_error, lib
from ._text import PathArgument, TextArgument, host_bytes, host_text, int32

PASSWORD_MAX_CHARS = 20  # TUC_PASSWORD_MAX_CHARS: what SetPassword keeps of a password
# SetCriticalValue stores "%09d" cut to 9 characters: these are the values it keeps whole.
CRITICAL_VALUE_MIN = -99999999
CRITICAL_VALUE_MAX = 999999999
_TEXT_START = 256  # first buffer for a stored text; doubled while the text may be cut
_TEXT_LIMIT = 1 << 20


class Account(Handle):
    """One CTucAccount. Each property is one read or one write of the settings file.

    Opening raises :class:`OperationalError` when the settings path is unusable (the host
    directory cannot be had, or the path is too long); the host directory must exist, since
    the library makes no directory for the settings file. One rule for every value: what the
    library would cut or could not read back is refused with :class:`ArgumentError` (a
    ValueError) and nothing is written; a setter raises OperationalError when the library
    refuses the write; a getter gives None for a key that is not stored, and ``del`` removes
    a key. Texts are str (stored as UTF-8) or bytes.

    The settings file lies in the host directory: `host_dir` (a str, bytes or a path object)
    for this account alone (``tuc_account_open_at``), else ``TUCMANAGER_HOST_DIR``, else the
    directory of the program file being run (the script, the module that ``-m`` runs), never
    the interpreter's; an interpreter that runs no program file (interactive, ``-c``, standard
    input) raises OperationalError, asking for one of the first two.
    """

    def __init__(self, *, host_dir: Optional[PathArgument] = None) -> None:
        given, none = host_dir_argument(host_dir)
        if none:
            raise OperationalError("tuc_account_open", None, NO_PROGRAM_FILE)
        handle = ctypes.c_void_p()
        if given is None:
            check_done("tuc_account_open", lib.tuc_account_open(ctypes.byref(handle)))
        else:
            found = lib.tuc_account_open_at(ctypes.byref(handle), given)
            check_done("tuc_account_open_at", found)
        super().__init__(handle.value, lib.tuc_account_close)

    def __enter__(self) -> "Account":
        self._open_handle("Account.__enter__")
        return self

    def __repr__(self) -> str:
        if self.closed:
            return "<tucmanager.Account closed>"
        return "<tucmanager.Account settings=%r>" % (self.settings_path,)

    @property
    def settings_path(self) -> str:
        """The settings file's full path (GetSettingsPath)."""
        return self._path("tuc_account_settings_path")

    @property
    def key_usable(self) -> bool:
        """Whether the password has a usable key (IsSettingsKeyUsable): False when
        TUCMANAGER_SETTINGS_KEY is set but not 19 printable ASCII characters."""
        usable: int = lib.tuc_account_key_usable(self._open_handle("tuc_account_key_usable"))
        return usable == 1

    def _read(self, key: str) -> Optional[str]:
        """The stored text of `key`, read again into a larger buffer while it may be cut."""
        call = "tuc_account_" + key
        handle = self._open_handle(call)
        getter = getattr(lib, call)
        size = _TEXT_START
        while True:
            buffer = ctypes.create_string_buffer(size)
            length = getter(handle, buffer, size)
            if length < size - 1 or size >= _TEXT_LIMIT:
                return host_text(buffer.value) if length > 0 else None
            size *= 2

    def _write(self, key: str, data: Optional[bytes]) -> None:
        """Stores `data` under `key`; None removes the key."""
        call = "tuc_account_set_" + key
        handle = self._open_handle(call)
        check_done(call, getattr(lib, call)(handle, data))

    def _text(self, key: str, text: TextArgument) -> bytes:
        data = host_bytes(key, text)
        if not data:
            # The settings file cannot tell an empty value from none: it would read as None.
            raise ArgumentError(key, None, "an empty text would read back as none; use del")
        return data

    @property
    def id(self) -> Optional[str]:
        """The account id (GetAccount / SetAccount); None when none is stored."""
        return self._read("id")

    @id.setter
    def id(self, text: TextArgument) -> None:
        self._write("id", self._text("id", text))

    @id.deleter
    def id(self) -> None:
        self._write("id", None)

    @property
    def area_code(self) -> Optional[str]:
        """The area code (GetAreaCode / SetAreaCode); None when none is stored."""
        return self._read("area_code")

    @area_code.setter
    def area_code(self, text: TextArgument) -> None:
        self._write("area_code", self._text("area_code", text))

    @area_code.deleter
    def area_code(self) -> None:
        self._write("area_code", None)

    @property
    def password(self) -> Optional[str]:
        """The password, stored enciphered (GetPassword / SetPassword), at most 20 bytes (a
        longer one raises ArgumentError); None when none is stored, "" for an empty one.

        OperationalError when the key is unusable (see key_usable). The cipher carries no
        check: a password stored under another key reads as other characters, so every
        process that shares the file must use one TUCMANAGER_SETTINGS_KEY."""
        handle = self._open_handle("tuc_account_password")
        if not self.key_usable:
            raise OperationalError("tuc_account_password", None, last_error() or "no usable key")
        buffer = ctypes.create_string_buffer(PASSWORD_MAX_CHARS + 1)
        if lib.tuc_account_password(handle, buffer, len(buffer)) == 0:
            return None
        return host_text(buffer.value)

    @password.setter
    def password(self, text: TextArgument) -> None:
        self._write("password", host_bytes("password", text, PASSWORD_MAX_CHARS))

    @password.deleter
    def password(self) -> None:
        handle = self._open_handle("tuc_account_remove_password")
        check_done("tuc_account_remove_password", lib.tuc_account_remove_password(handle))

    @property
    def critical_value(self) -> int:
        """The critical value (GetCriticalValue / SetCriticalValue); 100 when none is stored.
        The file keeps 9 characters, so values from -99999999 to 999999999 are taken and any
        other raises ArgumentError."""
        handle = self._open_handle("tuc_account_critical_value")
        value = ctypes.c_int()
        found = lib.tuc_account_critical_value(handle, ctypes.byref(value))
        check_done("tuc_account_critical_value", found)
        return value.value

    @critical_value.setter
    def critical_value(self, value: int) -> None:
        handle = self._open_handle("tuc_account_set_critical_value")
        kept = int32("critical_value", value, CRITICAL_VALUE_MIN, CRITICAL_VALUE_MAX)
        check_done(
            "tuc_account_set_critical_value", lib.tuc_account_set_critical_value(handle, kept)
        )

    @critical_value.deleter
    def critical_value(self) -> None:
        handle = self._open_handle("tuc_account_remove_critical_value")
        check_done(
            "tuc_account_remove_critical_value", lib.tuc_account_remove_critical_value(handle)
        )
