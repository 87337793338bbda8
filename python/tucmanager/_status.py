"""_status.py - parse_status: what the library's parser makes of a status string."""

import ctypes
from typing import NamedTuple, Union

from ._library import StatusInfo, lib

# Status strings and the parser's own message are GBK (code page 936).
_STATUS_ENCODING = "gbk"
_FORMAT_ERROR_BYTES = 12  # the parser's own message


class ParsedStatus(NamedTuple):
    """The parser's answer.

    ``outcome`` is 1 when the string carried a message (a status other than 1 with its item
    2, or a status 1 string that stops short, which gets the parser's format-error text) and
    0 when it carried none (a status 1 string fills the items; a string without a separator
    fills nothing). ``message`` is the message decoded from GBK ("" when none). The items are
    those of a status 1 string, each 0 (item 5 "") where the string did not reach it.
    """

    outcome: int
    message: str
    item2: int
    item3: int
    item4: int
    item5: str


def parse_status(status: Union[str, bytes]) -> ParsedStatus:
    """Splits a '|'-separated status string (the sized ParserTucString, with no counter).

    The grammar: ``STATUS|ITEM2|ITEM3|ITEM4|ITEM5``. A string without '|' gives nothing
    (outcome 0). A status other than 1 carries a message, item 2, which must be followed by
    a second '|': ``'0|hello|'`` gives the message "hello", ``'0|hello'`` gives none. A
    status of 1 needs all four separators: items 2, 3 and 4 are numbers and item 5 a text of
    at most 99 bytes (``'1|500|7|3|xyz'``); one that stops short gives the parser's
    format-error message, with the items read before it. A separator after the fourth
    belongs to item 5 (``'1|2|3|4|5|6'`` gives item 5 "5|6"). A number reads its leading
    digits and is 0 without any (``'x|hello|'`` has status 0).

    A str is encoded as GBK and bytes are taken as they are. Raises ValueError (or
    UnicodeEncodeError) only for a string it cannot pass: one with a NUL character, or a str
    that GBK cannot encode; TypeError for anything but str or bytes.
    """
    if isinstance(status, str):
        data = status.encode(_STATUS_ENCODING)
    elif isinstance(status, (bytes, bytearray)):
        data = bytes(status)
    else:
        raise TypeError("a status string must be str or bytes, not %s" % type(status).__name__)
    if b"\0" in data:
        raise ValueError("a status string must not contain a NUL character")
    # Room for any item 2 of this string or the parser's own text: nothing is ever cut.
    message = ctypes.create_string_buffer(max(len(data), _FORMAT_ERROR_BYTES) + 1)
    info = StatusInfo()
    outcome = lib.tuc_parse_status(data, message, len(message), ctypes.byref(info))
    if outcome < 0:  # the library refused its arguments, which the checks above rule out
        raise ValueError("the library refused the status string")
    return ParsedStatus(
        outcome=outcome,
        message=message.value.decode(_STATUS_ENCODING, "replace") if outcome == 1 else "",
        item2=info.item2,
        item3=info.item3,
        item4=info.item4,
        item5=info.item5.decode(_STATUS_ENCODING, "replace"),
    )
