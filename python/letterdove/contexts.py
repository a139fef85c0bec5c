"""Page contexts for OnStartPage: the request a page answers, served to the component through
the C callbacks of ld_page_context.

RequestContext holds given server variables and a body; CgiContext reads the process
environment and standard input; WsgiContext a WSGI environ and its wsgi.input stream. The body
is read in the chunks the component asks for; CgiContext and WsgiContext never copy it whole.
"""
import ctypes
import os
import sys

from . import _library as native
from ._library import lib

# The order of the page objects' getters: Request, Response, Server, Session, Application.
PAGE_OBJECTS = ("Request", "Response", "Server", "Session", "Application")


def _as_bytes(text):
    return text.encode("utf-8", "surrogateescape") if isinstance(text, str) else bytes(text)


def _give(buffer, data):
    return 1 if lib.ld_buffer_set(buffer, data, len(data)) == native.OK else 0


class PageContext:
    """The base of the contexts: a subclass gives server_variable(name) -> bytes or None,
    total_bytes() -> int, and read(count) -> bytes (b"" at the end). `statuses` maps a page object
    name to the failing status its getter answers (0, the default, hands the object out)."""

    def __init__(self, statuses=None):
        statuses = statuses or {}
        unknown = set(statuses) - set(PAGE_OBJECTS)
        if unknown:
            raise ValueError("no page object named %s" % ", ".join(sorted(unknown)))
        # The callbacks catch everything: an exception must not unwind through C.
        def server_variable(_, name, length, buffer):
            try:
                value = self.server_variable(ctypes.string_at(name, length).decode(
                    "utf-8", "surrogateescape"))
                return 0 if value is None else _give(buffer, _as_bytes(value))
            except Exception:
                return 0

        def total_bytes(_, count):
            try:
                count[0] = int(self.total_bytes())
                return 1
            except Exception:
                return 0

        def binary_read(_, count, buffer):
            try:
                return _give(buffer, bytes(self.read(count)))
            except Exception:
                return 0

        self._callbacks = (native.ServerVariable(server_variable), native.TotalBytes(total_bytes),
                           native.BinaryRead(binary_read))
        status = (ctypes.c_int32 * 5)(*(int(statuses.get(n, 0)) for n in PAGE_OBJECTS))
        self._struct = native.PageContextStruct(None, *self._callbacks, status)

    def _as_parameter_context(self):
        return self._struct

    def server_variable(self, name):
        raise NotImplementedError

    def total_bytes(self):
        raise NotImplementedError

    def read(self, count):
        raise NotImplementedError


def _content_length(value):
    try:
        return max(int(value), 0)
    except (TypeError, ValueError):
        return 0


class RequestContext(PageContext):
    """A request held in memory: a dict of server variables (str or bytes) and the body."""

    def __init__(self, server_variables, body=b"", statuses=None):
        super().__init__(statuses)
        self._variables = {name.upper(): value for name, value in server_variables.items()}
        self._body = memoryview(_as_bytes(body))
        self._position = 0

    def server_variable(self, name):
        return self._variables.get(name.upper())

    def total_bytes(self):
        return len(self._body)

    def read(self, count):
        chunk = self._body[self._position:self._position + count]
        self._position += len(chunk)
        return chunk


class _StreamContext(PageContext):
    """A body from a stream, read no further than its declared length."""

    def __init__(self, variables, stream, statuses):
        super().__init__(statuses)
        self._variables = variables
        self._stream = stream
        self._left = _content_length(variables.get("CONTENT_LENGTH"))
        self._total = self._left

    def server_variable(self, name):
        return self._variables.get(name)

    def total_bytes(self):
        return self._total

    def read(self, count):
        if self._stream is None or self._left <= 0:
            return b""
        chunk = self._stream.read(min(count, self._left)) or b""
        self._left -= len(chunk)
        return chunk


class CgiContext(_StreamContext):
    """The CGI request of this process: os.environ and sys.stdin.buffer, CONTENT_LENGTH bytes."""

    def __init__(self, environ=None, stdin=None, statuses=None):
        super().__init__(os.environ if environ is None else environ,
                         sys.stdin.buffer if stdin is None else stdin, statuses)


class WsgiContext(_StreamContext):
    """A WSGI request: the environ's CGI variables and wsgi.input, CONTENT_LENGTH bytes."""

    def __init__(self, environ, statuses=None):
        super().__init__(environ, environ.get("wsgi.input"), statuses)

    def server_variable(self, name):
        value = self._variables.get(name)
        return value if isinstance(value, (str, bytes)) else None
