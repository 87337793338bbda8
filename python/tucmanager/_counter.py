"""_counter.py - Counter: the usage counter shared by every process on the machine."""

import contextlib
import ctypes
import enum
import math
import threading
import time
from typing import Dict, Iterator, NamedTuple, Optional, Union

from ._errors import (
    ArgumentError,
    LockTimeout,
    OperationalError,
    Result,
    TucError,
    check_done,
    check_result,
)
from ._handle import Handle
from ._host import NO_PROGRAM_FILE, host_dir_argument, host_dir_named
from ._library import lib
from ._text import PathArgument, TextArgument, host_bytes, host_path, host_text, int32

STRATEGY_MAX_BYTES = 99  # TUC_STRATEGY_MAX_CHARS: what the record keeps of a strategy text
_SLICE_MS = 50  # one try of a wait: how late a signal handler may run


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
    answers a result code raises a :class:`TucError` on anything but ``Result.OK``:
    :class:`CountingStateError` when the counting state refuses it, :class:`OperationalError`
    for what the system caused; every method of a closed counter raises
    :class:`ProgrammingError` with ``Result.NOT_INITIALISED``. ``close()`` (or the end of
    ``with Counter() as counter:``) runs fini, which gives up what this thread holds.

    The counting rules that surprise, kept on purpose (they are the record's):

    - a draw before any grant opens a counting period against a center value of 0 (the
      remaining value goes negative), and every grant with a new id is then refused with
      ``Result.COUNTING`` until ``reset()``;
    - ``reset()`` forgives what the period drew: the total goes back to 0 and the remaining
      value stays as it was until the next grant or draw recomputes it;
    - a grant that repeats the recorded id is ignored, in every state;
    - totals and remaining values wrap at 32 bits, and a negative cost is drawn like any
      other (it adds to the remaining value).

    The store's directories come from the settings (``TUCMANAGER_SYSTEM_DIR``,
    ``TUCMANAGER_OBJECT_DIR``, ``TUCMANAGER_HOST_DIR``) unless given here, for this counter
    alone (``tuc_counter_open_at``), so that one process can open several stores::

        Counter(system_dir="/srv/a", host_dir="/srv/a-host")

    `system_dir` holds the store file, `object_dir` the mutex and the mapping (beside the
    store when neither it nor the setting names one), `host_dir` the backup; each is a str,
    bytes or a path object, and None leaves its setting to answer. A given directory is
    checked and refused exactly as its setting is (:class:`OperationalError`, its reason
    naming the setting it stands for). Two stores cannot share an object directory: the
    second is refused with :class:`OperationalError`. Give each its own, or let the objects
    lie beside each store. On Windows the store is the
    system's and the objects the session's: `system_dir` and `object_dir` are ignored there,
    as their settings are.

    Without `host_dir` and ``TUCMANAGER_HOST_DIR`` the backup lies in the directory of the
    program file being run (the script, the module that ``-m`` runs), never the
    interpreter's; an interpreter that runs no program file (interactive, ``-c``, standard
    input) opens the counter all the same, and ``backup()`` and ``backup_path`` raise
    OperationalError, asking for one of the two.
    """

    _closed_code = Result.NOT_INITIALISED

    def __init__(
        self,
        *,
        system_dir: Optional[PathArgument] = None,
        object_dir: Optional[PathArgument] = None,
        host_dir: Optional[PathArgument] = None,
    ) -> None:
        # The holds of the mutex taken through this counter, by the one thread that has it, so
        # that unlock() can tell a thread that holds none, and a close() from another thread
        # leaves the handle to that thread.
        self._holds_guard = threading.Lock()
        self._holds = 0
        self._holder = 0
        self._left: Optional[int] = None  # the handle closed while another thread held it
        # Without a host directory the backup has no place, unless TUCMANAGER_HOST_DIR, which
        # the library reads at each call, names one later (not for host_dir="", which stands
        # for the default whatever the setting says).
        host, self._no_host = host_dir_argument(host_dir)
        self._host_from_setting = host is None
        given = [host_path("system_dir", system_dir), host_path("object_dir", object_dir), host]
        handle = ctypes.c_void_p()
        if given == [None, None, None]:
            check_result("tuc_counter_open", lib.tuc_counter_open(ctypes.byref(handle)))
        else:
            found = lib.tuc_counter_open_at(ctypes.byref(handle), *given)
            check_result("tuc_counter_open_at", found)
        super().__init__(handle.value, lib.tuc_counter_close)

    def __enter__(self) -> "Counter":
        self._open_handle("Counter.__enter__")
        return self

    def __repr__(self) -> str:
        if self.closed:
            return "<tucmanager.Counter closed>"
        held = self._holds if self._holder == threading.get_ident() else 0
        try:
            store = self.store_path
        except TucError:
            store = "?"
        return "<tucmanager.Counter store=%r held=%d>" % (store, held)

    def close(self) -> None:
        """Runs fini and gives the handle back; closing again does nothing. While another
        thread holds the mutex through this counter, that thread's last unlock() gives it back
        instead."""
        with self._holds_guard:
            if self._handle is not None and self._holds and self._holder != threading.get_ident():
                self._left, self._handle = self._handle, None
                return
        super().close()
        with self._holds_guard:
            if self._left is None:
                self._holds = 0

    # ---- the mutex ----

    def lock(self) -> None:
        """Waits without limit for the machine-wide mutex; recursive for this thread.

        The wait is made of short tries, so a signal handler (Ctrl-C's KeyboardInterrupt)
        runs within a fraction of a second, and other threads run meanwhile."""
        while not self._try(_SLICE_MS):
            pass

    def try_lock(self, timeout: Optional[float] = 0.0) -> bool:
        """Waits at most `timeout` seconds (0: only tries; None: without limit) for the mutex:
        True when this thread now holds it (release it with unlock()), False when the time
        ran out. Interruptible as lock() is."""
        if timeout is None:
            self.lock()
            return True
        if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
            raise TypeError("timeout must be a number of seconds, not %s" % type(timeout).__name__)
        if timeout != timeout or timeout < 0:
            raise ArgumentError("Counter.try_lock", None, "timeout must be 0 or more seconds")
        deadline = time.monotonic() + timeout
        while True:
            left_ms = math.ceil((deadline - time.monotonic()) * 1000)
            if self._try(max(0, min(_SLICE_MS, left_ms))):
                return True
            if time.monotonic() >= deadline:
                return False

    def _try(self, milliseconds: int) -> bool:
        """One try of the C lock; notes the hold when it had the mutex."""
        handle = self._open_handle("tuc_counter_try_lock")
        if lib.tuc_counter_try_lock(handle, milliseconds) != 1:
            return False
        with self._holds_guard:
            self._holder = threading.get_ident()
            self._holds += 1
        return True

    def unlock(self) -> None:
        """Releases one hold of the mutex, also after another thread's close(). RuntimeError,
        as threading.Lock gives, when this thread holds none through this counter."""
        with self._holds_guard:
            mine = self._holds > 0 and self._holder == threading.get_ident()
            handle = self._left if mine else None
            if mine:
                self._holds -= 1
            last = handle is not None and self._holds == 0
            if last:
                self._left = None
        if not mine:
            self._open_handle("tuc_counter_unlock")
            raise RuntimeError("unlock of a counter that this thread has not locked")
        if handle is None:
            handle = self._open_handle("tuc_counter_unlock")
        lib.tuc_counter_unlock(handle)
        if last:
            lib.tuc_counter_close(handle)

    @contextlib.contextmanager
    def locked(self, timeout: Optional[float] = None) -> Iterator["Counter"]:
        """Holds the mutex for the ``with`` block, and releases it on an exception too.

        With a `timeout` (seconds), waits no longer than that and raises
        :class:`LockTimeout` (a TimeoutError) when the mutex was not had."""
        if timeout is None:
            self.lock()
        elif not self.try_lock(timeout):
            raise LockTimeout(
                "tuc_counter_try_lock", None, "the lock was not had within %g s" % timeout
            )
        try:
            yield self
        finally:
            self.unlock()

    # ---- paths ----

    @property
    def store_path(self) -> str:
        """The store file's full path (GetStorePath)."""
        return self._path("tuc_counter_store_path")

    @property
    def backup_path(self) -> str:
        """The full path of the backup that backup() writes (GetBackupPath)."""
        self._open_handle("tuc_counter_backup_path")
        self._check_host("tuc_counter_backup_path", None)
        return self._path("tuc_counter_backup_path")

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
        """Draws `cost` against the grant (DecreaseValue); the first draw opens a period, even
        before any grant (against a center value of 0). A negative cost is drawn too."""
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
        """Ends the counting period (ResetRecord): the period's total goes back to 0, so what
        it drew is forgiven; the remaining value stays until the next grant or draw. The way
        out of Result.COUNTING and Result.BAD_STATE."""
        handle = self._open_handle("tuc_counter_reset")
        check_result("tuc_counter_reset", lib.tuc_counter_reset(handle))

    @property
    def strategy(self) -> str:
        """The strategy text (GetTucStrategy / SetTucStrategy), at most 99 bytes.

        A longer text raises :class:`ArgumentError` (a ValueError) rather than being cut;
        bytes are stored as they are, a str as UTF-8. Bytes that are not UTF-8 read back as
        surrogate escapes (they write back as the same bytes); strategy_bytes() reads them as
        they are.
        """
        return host_text(self.strategy_bytes())

    @strategy.setter
    def strategy(self, text: TextArgument) -> None:
        handle = self._open_handle("tuc_counter_set_strategy")
        data = host_bytes("strategy", text, STRATEGY_MAX_BYTES)
        check_done("tuc_counter_set_strategy", lib.tuc_counter_set_strategy(handle, data))

    def strategy_bytes(self) -> bytes:
        """The strategy text as the record holds it."""
        handle = self._open_handle("tuc_counter_strategy")
        buffer = ctypes.create_string_buffer(STRATEGY_MAX_BYTES + 1)
        check_done("tuc_counter_strategy", lib.tuc_counter_strategy(handle, buffer, len(buffer)))
        return buffer.value

    # ---- the backup ----

    def backup(self) -> None:
        """Copies the store file into the host directory (BakFile); needs no lock."""
        handle = self._open_handle("tuc_counter_backup")
        self._check_host("tuc_counter_backup", Result.BACKUP_FAILED)
        check_result("tuc_counter_backup", lib.tuc_counter_backup(handle))

    def _check_host(self, call: str, code: Optional[Result]) -> None:
        """Raises OperationalError when the backup has no place: the counter was opened by an
        interpreter that runs no program file, and TUCMANAGER_HOST_DIR names no directory."""
        if self._no_host and not (self._host_from_setting and host_dir_named()):
            raise OperationalError(call, code, NO_PROGRAM_FILE)
