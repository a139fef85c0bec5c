"""A server that reads the message slowly but steadily is never cut off; one that stops reading
fails the send after TimeOutSpan. Plain and over TLS, against the scripted peer."""

import os
import time

import pytest

from support.free_port import port_property
from support.scripted_tls_peer import ScriptedTlsPeer

# The shape of a 4 MB attachment at 45 KB/s with TimeOutSpan 5 (about two minutes a run), made
# shorter for the test run: a message larger than the socket's queues, and a reader that needs
# longer than TimeOutSpan to drain the part of the queue after which the system signals room.
# The environment sets the full size: 4000000, 46080, 5.
SIZE = int(os.environ.get("LETTERDOVE_SLOW_READER_BYTES", 4000000))
RATE = int(os.environ.get("LETTERDOVE_SLOW_READER_RATE", 512000))
SPAN = int(os.environ.get("LETTERDOVE_SLOW_READER_SPAN", 2))
# The reader's receive buffer; 0 leaves the system's default (as a real server has).
WINDOW = int(os.environ.get("LETTERDOVE_SLOW_READER_WINDOW", 0))



def until_data(security, cert, key):
    def run(c):
        if security == 2:
            c.starttls(cert, key)
        c.send("220 x\r\n")
        if security == 0:
            c.expect("HELO", "250 x\r\n")
        else:
            c.expect("EHLO", "250 x\r\n")
        c.expect("MAIL", "250 ok\r\n")
        c.expect("RCPT", "250 ok\r\n")
        c.expect("DATA", "354 go ahead\r\n")
    return run


def sender(letterdove, certs, peer, security, folder, span):
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    ld.Port = port_property(peer.port)
    ld.TimeOutSpan = span
    ld.Security = security
    ld.TlsCAFile = str(certs.ca)
    ld.ForwardAttachment = 1
    assert ld.AttachFile("big.bin", str(folder)) == 0
    return ld


def send(ld):
    return ld.SendMail("127.0.0.1", "r@example.test", "", "s@example.test", "", "Slow", "Text",
                       "", "")


@pytest.mark.parametrize("security", [0, 2], ids=["plain", "tls"])
def test_a_slow_steady_reader_takes_the_whole_message(letterdove, certs, tmp_path, security):
    (tmp_path / "big.bin").write_bytes(os.urandom(SIZE))
    cert, key = certs.cert("localhost"), certs.key("localhost")

    def slow(c):
        until_data(security, cert, key)(c)
        c.read_slowly(RATE, limit=600)
        c.send("250 queued\r\n")
        c.line()
    peer = ScriptedTlsPeer(slow, timeout=600, lifetime=900, receive_buffer=WINDOW or None)
    ld = sender(letterdove, certs, peer, security, tmp_path, SPAN)
    started = time.monotonic()
    rc = send(ld)
    took = time.monotonic() - started
    peer.finish()
    print("%d bytes at %d B/s, TimeOutSpan %d: %d after %.1f s" % (SIZE, RATE, SPAN, rc, took))
    assert rc == 0, (ld.ServerResponse, took)


@pytest.mark.parametrize("security", [0, 2], ids=["plain", "tls"])
def test_a_reader_that_stops_fails_after_the_time_span(letterdove, certs, tmp_path, security):
    (tmp_path / "big.bin").write_bytes(os.urandom(8 << 20))
    cert, key = certs.cert("localhost"), certs.key("localhost")

    def stops(c):
        until_data(security, cert, key)(c)
        c.read_slowly(RATE, limit=1)  # a second of reading, then nothing
        time.sleep(5)
    peer = ScriptedTlsPeer(stops, receive_buffer=16384, timeout=20)
    ld = sender(letterdove, certs, peer, security, tmp_path, 2)
    started = time.monotonic()
    rc = send(ld)
    took = time.monotonic() - started
    peer.finish()
    assert rc == 7
    assert 2.5 < took < 5.5, took
