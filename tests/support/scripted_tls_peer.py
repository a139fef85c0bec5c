"""A scripted SMTP server for what real servers will not do, with TLS: it listens on 127.0.0.1
(or ::1), accepts one client on a thread of its own and runs a script, a function that talks
through a Conversation (send bytes, read a line, start TLS as the server, read the data).
Everything the client sent is recorded, before and inside TLS, as `received`. Every wait is
bounded: a script step gives up after `timeout` seconds, the peer after `lifetime`.
"""

import socket
import ssl
import struct
import threading
import time


class PeerClosed(Exception):
    """The client closed the connection (or a wait timed out)."""


class Conversation:
    def __init__(self, sock, record, timeout):
        self.sock = sock
        self.record = record
        self.buffer = b""
        self.sock.settimeout(timeout)

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode())

    def _more(self):
        try:
            chunk = self.sock.recv(65536)
        except (OSError, ssl.SSLError) as error:
            raise PeerClosed(str(error))
        if not chunk:
            raise PeerClosed("closed")
        self.record(chunk)
        self.buffer += chunk

    def line(self):
        """The client's next line, CR LF included."""
        while b"\r\n" not in self.buffer:
            self._more()
        line, _, self.buffer = self.buffer.partition(b"\r\n")
        return line + b"\r\n"

    def expect(self, prefix, reply):
        """Reads a line, which must begin with `prefix` (any letter case), and answers `reply`."""
        line = self.line()
        if not line.upper().startswith(prefix.upper().encode()):
            self.send("500 unexpected\r\n")
            raise PeerClosed("expected %s, got %r" % (prefix, line))
        self.send(reply)
        return line

    def data(self):
        """Reads up to and including the end-of-data marker; answers nothing."""
        while b"\r\n.\r\n" not in self.buffer:
            self._more()
        body, _, self.buffer = self.buffer.partition(b"\r\n.\r\n")
        return body

    def starttls(self, cert, key):
        """The server's side of the TLS handshake on this connection."""
        assert not self.buffer, "bytes before the handshake: %r" % self.buffer
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.sock = context.wrap_socket(self.sock, server_side=True)

    def read_slowly(self, rate, until=b"\r\n.\r\n", limit=60):
        """Reads about `rate` bytes a second until `until` has arrived; answers nothing."""
        self.sock.settimeout(self.sock.gettimeout())
        end = time.monotonic() + limit
        while until not in self.buffer[-len(until) - 65536:] and time.monotonic() < end:
            chunk = self.sock.recv(max(1, rate // 20))
            if not chunk:
                raise PeerClosed("closed")
            self.record(chunk)
            self.buffer += chunk
            time.sleep(0.05)
        self.buffer = b""

    def reset(self):
        """Closes the connection with a reset (RST) instead of the orderly FIN."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()

    def wait_for_close(self, seconds=5):
        """Reads (and records) until the client closes or `seconds` pass."""
        if self.sock.fileno() < 0:
            return
        end = time.monotonic() + seconds
        self.sock.settimeout(0.2)
        while time.monotonic() < end:
            try:
                self._more()
            except PeerClosed as closed:
                if "timed out" not in str(closed):
                    return


class ScriptedTlsPeer:
    # `receive_buffer`: a small SO_RCVBUF makes a slow reader's window small, so that the
    # client's bytes wait in its own send queue.
    def __init__(self, script, family=socket.AF_INET, timeout=10, lifetime=30,
                 receive_buffer=None, port=0):
        self.script = script
        self.timeout = timeout
        self.lifetime = lifetime
        self.listener = socket.socket(family, socket.SOCK_STREAM)
        if receive_buffer:
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.listener.bind(("::1" if family == socket.AF_INET6 else "127.0.0.1", port))
        self.listener.listen(1)
        self.listener.settimeout(lifetime)
        self.port = self.listener.getsockname()[1]
        self.chunks = []
        self.error = None
        self.accepted = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            sock, _ = self.listener.accept()
        except OSError:
            return
        self.accepted.set()
        # Replies go out at once, not held back for the client's delayed acknowledgement.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conversation = Conversation(sock, self.chunks.append, self.timeout)
        try:
            self.script(conversation)
            conversation.wait_for_close()
        except (PeerClosed, ssl.SSLError, ConnectionError):
            pass  # the client ended the conversation (a refused handshake included)
        except Exception as error:  # shown by finish(), so a broken script fails its test
            self.error = error
        finally:
            try:
                conversation.sock.close()
            except OSError:
                pass

    def finish(self):
        """Waits for the script to end; answers every byte the client sent."""
        self.thread.join(self.lifetime)
        self.listener.close()
        return b"".join(self.chunks)

    @property
    def received(self):
        return b"".join(self.chunks)
