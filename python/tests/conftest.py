"""conftest.py - every test gets a store, named objects and a host directory of its own.

The library is the one TUCMANAGER_LIBRARY names (scripts/run-tests.sh names the build's),
else the installed one. Child processes inherit the settings and import the package the way
this process did.
"""

import os
import subprocess
import sys
from pathlib import Path
from typing import Dict, Iterator, List, Tuple

import pytest

HERE = Path(__file__).resolve().parent
CHILD = HERE / "child.py"


class Dirs:
    """The directories of one test, set in the environment that the library reads."""

    def __init__(self, root: Path) -> None:
        self.root = root
        self.system = root / "system"
        self.objects = root / "objects"
        self.host = root / "host"

    @property
    def settings_file(self) -> Path:
        return self.host / "tuclient.ini"

    @property
    def store_file(self) -> Path:
        return self.system / "wevtucinfo.dat"


@pytest.fixture(autouse=True)
def dirs(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Iterator[Dirs]:
    made = Dirs(tmp_path)
    made.system.mkdir()
    made.host.mkdir()
    monkeypatch.setenv("TUCMANAGER_SYSTEM_DIR", str(made.system))
    monkeypatch.setenv("TUCMANAGER_OBJECT_DIR", str(made.objects))
    monkeypatch.setenv("TUCMANAGER_HOST_DIR", str(made.host))
    yield made


def child_environment(**changes: str) -> Dict[str, str]:
    """This process's environment, the package's own directory first on the path."""
    import tucmanager

    env = dict(os.environ)
    package_parent = str(Path(tucmanager.__file__).resolve().parent.parent)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [package_parent, env.get("PYTHONPATH")]))
    env.update(changes)
    return env


def child_command(role: str, args: Tuple[object, ...]) -> List[str]:
    """The command line of tests/child.py in `role`, run by this Python."""
    return [sys.executable, str(CHILD), role] + [str(a) for a in args]


def start_child(role: str, *args: object, **env: str) -> "subprocess.Popen[str]":
    """Starts tests/child.py in `role` as a real process, its output on a pipe."""
    return subprocess.Popen(
        child_command(role, args), env=child_environment(**env), stdout=subprocess.PIPE, text=True
    )


def run_child(
    role: str, *args: object, timeout: float = 120, **env: str
) -> "subprocess.CompletedProcess[str]":
    """Runs tests/child.py in `role` to its end (a hang fails the test at `timeout`)."""
    return subprocess.run(
        child_command(role, args),
        env=child_environment(**env),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        timeout=timeout,
    )
