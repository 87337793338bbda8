"""tucmanager - the machine-wide usage counter and the account settings of the tucmanager
library, from Python.

The library is loaded with ctypes through its C interface (``tucmanager_c.h``), by its soname
``libtucmanager.so.1`` or from the file that ``TUCMANAGER_LIBRARY`` names. Failures raise
:class:`TucError` or one of its kinds (:class:`ProgrammingError` for misuse, with
:class:`ArgumentError` for a value the library would refuse or cut; :class:`OperationalError`
for what the system or the record caused, with :class:`CountingStateError` and
:class:`LockTimeout`); nothing fails silently and nothing is cut::

    import tucmanager
    with tucmanager.Counter() as counter:
        with counter.locked():
            counter.grant(1000, 1)
            counter.draw(25)
            counter.remaining()  # 975
"""

from ._account import Account
from ._counter import Center, Cost, Counter, State
from ._errors import (
    ArgumentError,
    CountingStateError,
    LockTimeout,
    OperationalError,
    ProgrammingError,
    Result,
    TucError,
    result_name,
    result_text,
)
from ._library import last_error, lib as _lib
from ._status import ParsedStatus, parse_status

__version__: str = _lib.tuc_version().decode("ascii")

__all__ = [
    "Account",
    "ArgumentError",
    "Center",
    "Cost",
    "Counter",
    "CountingStateError",
    "LockTimeout",
    "OperationalError",
    "ParsedStatus",
    "ProgrammingError",
    "Result",
    "State",
    "TucError",
    "__version__",
    "last_error",
    "parse_status",
    "result_name",
    "result_text",
]
