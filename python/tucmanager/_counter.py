"""_counter.py - Counter: the usage counter shared by every process on the machine."""

import contextlib
import ctypes
import enum
import threading
from typing import Iterator, NamedTuple, Union

from ._errors import Result, check_done, check_result
from ._handle import Handle
from ._library import lib
from ._text import TextArgument, host_bytes, host_text, int32

STRATEGY_MAX_BYTES = 99  # TUC_STRATEGY_MAX_CHARS: what the record keeps of a strategy text


class State(enum.IntEnum):
    """The record's counting state (TUC_STATE_*)."""

    NEW = 0  #: never counted
    COUNTING = 1  #: a counting period is open
    RESET = 2  #: the last period was ended by reset()


class Cost(NamedTuple):
    """The open period: its total and when it opened and last moved (seconds since 1970)."""

    total: int
    period_start: int
    last_draw: int


class Center(NamedTuple):
    """The grant now recorded: its value, its id and when it was recorded."""

    value: int
    id: int
    granted_at: int


class Counter(Handle):
    """One CTucManagerEx, opened (constructed and inited) on creation.

    Every change, and every read whose parts must agree, goes inside ``with
    counter.locked():``; no method takes the machine-wide mutex by itself. A method that
    answers a result code raises :class:`TucError` on anything but ``Result.OK``; every method
    of a closed counter raises TucError with ``Result.NOT_INITIALISED``. ``close()`` (or the
    end of ``with Counter() as counter:``) runs fini.
    """

    _closed_code = Result.NOT_INITIALISED

    def __init__(self) -> None:
        # The holds of the mutex taken through this counter, by the one thread that has it,
        # so that a close() from another thread leaves the handle to that thread.
        self._holds_guard = threading.Lock()
        self._holds = 0
        self._holder = 0
        self._left = None  # the handle closed while another thread held it
        handle = ctypes.c_void_p()
        check_result("tuc_counter_open", lib.tuc_counter_open(ctypes.byref(handle)))
        super().__init__(handle.value, lib.tuc_counter_close)

    def __enter__(self) -> "Counter":
        return self

    def close(self) -> None:
        """Gives the handle back; closing again does nothing. While another thread holds the
        mutex through this counter, that thread's last unlock() gives it back instead."""
        with self._holds_guard:
            if self._handle is not None and self._holds and self._holder != threading.get_ident():
                self._left, self._handle = self._handle, None
                return
        super().close()

    # ---- the mutex ----

    def lock(self) -> None:
        """Waits without limit for the machine-wide mutex; recursive for this thread."""
        lib.tuc_counter_lock(self._open_handle("tuc_counter_lock"))
        with self._holds_guard:
            self._holder = threading.get_ident()
            self._holds += 1

    def unlock(self) -> None:
        """Releases one hold of the mutex, also after another thread's close()."""
        with self._holds_guard:
            mine = self._holds > 0 and self._holder == threading.get_ident()
            handle = self._left if mine and self._left is not None else None
            if mine:
                self._holds -= 1
            last = handle is not None and self._holds == 0
            if last:
                self._left = None
        if handle is None:
            handle = self._open_handle("tuc_counter_unlock")
        lib.tuc_counter_unlock(handle)
        if last:
            lib.tuc_counter_close(handle)

    @contextlib.contextmanager
    def locked(self) -> Iterator["Counter"]:
        """Holds the mutex for the ``with`` block, and releases it on an exception too."""
        self.lock()
        try:
            yield self
        finally:
            self.unlock()

    # ---- counting ----

    def grant(self, value: int, id: int) -> None:
        """Records a grant of `value` with its `id` (SetCenterValue); a repeated id is ignored,
        a new one refused with Result.COUNTING while a period is open."""
        handle = self._open_handle("tuc_counter_grant")
        check_result(
            "tuc_counter_grant",
            lib.tuc_counter_grant(handle, int32("value", value), int32("id", id)),
        )

    def draw(self, cost: int) -> None:
        """Draws `cost` against the grant (DecreaseValue); the first draw opens a period."""
        handle = self._open_handle("tuc_counter_draw")
        check_result("tuc_counter_draw", lib.tuc_counter_draw(handle, int32("cost", cost)))

    def remaining(self) -> int:
        """The remaining value (GetRemainValue)."""
        handle = self._open_handle("tuc_counter_remaining")
        value = ctypes.c_int()
        found = lib.tuc_counter_remaining(handle, ctypes.byref(value))
        check_result("tuc_counter_remaining", found)
        return value.value

    def cost(self) -> Cost:
        """The open period's total, start and last draw (GetCostValue); Result.NOT_COUNTING
        when no period is open."""
        handle = self._open_handle("tuc_counter_cost")
        total, start, last = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        check_result(
            "tuc_counter_cost",
            lib.tuc_counter_cost(
                handle, ctypes.byref(total), ctypes.byref(start), ctypes.byref(last)
            ),
        )
        return Cost(total.value, start.value, last.value)

    def center(self) -> Center:
        """The grant now recorded (GetCenterValue); Result.NO_CENTER before the first."""
        handle = self._open_handle("tuc_counter_center")
        value, id_, at = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        found = lib.tuc_counter_center(
            handle, ctypes.byref(value), ctypes.byref(id_), ctypes.byref(at)
        )
        check_result("tuc_counter_center", found)
        return Center(value.value, id_.value, at.value)

    def state(self) -> Union[State, int]:
        """The counting state as stored (GetCountState): a State, or the plain number of a
        damaged state, which reset() clears."""
        handle = self._open_handle("tuc_counter_state")
        value = ctypes.c_int()
        check_result("tuc_counter_state", lib.tuc_counter_state(handle, ctypes.byref(value)))
        try:
            return State(value.value)
        except ValueError:
            return value.value

    def reset(self) -> None:
        """Ends the counting period (ResetRecord)."""
        handle = self._open_handle("tuc_counter_reset")
        check_result("tuc_counter_reset", lib.tuc_counter_reset(handle))

    @property
    def strategy(self) -> str:
        """The strategy text (GetTucStrategy / SetTucStrategy), at most 99 bytes.

        A longer text raises ValueError rather than being cut; bytes are stored as they are,
        a str as UTF-8.
        """
        handle = self._open_handle("tuc_counter_strategy")
        buffer = ctypes.create_string_buffer(STRATEGY_MAX_BYTES + 1)
        check_done("tuc_counter_strategy", lib.tuc_counter_strategy(handle, buffer, len(buffer)))
        return host_text(buffer.value)

    @strategy.setter
    def strategy(self, text: TextArgument) -> None:
        handle = self._open_handle("tuc_counter_set_strategy")
        data = host_bytes("strategy", text)
        if len(data) > STRATEGY_MAX_BYTES:
            raise ValueError(
                "a strategy text holds at most %d bytes, not %d" % (STRATEGY_MAX_BYTES, len(data))
            )
        check_done("tuc_counter_set_strategy", lib.tuc_counter_set_strategy(handle, data))

    # ---- the backup ----

    def backup(self) -> None:
        """Copies the store file into the host directory (BakFile); needs no lock."""
        handle = self._open_handle("tuc_counter_backup")
        check_result("tuc_counter_backup", lib.tuc_counter_backup(handle))
