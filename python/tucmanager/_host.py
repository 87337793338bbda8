"""_host.py - the host directory of a Python program: where its settings file and backup lie.

The library's default host directory is its executable's. In a Python program that is the
interpreter's (``/usr/bin``, a virtual environment's ``bin``), which holds no program of the
user's and which nobody expects to be written; so a Python program's default is the directory
of the program file it runs, as Python's own ``sys.path[0]`` is, and an interpreter that runs
no program file (interactive, ``-c``, standard input) has none. A host that embeds Python keeps
the library's default: its executable is its own.
"""

import ctypes
import os
import sys
from typing import Optional, Tuple

from ._text import PathArgument, host_path

HOST_DIR_SETTING = "TUCMANAGER_HOST_DIR"

NO_PROGRAM_FILE = (
    "the host directory of a Python program is its program file's, and this interpreter runs "
    "none (interactive, -c or standard input): give host_dir=... or set " + HOST_DIR_SETTING
)


def _process_executable() -> Optional[str]:
    """This process's executable file, links resolved; None where it cannot be told."""
    if sys.platform == "win32":
        buffer = ctypes.create_unicode_buffer(32768)
        length = ctypes.windll.kernel32.GetModuleFileNameW(None, buffer, len(buffer))
        return os.path.realpath(buffer.value) if 0 < length < len(buffer) else None
    try:
        return os.path.realpath(os.readlink("/proc/self/exe"))
    except OSError:
        return None


def _runs_the_interpreter() -> bool:
    """Whether this process's executable is the Python interpreter, not a host embedding it."""
    executable = _process_executable()
    if executable is None:
        return True
    names = (sys.executable, getattr(sys, "_base_executable", ""))
    return any(name and os.path.realpath(name) == executable for name in names)


def program_directory() -> Optional[str]:
    """The directory that holds the program file being run (the script, the module that ``-m``
    runs, a zip application), its links resolved; None when no program file is run."""
    main = sys.modules.get("__main__")
    path = getattr(main, "__file__", None)
    if not isinstance(path, str) or not path or path.startswith("<"):  # "<stdin>"
        return None
    directory = os.path.dirname(os.path.realpath(path))
    while directory != os.path.dirname(directory) and not os.path.isdir(directory):
        directory = os.path.dirname(directory)  # "app.pyz/__main__.py": beside the archive
    return directory


def host_dir_argument(given: Optional[PathArgument]) -> Tuple[Optional[bytes], bool]:
    """The `host_dir` to open a counter or an account with, and whether it has none.

    A directory given is taken as it is; else ``TUCMANAGER_HOST_DIR``, when set, answers (None);
    else the program file's directory, or, for a host that embeds Python, the library's
    default. The second item is True when none of them gives a directory: the interpreter runs
    no program file and nothing names one (the settings file and the backup have no place)."""
    path = host_path("host_dir", given)
    if path:
        return path, False
    if path is None and os.environ.get(HOST_DIR_SETTING):
        return None, False
    if not _runs_the_interpreter():
        return path, False
    program = program_directory()
    if program is None:
        return path, True
    return host_path("host_dir", program), False


def host_dir_named() -> bool:
    """Whether ``TUCMANAGER_HOST_DIR`` names a directory now."""
    return bool(os.environ.get(HOST_DIR_SETTING))
