"""Page contexts for OnStartPage: the request a page answers, served to the component through
the C callbacks of ld_page_context.

RequestContext holds given server variables and a body; CgiContext reads the process
environment and standard input; WsgiContext a WSGI environ and its wsgi.input stream;
AsgiContext an ASGI request whose body it took from the receive channel into a spool file. The
body is read in the chunks the component asks for; none of them copies it whole, and where the
body can be read from a descriptor CgiContext and WsgiContext hand the component that
descriptor, so that the body reaches the spool without passing through Python.
"""
import asyncio
import ctypes
import io
import os
import sys
import tempfile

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
    total_bytes() -> int (-1: not known, the body is read until read() gives b""), read(count)
    -> bytes (b"" at the end), and may give body_descriptor() -> int, a descriptor positioned at
    the body's first byte that the component reads in place of read() (-1, the default: none).
    `statuses` maps a page object name to the failing status its getter answers (0, the
    default, hands the object out)."""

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

        def body_descriptor(_, descriptor):
            try:
                found = int(self.body_descriptor())
            except Exception:
                return 0
            if found < 0:
                return 0
            descriptor[0] = found
            return 1

        self._callbacks = (native.ServerVariable(server_variable), native.TotalBytes(total_bytes),
                           native.BinaryRead(binary_read))
        self._descriptor_callback = native.BodyDescriptor(body_descriptor)
        status = (ctypes.c_int32 * 5)(*(int(statuses.get(n, 0)) for n in PAGE_OBJECTS))
        self._struct = native.BodyPageContextStruct(
            native.PageContextStruct(None, *self._callbacks, status), self._descriptor_callback)

    def _as_parameter_context(self):
        return self._struct

    def server_variable(self, name):
        raise NotImplementedError

    def total_bytes(self):
        raise NotImplementedError

    def read(self, count):
        raise NotImplementedError

    def body_descriptor(self):
        return -1


# What total_bytes answers for a body of unknown length.
UNKNOWN_LENGTH = -1


def _content_length(value):
    """CONTENT_LENGTH as a count, or None when it is missing or no count."""
    try:
        length = int(value)
    except (TypeError, ValueError):
        return None
    return length if length >= 0 else None


def _unbuffered_descriptor(stream):
    """The descriptor of `stream` when reading it directly gives what the stream would give
    next: an unbuffered stream (io.RawIOBase: a FileIO, a socket's makefile("rb", buffering=0)),
    or a buffered file whose buffer holds nothing (its position is the descriptor's). A buffered
    pipe or socket may hold bytes of the body already (wsgiref reads the headers through the same
    buffer): -1."""
    try:
        descriptor = stream.fileno()
    except Exception:
        return -1
    if not isinstance(descriptor, int) or descriptor < 0:
        return -1
    try:
        if not os.get_blocking(descriptor):  # the component's reads wait for the bytes
            return -1
    except OSError:
        return -1
    if isinstance(stream, io.RawIOBase):
        return descriptor
    try:
        if isinstance(stream, io.BufferedReader) and stream.seekable() and \
                stream.tell() == os.lseek(descriptor, 0, os.SEEK_CUR):
            return descriptor
    except (OSError, ValueError):
        pass
    return -1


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
    """A body from a stream, read no further than its declared length; with `to_the_end` and
    no length declared, read until the stream ends."""

    def __init__(self, variables, stream, statuses, to_the_end=False):
        super().__init__(statuses)
        self._variables = variables
        self._stream = stream
        length = _content_length(variables.get("CONTENT_LENGTH"))
        if length is None:
            length = UNKNOWN_LENGTH if to_the_end and stream is not None else 0
        self._left = length
        self._total = length
        self._descriptor = -1

    def server_variable(self, name):
        return self._variables.get(name)

    def total_bytes(self):
        return self._total

    def read(self, count):
        if self._stream is None or self._left == 0:
            return b""
        if self._left > 0:
            count = min(count, self._left)
        chunk = self._stream.read(count) or b""
        if self._left > 0:
            self._left -= len(chunk)
        return chunk

    def body_descriptor(self):
        # A body of unknown length may come framed (chunked) on the connection itself.
        return self._descriptor if self._total > 0 else -1


class CgiContext(_StreamContext):
    """The CGI request of this process: os.environ and standard input, CONTENT_LENGTH bytes.
    Without `stdin`, the body is read from descriptor 0 itself (the page must not have read
    from sys.stdin); a given `stdin` is read by its descriptor where that is safe (see
    _unbuffered_descriptor), else through its read()."""

    def __init__(self, environ=None, stdin=None, statuses=None):
        super().__init__(os.environ if environ is None else environ,
                         sys.stdin.buffer if stdin is None else stdin, statuses)
        if stdin is None:
            try:
                self._descriptor = sys.stdin.fileno()
            except (AttributeError, OSError, ValueError):
                self._descriptor = -1
        else:
            self._descriptor = _unbuffered_descriptor(stdin)


class WsgiContext(_StreamContext):
    """A WSGI request: the environ's CGI variables and wsgi.input, CONTENT_LENGTH bytes; a body
    marked wsgi.input_terminated without a length (chunked) is read to its end. wsgi.input is
    read by its descriptor where that is safe (see _unbuffered_descriptor), else through its
    read()."""

    def __init__(self, environ, statuses=None):
        stream = environ.get("wsgi.input")
        super().__init__(environ, stream, statuses,
                         to_the_end=bool(environ.get("wsgi.input_terminated")))
        self._descriptor = _unbuffered_descriptor(stream) if stream is not None else -1

    def server_variable(self, name):
        value = self._variables.get(name)
        return value if isinstance(value, (str, bytes)) else None


class AsgiContext(_StreamContext):
    """An ASGI request (scope type "http") as a page context. Made with

        ctx = await letterdove.AsgiContext.receive(scope, receive)

    which takes the body from the receive channel into an unnamed spool file (written in a
    worker thread, so the event loop keeps serving), then serves it as WsgiContext does. The
    component's calls block: run them in a worker thread too, never on the loop:

        await asyncio.to_thread(ld.OnStartPage, ctx)

    `environ` holds the request as CGI variables (REQUEST_METHOD, CONTENT_TYPE, CONTENT_LENGTH,
    QUERY_STRING, HTTP_*) with wsgi.input the spool, for code written for WSGI environs."""

    def __init__(self, environ, statuses=None):
        super().__init__(environ, environ.get("wsgi.input"), statuses)
        self.environ = environ

    def server_variable(self, name):
        value = self._variables.get(name)
        return value if isinstance(value, (str, bytes)) else None

    @classmethod
    async def receive(cls, scope, receive, max_bytes=None, folder=None, statuses=None):
        """Takes the request body from `receive`. A body whose CONTENT_LENGTH is above
        `max_bytes` is not read at all (the component, given that limit as MaxRequestBytes,
        answers UploadStatus 3); one without a length stops being read past the limit. The
        spool lies in `folder`, else $LETTERDOVE_DIR, else the temporary folder, and goes when
        the context does."""
        if scope.get("type") != "http":
            raise ValueError("an ASGI context needs an http scope, not %r" % scope.get("type"))
        environ = _environ_of(scope)
        declared = environ.get("CONTENT_LENGTH", "")
        declared = int(declared) if declared.isdigit() else None
        spool = tempfile.TemporaryFile(dir=folder or os.environ.get("LETTERDOVE_DIR") or None)
        taken = 0
        try:
            if declared is None or max_bytes is None or declared <= max_bytes:
                limit = declared if declared is not None else max_bytes
                more = True
                while more:
                    message = await receive()
                    if message["type"] == "http.disconnect":
                        break
                    more = message.get("more_body", False)
                    chunk = message.get("body", b"")
                    if limit is not None and taken + len(chunk) > limit:
                        # Past the limit nothing more is kept; the length tells the component.
                        chunk = chunk[:limit - taken + (1 if declared is None else 0)]
                        more = False
                    if chunk:
                        await asyncio.to_thread(spool.write, chunk)
                        taken += len(chunk)
                await asyncio.to_thread(spool.seek, 0)
        except BaseException:
            spool.close()
            raise
        if declared is None:
            environ["CONTENT_LENGTH"] = str(taken)
        environ["wsgi.input"] = spool
        return cls(environ, statuses)


def _environ_of(scope):
    """The CGI variables of an ASGI http scope."""
    headers = {}
    for name, value in scope.get("headers", []):
        key = "HTTP_" + name.decode("latin-1").upper().replace("-", "_")
        text = value.decode("latin-1")
        headers[key] = headers[key] + "," + text if key in headers else text
    environ = {
        "REQUEST_METHOD": scope.get("method", "GET"),
        "SCRIPT_NAME": scope.get("root_path", ""),
        "PATH_INFO": scope.get("path", "/"),
        "QUERY_STRING": scope.get("query_string", b"").decode("latin-1"),
        "SERVER_PROTOCOL": "HTTP/" + scope.get("http_version", "1.1"),
        "wsgi.url_scheme": scope.get("scheme", "http"),
    }
    server = scope.get("server")
    if server:
        environ["SERVER_NAME"], environ["SERVER_PORT"] = str(server[0]), str(server[1])
    client = scope.get("client")
    if client:
        environ["REMOTE_ADDR"] = str(client[0])
    for cgi_name in ("CONTENT_TYPE", "CONTENT_LENGTH"):
        value = headers.pop("HTTP_" + cgi_name, None)
        if value is not None:
            environ[cgi_name] = value
    environ.update(headers)
    return environ
