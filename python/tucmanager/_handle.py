"""_handle.py - what Counter and Account share: one handle of the library, released once."""

import ctypes
import warnings
from typing import Any, Callable, NoReturn, Optional

from ._errors import Code, OperationalError, ProgrammingError
from ._library import last_error, lib
from ._text import host_text

_PATH_BYTES = 260  # always enough for the library's paths


class Handle:
    """A handle that close() gives back to the library (also at ``with`` exit and when the
    object is dropped, with a ResourceWarning, as an unclosed file gives); every call on it
    after that raises :class:`ProgrammingError`, and so does ``with`` on it."""

    _closed_code: Code = None  # the code of a call on a closed object

    def __init__(self, handle: Optional[int], release: Callable[[int], None]) -> None:
        self._handle = handle
        self._release = release

    def close(self) -> None:
        """Gives the handle back; closing again does nothing."""
        handle, self._handle = self._handle, None
        if handle is not None:
            self._release(handle)

    @property
    def closed(self) -> bool:
        """True once close() has run."""
        return self._handle is None

    def __enter__(self) -> Any:
        self._open_handle(type(self).__name__ + ".__enter__")
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def __reduce__(self) -> NoReturn:
        # The handle is this process's own (a mapping, a mutex held by this thread): a copy in
        # another process would name nothing there. Say what to do instead of what failed.
        name = type(self).__name__
        raise TypeError(
            "a tucmanager.%s cannot be pickled or copied: its handle belongs to the process "
            "that opened it; open a %s in each process (in a multiprocessing worker, in the "
            "function it runs) and pass the values instead" % (name, name)
        )

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            try:
                warnings.warn("unclosed %r" % (self,), ResourceWarning, source=self)
                self.close()
            except Exception:  # the library may be gone already at interpreter exit
                pass

    def _open_handle(self, call: str) -> int:
        """The handle for `call`; ProgrammingError when the object is closed."""
        if self._handle is None:
            what = type(self).__name__.lower()
            raise ProgrammingError(call, self._closed_code, "the %s is closed" % what)
        return self._handle

    def _path(self, call: str) -> str:
        """The path that the library's `call` (a path getter) copies out."""
        buffer = ctypes.create_string_buffer(_PATH_BYTES)
        length = getattr(lib, call)(self._open_handle(call), buffer, len(buffer))
        if length <= 0:
            raise OperationalError(call, None, last_error())
        return host_text(buffer.value)
