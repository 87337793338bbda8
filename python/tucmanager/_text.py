"""_text.py - Python values to the library's 8-bit texts and 32-bit integers, and back."""

from typing import Union

TextArgument = Union[str, bytes]

# The host's texts (strategy, account settings) are bytes to the library; a str is taken as
# UTF-8, and bytes that are not UTF-8 come back as surrogate escapes, which write back as the
# same bytes.
_HOST_ENCODING = "utf-8"
_HOST_ERRORS = "surrogateescape"

_INT32_MIN = -(2**31)
_INT32_MAX = 2**31 - 1


def host_bytes(name: str, value: TextArgument) -> bytes:
    """`value` as the library's text: bytes without a NUL, which would end it early."""
    if isinstance(value, str):
        data = value.encode(_HOST_ENCODING, _HOST_ERRORS)
    elif isinstance(value, (bytes, bytearray)):
        data = bytes(value)
    else:
        raise TypeError("%s must be str or bytes, not %s" % (name, type(value).__name__))
    if b"\0" in data:
        raise ValueError("%s must not contain a NUL character" % name)
    return data


def host_text(data: bytes) -> str:
    """A text of the library's, as str."""
    return data.decode(_HOST_ENCODING, _HOST_ERRORS)


def int32(name: str, value: int) -> int:
    """`value`, checked to be an int that the library's 32-bit integers hold."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be an int, not %s" % (name, type(value).__name__))
    if not _INT32_MIN <= value <= _INT32_MAX:
        raise ValueError("%s must be a 32-bit integer, not %d" % (name, value))
    return value
