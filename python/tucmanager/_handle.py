"""_handle.py - what Counter and Account share: one handle of the library, released once."""

from typing import Any, Callable, Optional, Union

from ._errors import Result, TucError


class Handle:
    """A handle that close() gives back to the library (also at ``with`` exit and when the
    object is dropped); every call on it after that raises TucError."""

    _closed_code: Optional[Union[Result, int]] = None  # the code of a call on a closed object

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
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            try:
                self.close()
            except Exception:  # the library may be gone already at interpreter exit
                pass

    def _open_handle(self, call: str) -> int:
        """The handle for `call`; TucError when the object is closed."""
        if self._handle is None:
            what = type(self).__name__.lower()
            raise TucError(call, self._closed_code, "the %s is closed" % what)
        return self._handle
