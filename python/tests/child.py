"""child.py ROLE ARGS... - what a child process of the tests does through the package.

    draw COUNT COST CENTER  draws COUNT times under the lock, checking inside each hold that
                            nobody moved the record; exit 0 done, 3 a call failed, 4 a lost
                            or interleaved update
    hold COST               draws COST inside locked(), says "holding" and waits to be killed
    draw-once COST          draws COST inside locked() and prints the remaining value
    draw-at SYSTEM OBJECTS HOST COUNT COST
                            as draw, on the counter at those directories, with no check
                            inside the hold; exit 0 done, 3 a call failed
    set-password TEXT       sets the password; prints "refused" and the error on a TucError
    read-password           reads the password; prints the kind of error it raised, or
                            "read", and whether the key is usable
    wait-lock               says "waiting" and waits in lock(); on KeyboardInterrupt says
                            "interrupted" and exits 0
"""

import signal
import sys
import time

import tucmanager


def draw(count: int, cost: int, center: int) -> int:
    with tucmanager.Counter() as counter:
        for _ in range(count):
            with counter.locked():
                try:
                    before = counter.cost().total
                except tucmanager.TucError as error:
                    if error.code != tucmanager.Result.NOT_COUNTING:
                        return 3
                    before = 0  # this draw opens the period
                try:
                    counter.draw(cost)
                    after = counter.cost().total
                    remaining = counter.remaining()
                except tucmanager.TucError:
                    return 3
                if after != before + cost or remaining != center - after:
                    return 4
    return 0


def draw_at(system: str, objects: str, host: str, count: int, cost: int) -> int:
    try:
        with tucmanager.Counter(system_dir=system, object_dir=objects, host_dir=host) as counter:
            for _ in range(count):
                with counter.locked():
                    counter.draw(cost)
    except tucmanager.TucError:
        return 3
    return 0


def hold(cost: int) -> int:
    counter = tucmanager.Counter()
    with counter.locked():
        counter.draw(cost)
        print("holding", flush=True)
        while True:
            time.sleep(60)


def draw_once(cost: int) -> int:
    with tucmanager.Counter() as counter:
        with counter.locked():
            counter.draw(cost)
            print(counter.remaining(), flush=True)
    return 0


def set_password(text: str) -> int:
    account = tucmanager.Account()
    try:
        account.password = text
    except tucmanager.TucError as error:
        print("refused", error.code, flush=True)
        return 0
    print("stored", flush=True)
    return 0


def read_password() -> int:
    account = tucmanager.Account()
    try:
        account.password
        kind = "read"
    except tucmanager.TucError as error:
        kind = type(error).__name__
    print(kind, account.key_usable, flush=True)
    return 0


def wait_lock() -> int:
    # Python leaves SIGINT ignored when it starts so (nohup, a script's background job), and
    # then no KeyboardInterrupt comes: the test sends SIGINT, so its handling is set here.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    with tucmanager.Counter() as counter:
        print("waiting", flush=True)
        try:
            counter.lock()
        except KeyboardInterrupt:
            print("interrupted", flush=True)
            return 0
        print("locked", flush=True)
        return 1


def main(argv: list) -> int:
    role, args = argv[1], argv[2:]
    if role == "draw":
        return draw(int(args[0]), int(args[1]), int(args[2]))
    if role == "draw-at":
        return draw_at(args[0], args[1], args[2], int(args[3]), int(args[4]))
    if role == "hold":
        return hold(int(args[0]))
    if role == "draw-once":
        return draw_once(int(args[0]))
    if role == "set-password":
        return set_password(args[0])
    if role == "read-password":
        return read_password()
    if role == "wait-lock":
        return wait_lock()
    print("unknown role " + role, file=sys.stderr)
    return 64


if __name__ == "__main__":
    sys.exit(main(sys.argv))
