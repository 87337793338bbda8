"""_text.py - Python values to the library's 8-bit texts and 32-bit integers, and back."""

import os
import sys
from typing import Optional, Union

from ._errors import ArgumentError

TextArgument = Union[str, bytes]
PathArgument = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# The host's texts (strategy, account settings) are bytes to the library; a str is taken as
# UTF-8, and bytes that are not UTF-8 come back as surrogate escapes, which write back as the
# same bytes.
_HOST_ENCODING = "utf-8"
_HOST_ERRORS = "surrogateescape"

_INT32_MIN = -(2**31)
_INT32_MAX = 2**31 - 1


def host_bytes(name: str, value: TextArgument, limit: Optional[int] = None) -> bytes:
    """`value` as the library's text: bytes without a NUL, which would end it early, and no
    longer than `limit` bytes, which is all the library would keep (ArgumentError, a
    ValueError, for either)."""
    if isinstance(value, str):
        data = value.encode(_HOST_ENCODING, _HOST_ERRORS)
    elif isinstance(value, (bytes, bytearray)):
        data = bytes(value)
    else:
        raise TypeError("%s must be str or bytes, not %s" % (name, type(value).__name__))
    if b"\0" in data:
        raise ArgumentError(name, None, "the text must not contain a NUL character")
    if limit is not None and len(data) > limit:
        words = "the text holds at most %d bytes, not %d: it would be cut" % (limit, len(data))
        raise ArgumentError(name, None, words)
    return data


def host_path(name: str, value: Optional[PathArgument]) -> Optional[bytes]:
    """`value` (None, a str, bytes or a path object) as the library's path: the file system's
    bytes on POSIX, the ANSI code page's on Windows, as every path of the library is; None
    stays None. ArgumentError (a ValueError) for a NUL, or a character that the code page
    cannot represent exactly; TypeError for anything that is no path."""
    if value is None:
        return None
    path = os.fspath(value)
    if isinstance(path, bytes):
        data = path
    elif sys.platform == "win32":
        try:
            data = path.encode("mbcs", "strict")
        except UnicodeEncodeError as error:
            words = "the path has characters that the ANSI code page cannot represent exactly"
            raise ArgumentError(name, None, words) from error
    else:
        data = os.fsencode(path)
    if b"\0" in data:
        raise ArgumentError(name, None, "the path must not contain a NUL character")
    return data


def host_text(data: bytes) -> str:
    """A text of the library's, as str."""
    return data.decode(_HOST_ENCODING, _HOST_ERRORS)


def int32(name: str, value: int, low: int = _INT32_MIN, high: int = _INT32_MAX) -> int:
    """`value`, checked to be an int from `low` to `high`, by default what the library's 32-bit
    integers hold (ArgumentError, a ValueError, outside)."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be an int, not %s" % (name, type(value).__name__))
    if not low <= value <= high:
        words = "the value must be from %d to %d, not %d" % (low, high, value)
        raise ArgumentError(name, None, words)
    return value
