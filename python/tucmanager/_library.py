"""_library.py - loading the tucmanager shared library and declaring its C interface.

The library is found by its soname through the system's search (the installed or packaged
library), or at the path that ``TUCMANAGER_LIBRARY`` names. Every function of
``tucmanager_c.h`` is declared here with its argument and result types, so that ctypes
converts and checks each call instead of guessing.
"""

import ctypes
import os
import sys
from typing import Optional

LIBRARY_SETTING = "TUCMANAGER_LIBRARY"


def _default_name() -> str:
    """The library's name for the platform's loader."""
    if sys.platform == "win32":
        return "tucmanager.dll"
    return "libtucmanager.so.1"


def _load() -> ctypes.CDLL:
    """Loads the library, saying which file was asked for when that fails."""
    name = os.environ.get(LIBRARY_SETTING) or _default_name()
    try:
        return ctypes.CDLL(name)
    except OSError as error:
        raise ImportError(
            "tucmanager: cannot load the library %r (%s); install it, or name its file in %s"
            % (name, error, LIBRARY_SETTING)
        ) from error


lib = _load()

_int = ctypes.c_int
_int_p = ctypes.POINTER(ctypes.c_int)
_text = ctypes.c_char_p  # a terminated text the library reads
_buffer = ctypes.c_char_p  # a buffer the library writes (passed as a create_string_buffer)
_handle = ctypes.c_void_p
_handle_p = ctypes.POINTER(ctypes.c_void_p)


class StatusInfo(ctypes.Structure):
    """tuc_status_info: what the parser takes from a status string whose status is 1."""

    _fields_ = [
        ("item4", ctypes.c_int),
        ("item2", ctypes.c_int),
        ("item3", ctypes.c_int),
        ("item5", ctypes.c_char * 100),
    ]


def _declare(name: str, restype: Optional[type], *argtypes: type) -> None:
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)


_declare("tuc_version", ctypes.c_char_p)
_declare("tuc_last_error", _int, _buffer, _int)

_declare("tuc_counter_open", _int, _handle_p)
_declare("tuc_counter_open_at", _int, _handle_p, _text, _text, _text)
_declare("tuc_counter_close", None, _handle)
_declare("tuc_counter_lock", None, _handle)
_declare("tuc_counter_unlock", None, _handle)
_declare("tuc_counter_try_lock", _int, _handle, _int)
_declare("tuc_counter_grant", _int, _handle, _int, _int)
_declare("tuc_counter_draw", _int, _handle, _int)
_declare("tuc_counter_cost", _int, _handle, _int_p, _int_p, _int_p)
_declare("tuc_counter_remaining", _int, _handle, _int_p)
_declare("tuc_counter_center", _int, _handle, _int_p, _int_p, _int_p)
_declare("tuc_counter_state", _int, _handle, _int_p)
_declare("tuc_counter_reset", _int, _handle)
_declare("tuc_counter_set_strategy", _int, _handle, _text)
_declare("tuc_counter_strategy", _int, _handle, _buffer, _int)
_declare("tuc_counter_backup", _int, _handle)
_declare("tuc_parse_status", _int, _text, _buffer, _int, ctypes.POINTER(StatusInfo))

_declare("tuc_account_open", _int, _handle_p)
_declare("tuc_account_open_at", _int, _handle_p, _text)
_declare("tuc_account_close", None, _handle)
for _key in ("id", "area_code", "password"):
    _declare("tuc_account_" + _key, _int, _handle, _buffer, _int)
    _declare("tuc_account_set_" + _key, _int, _handle, _text)
_declare("tuc_account_critical_value", _int, _handle, _int_p)
_declare("tuc_account_set_critical_value", _int, _handle, _int)
_declare("tuc_account_remove_password", _int, _handle)
_declare("tuc_account_remove_critical_value", _int, _handle)

_declare("tuc_result_name", ctypes.c_char_p, _int)
_declare("tuc_result_text", ctypes.c_char_p, _int)
_declare("tuc_counter_store_path", _int, _handle, _buffer, _int)
_declare("tuc_counter_backup_path", _int, _handle, _buffer, _int)
_declare("tuc_account_settings_path", _int, _handle, _buffer, _int)
_declare("tuc_account_key_usable", _int, _handle)


def last_error() -> str:
    """The text of this thread's last failure inside the library ("" when none)."""
    # The library answers the whole length, as snprintf does: a buffer of that and 1 holds it.
    size = 1024
    while True:
        buffer = ctypes.create_string_buffer(size)
        length = lib.tuc_last_error(buffer, size)
        if length < size:
            return buffer.raw[: max(length, 0)].decode("utf-8", "replace")
        size = length + 1
