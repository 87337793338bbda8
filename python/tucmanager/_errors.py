"""_errors.py - the library's result codes and the one exception every failure raises."""

import enum
from typing import Optional, Union

from ._library import last_error


class Result(enum.IntEnum):
    """TUCRET_TYPE: the result of a counting member, of backup and of opening a counter."""

    OK = 0  #: done
    OPEN_FILE = 1  #: opening or creating the store file failed
    CREATE_MAPPING = 2  #: creating the shared mapping failed
    MAP_VIEW = 3  #: mapping the record into the process failed
    COUNTING = 4  #: a grant with a new id was refused: a counting period is open
    BAD_STATE = 5  #: the record's counting state is none of the known states
    NO_CENTER = 6  #: no grant has been recorded yet
    NOT_COUNTING = 7  #: cost asked for while no counting period is open
    BACKUP_FAILED = 8  #: the backup copy failed
    NOT_INITIALISED = 9  #: the counter was not open (or is closed); nothing was done
    CREATE_MUTEX = 10  #: the machine-wide mutex could not be made or opened


class TucError(Exception):
    """A call into the library failed.

    ``code`` is the :class:`Result` of a call that answers one (a plain ``int`` for a value
    this package does not know), and ``None`` for a call that answers only success or failure
    (the strategy text, the account settings). ``reason`` is the library's text of this
    thread's last failure (``tuc_last_error``), "" when it recorded none.
    """

    def __init__(self, call: str, code: Optional[Union[Result, int]], reason: str) -> None:
        self.call = call
        self.code = code
        self.reason = reason
        words = call + " failed"
        if code is not None:
            words += " with " + (code.name if isinstance(code, Result) else str(code))
        if reason:
            words += ": " + reason
        super().__init__(words)


def result_of(value: int) -> Union[Result, int]:
    """The Result named by `value`, or the number itself when it names none."""
    try:
        return Result(value)
    except ValueError:
        return value


def check_result(call: str, value: int) -> None:
    """Raises TucError unless `value`, the result of `call`, is TUCRET_OK."""
    if value != Result.OK:
        raise TucError(call, result_of(value), last_error())


def check_done(call: str, value: int) -> None:
    """Raises TucError when `value`, the answer of a call that gives nonzero or 0, is 0."""
    if value == 0:
        raise TucError(call, None, last_error())
