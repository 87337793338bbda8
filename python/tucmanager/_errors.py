"""_errors.py - the library's result codes and the exceptions its failures raise.

As in ``sqlite3``, misuse and conditions are told apart, under one base class::

    TucError                      every failure of this package
    +-- ProgrammingError          misuse: a closed counter or account
    |   +-- ArgumentError         an argument the library would refuse or cut (also ValueError)
    +-- OperationalError          what the system or the record caused: a file refused, no
        |                         mutex, a settings write that failed
        +-- CountingStateError    the counting state refuses the call (TUCRET_COUNTING, ...)
        +-- LockTimeout           the lock was not had in time (also TimeoutError)

Every one of them pickles with its call, code and reason, so that it crosses processes
(``multiprocessing``) whole.
"""

import enum
from typing import Any, Optional, Tuple, Type, Union

from ._library import last_error, lib


class Result(enum.IntEnum):
    """TUCRET_TYPE: the result of a counting member, of backup and of opening a counter.

    The names are the library's (``tuc_result_name``) without ``TUCRET_``; ``describe()``
    gives its one-line text (``tuc_result_text``).
    """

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

    def describe(self) -> str:
        """The library's one line about this result."""
        return result_text(int(self))


def result_name(value: int) -> Optional[str]:
    """The library's name of a TUCRET value ("TUCRET_COUNTING"); None when it names none."""
    name: Optional[bytes] = lib.tuc_result_name(value)  # c_char_p: bytes or None
    return name.decode("ascii") if name is not None else None


def result_text(value: int) -> str:
    """The library's one line about a TUCRET value."""
    text: Optional[bytes] = lib.tuc_result_text(value)  # c_char_p: bytes or None
    return text.decode("utf-8", "replace") if text is not None else ""


Code = Optional[Union[Result, int]]


class TucError(Exception):
    """A call into the library failed, or this package refused one.

    ``call`` names the call; ``code`` is the :class:`Result` of a call that answers one (a
    plain ``int`` for a value this package does not know), and ``None`` for a call that
    answers only success or failure (the strategy text, the account settings) and for a
    refusal of this package's own. ``reason`` is the library's text of this thread's last
    failure (``tuc_last_error``) or the refusal's, "" when there is none.
    """

    _verb = "failed"

    def __new__(cls, *args: Any, **kwargs: Any) -> "TucError":
        # Not the arguments: OSError (under LockTimeout) would take them for errno and text.
        return super().__new__(cls)

    def __init__(self, call: str, code: Code, reason: str) -> None:
        super().__init__(call, code, reason)
        self.call = call
        self.code = code
        self.reason = reason

    def __str__(self) -> str:
        words = "%s %s" % (self.call, self._verb)
        if self.code is not None:
            name = result_name(int(self.code)) or str(int(self.code))
            words += " with %s (%s)" % (name, result_text(int(self.code)))
        if self.reason:
            words += ": " + self.reason
        return words

    def __reduce__(self) -> Tuple[Type["TucError"], Tuple[str, Code, str]]:
        return (type(self), (self.call, self.code, self.reason))


class ProgrammingError(TucError):
    """Misuse: a call on a closed counter or account, an argument out of range."""


class ArgumentError(ProgrammingError, ValueError):
    """An argument the library would refuse or keep only in part: a number outside what it
    stores, a text longer than it keeps."""

    _verb = "refused"


class OperationalError(TucError):
    """What the system or the record caused: a file refused, no mutex, a failed write."""


class CountingStateError(OperationalError):
    """The counting state refuses the call: a grant while a period is open, no grant yet, no
    period open, a damaged state (``reset()`` is the way out of the first and the last)."""


class LockTimeout(OperationalError, TimeoutError):
    """The machine-wide lock was not had within the time given."""


_STATE_CODES = {Result.COUNTING, Result.BAD_STATE, Result.NO_CENTER, Result.NOT_COUNTING}


def result_of(value: int) -> Union[Result, int]:
    """The Result named by `value`, or the number itself when it names none."""
    try:
        return Result(value)
    except ValueError:
        return value


def error_for(call: str, value: int, reason: str) -> TucError:
    """The exception for `value`, the result of `call`."""
    code = result_of(value)
    if code in _STATE_CODES:
        return CountingStateError(call, code, reason)
    if code == Result.NOT_INITIALISED:
        return ProgrammingError(call, code, reason)
    return OperationalError(call, code, reason)


def check_result(call: str, value: int) -> None:
    """Raises the error of `value`, the result of `call`, unless it is TUCRET_OK."""
    if value != Result.OK:
        raise error_for(call, value, last_error())


def check_done(call: str, value: int) -> None:
    """Raises OperationalError when `value`, the answer of a call that gives nonzero or 0,
    is 0."""
    if value == 0:
        raise OperationalError(call, None, last_error())
