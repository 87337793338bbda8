"""test_waits.py - bounded and interruptible waits for the machine-wide mutex: try_lock,
locked(timeout=...), Ctrl-C while lock() waits, and unlock() by a thread that holds nothing."""

import select
import signal
import threading
import time

import pytest

import tucmanager
from conftest import start_child
from test_processes import BOUND_SECONDS, end_all


def read_line(child, expected):
    ready, _, _ = select.select([child.stdout], [], [], BOUND_SECONDS)
    assert ready, "the child never said %r" % expected
    assert child.stdout.readline().strip() == expected


@pytest.fixture
def held_elsewhere():
    """A process that holds the mutex until the test ends."""
    holder = start_child("hold", 0)
    try:
        read_line(holder, "holding")
        yield holder
    finally:
        end_all([holder])


def test_try_lock_gives_up_at_its_timeout_and_takes_a_free_mutex(held_elsewhere):
    with tucmanager.Counter() as counter:
        assert counter.try_lock() is False  # 0: only tries
        started = time.monotonic()
        assert counter.try_lock(0.3) is False
        assert time.monotonic() - started >= 0.3
        end_all([held_elsewhere])
        assert counter.try_lock(BOUND_SECONDS) is True
        assert counter.try_lock(0) is True  # recursive for this thread
        counter.unlock()
        counter.unlock()
        with pytest.raises(tucmanager.ArgumentError):
            counter.try_lock(-1)
        with pytest.raises(TypeError):
            counter.try_lock("1")  # type: ignore[arg-type]


def test_locked_with_a_timeout_raises_a_timeout_error(held_elsewhere):
    with tucmanager.Counter() as counter:
        with pytest.raises(TimeoutError) as caught:
            with counter.locked(timeout=0.2):
                pytest.fail("entered without the mutex")
        assert isinstance(caught.value, tucmanager.LockTimeout)
        with pytest.raises(RuntimeError):
            counter.unlock()  # the timed-out wait left nothing to unlock


def test_ctrl_c_stops_a_lock_that_waits_on_a_stopped_holder(held_elsewhere):
    # Before, the interrupt was held back until the lock came, which here is never.
    waiter = start_child("wait-lock")
    try:
        read_line(waiter, "waiting")
        time.sleep(0.3)  # inside lock() by now
        waiter.send_signal(signal.SIGINT)
        read_line(waiter, "interrupted")
        assert waiter.wait(timeout=BOUND_SECONDS) == 0
    finally:
        end_all([waiter])


def test_lock_waits_in_slices_that_let_other_threads_run(held_elsewhere):
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    with tucmanager.Counter() as counter:
        ticker = threading.Thread(target=tick)
        ticker.start()
        try:
            assert counter.try_lock(0.5) is False
        finally:
            stop.set()
            ticker.join(BOUND_SECONDS)
    assert len(ticks) > 5, "the wait held the interpreter"


def test_unlock_without_holding_raises_as_threading_lock_does():
    with tucmanager.Counter() as counter:
        with pytest.raises(RuntimeError):
            counter.unlock()
        counter.lock()
        errors = []

        def unlock_elsewhere():
            try:
                counter.unlock()
            except RuntimeError as error:
                errors.append(error)

        other = threading.Thread(target=unlock_elsewhere)
        other.start()
        other.join(BOUND_SECONDS)
        assert len(errors) == 1, "another thread's unlock passed"
        counter.unlock()
        with pytest.raises(RuntimeError):
            counter.unlock()
