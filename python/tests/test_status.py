"""test_status.py - parse_status: the parser's outcome, message and items, from a table."""

import pytest

import tucmanager

FORMAT_ERROR = "\u6570\u636e\u683c\u5f0f\u9519\u8bef"  # the parser's GBK text, decoded


@pytest.mark.parametrize(
    "status, outcome, message, items",
    [
        ("1|500|7|3|xyz", 0, "", (500, 7, 3, "xyz")),
        ("1|500|7|3|x|y", 0, "", (500, 7, 3, "x|y")),
        (b"1|500|7|3|xyz", 0, "", (500, 7, 3, "xyz")),
        ("1|" + "9" * 20 + "|0|0|", 0, "", (2**31 - 1, 0, 0, "")),
        ("1|1|1|1|" + "z" * 150, 0, "", (1, 1, 1, "z" * 99)),
        ("0|bad things|", 1, "bad things", (0, 0, 0, "")),
        ("0|\u4f59\u989d\u4e0d\u8db3|", 1, "\u4f59\u989d\u4e0d\u8db3", (0, 0, 0, "")),
        ("2|" + "m" * 300 + "|", 1, "m" * 300, (0, 0, 0, "")),
        ("0|no end", 0, "", (0, 0, 0, "")),
        ("1|500", 1, FORMAT_ERROR, (0, 0, 0, "")),
        ("1|500|7|3", 1, FORMAT_ERROR, (500, 7, 0, "")),
        ("", 0, "", (0, 0, 0, "")),
        ("no separator", 0, "", (0, 0, 0, "")),
        # The grammar as the docstring states it.
        ("0|hello", 0, "", (0, 0, 0, "")),  # a message ends at a second '|'
        ("0|hello|", 1, "hello", (0, 0, 0, "")),
        ("x|hello|", 1, "hello", (0, 0, 0, "")),  # a status that is no number reads as 0
        ("1|abc|7x|-|five", 0, "", (0, 7, 0, "five")),  # leading digits, else 0
        ("1|2|3|4|5|6", 0, "", (2, 3, 4, "5|6")),  # a sixth item joins the fifth
    ],
)
def test_parse_status(status, outcome, message, items):
    parsed = tucmanager.parse_status(status)
    assert parsed.outcome == outcome
    assert parsed.message == message
    assert (parsed.item2, parsed.item3, parsed.item4, parsed.item5) == items


@pytest.mark.parametrize(
    "status, error",
    [
        ("1|2\0|3|4|5", ValueError),
        ("0|\U0001f600|", UnicodeEncodeError),  # GBK has no such character
        (None, TypeError),
        (15, TypeError),
    ],
)
def test_arguments_it_cannot_take_raise(status, error):
    with pytest.raises(error):
        tucmanager.parse_status(status)


def test_parse_status_makes_no_counter(dirs):
    tucmanager.parse_status("1|500|7|3|xyz")
    assert not dirs.objects.exists()
