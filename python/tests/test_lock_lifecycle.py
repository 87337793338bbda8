"""test_lock_lifecycle.py - closing a counter gives up only the holds taken through it: another
counter opened and closed under locked() leaves the lock held, and a close() from another thread
leaves the lock to the thread inside locked(), whose unlock() still releases it."""

import threading

import tucmanager
from conftest import start_child

BOUND_SECONDS = 120  # long enough for any working run on a loaded machine; only a hang waits
HELD_SECONDS = 0.5  # how long another process is given to get in while the lock is held


def expect_held_until(release) -> None:
    """While this process holds the lock another process cannot draw; after `release` it can."""
    other = start_child("draw-once", 1)
    try:
        try:
            other.wait(timeout=HELD_SECONDS)
        except Exception:  # still waiting for the lock, as it must
            pass
        assert other.returncode is None, "another process got the lock while it was held"
        release()
        other.wait(timeout=BOUND_SECONDS)
    finally:
        if other.poll() is None:
            other.kill()
            other.wait()
        other.stdout.close()
    assert other.returncode == 0


def grant() -> None:
    with tucmanager.Counter() as counter:
        with counter.locked():
            counter.grant(1000, 1)


def test_a_counter_closed_inside_locked_leaves_the_lock_held():
    grant()
    counter = tucmanager.Counter()
    counter.lock()
    with tucmanager.Counter() as helper:
        with helper.locked():
            pass
    expect_held_until(counter.unlock)
    counter.close()


def test_close_from_another_thread_leaves_the_lock_to_its_holder():
    grant()
    counter = tucmanager.Counter()
    inside = threading.Event()
    closed = threading.Event()
    failures = []

    def worker() -> None:
        try:
            with counter.locked():
                inside.set()
                closed.wait(BOUND_SECONDS)
        except Exception as error:  # the unlock after close() must not raise
            failures.append(error)

    thread = threading.Thread(target=worker)
    thread.start()
    assert inside.wait(BOUND_SECONDS)

    def release() -> None:
        counter.close()
        assert counter.closed
        closed.set()
        thread.join(BOUND_SECONDS)

    expect_held_until(release)
    assert not failures
    assert counter.closed
