"""_text.py - Python values to the library's 8-bit texts and 32-bit integers, and back."""

from typing import Optional, Union

from ._errors import ArgumentError

TextArgument = Union[str, bytes]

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
