"""test_processes.py - several real processes through the package: concurrent draws with an
exact total, and a holder killed inside locked()."""

import select
import signal

import tucmanager
from conftest import start_child

BOUND_SECONDS = 120  # long enough for any working run on a loaded machine; only a hang waits


def end_all(children):
    """Kills the children still running and reaps them all: none outlives the test."""
    for child in children:
        if child.poll() is None:
            child.send_signal(signal.SIGKILL)
        child.wait()
        child.stdout.close()


def test_processes_drawing_at_once_lose_no_draw():
    center, draws = 100000000, 2000
    costs = [1, 3, 7, 11]  # one process each; distinct so that a lost draw shows
    with tucmanager.Counter() as counter:
        with counter.locked():  # held while they start, so that they begin together
            counter.grant(center, 42)
            children = [start_child("draw", draws, cost, center) for cost in costs]
        try:
            codes = [child.wait(timeout=BOUND_SECONDS) for child in children]
        finally:
            end_all(children)
        assert codes == [0] * len(costs)
        expected = draws * sum(costs)
        with counter.locked():
            assert counter.cost().total == expected
            assert counter.remaining() == center - expected


def test_a_holder_killed_inside_locked_leaves_the_mutex_to_the_next():
    with tucmanager.Counter() as counter:
        with counter.locked():
            counter.grant(1000, 1)
    holder = start_child("hold", 5)
    try:
        ready, _, _ = select.select([holder.stdout], [], [], BOUND_SECONDS)
        assert ready, "the holder never took the lock"
        assert holder.stdout.readline().strip() == "holding"
    finally:
        end_all([holder])
    assert holder.returncode == -signal.SIGKILL

    # The next process (and this one) get the mutex, and see the dead holder's draw.
    follower = start_child("draw-once", 1)
    try:
        out, _ = follower.communicate(timeout=BOUND_SECONDS)
    finally:
        end_all([follower])
    assert follower.returncode == 0
    assert out.split() == ["994"]
    with tucmanager.Counter() as counter:
        with counter.locked():
            assert counter.remaining() == 994
