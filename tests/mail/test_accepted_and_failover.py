"""What a send answers when the server misbehaves around an accepted message, and how it leaves
a host that is not ready for the next one, at every Security level, against the scripted peer:

- a message the server answered 250 is sent (0) whatever the connection does afterwards;
- a host that greets 421, answers EHLO 421 or fails the TLS handshake is left for the next
  host of RemoteHost, and the log names it;
- the certificate name is checked against subjectAltName only, and TLS 1.2 without forward
  secrecy is refused.
"""

import shutil
import socket
import subprocess
import time

import pytest

from support.free_port import port_property
from support.scripted_tls_peer import ScriptedTlsPeer

SENDER = "sender@letterdove.test"
RECIPIENT = "rcpt@letterdove.test"
RUNS = 100



@pytest.fixture
def log_folder(tmp_path, monkeypatch):
    monkeypatch.setenv("LETTERDOVE_DIR", str(tmp_path))
    return tmp_path


def sender(letterdove, certs, port, security, **properties):
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    ld.Port = port_property(port)
    ld.TimeOutSpan = 2
    ld.GenerateLog = 2
    ld.Security = security
    ld.TlsCAFile = str(certs.ca)
    for name, value in properties.items():
        setattr(ld, name, value)
    return ld


def send(ld, host="127.0.0.1"):
    return ld.SendMail(host, RECIPIENT, "Rcpt", SENDER, "Sender", "Subject", "Text\r\n", "", "")


def opening(security, cert, key, greeting="220 x\r\n", ehlo="250-x\r\n250 STARTTLS\r\n"):
    """The server's side up to the envelope at a Security level: greeting, HELO or EHLO, TLS."""
    def run(c):
        if security == 2:
            c.starttls(cert, key)
        c.send(greeting)
        if security == 0:
            c.expect("HELO", "250 x\r\n")
            return
        c.expect("EHLO", ehlo)
        if security == 1:
            c.expect("STARTTLS", "220 go ahead\r\n")
            c.starttls(cert, key)
            c.expect("EHLO", "250 x\r\n")
    return run


def accepting_then(security, cert, key, ending):
    def script(c):
        opening(security, cert, key)(c)
        c.expect("MAIL", "250 ok\r\n")
        c.expect("RCPT", "250 ok\r\n")
        c.expect("DATA", "354 go ahead\r\n")
        c.data()
        ending(c)
    return script


def queued_then_reset(c):
    c.send("250 2.0.0 queued\r\n")
    c.reset()


def queued_then_close(c):
    c.send("250 2.0.0 queued\r\n")
    c.sock.close()


def queued_then_silent(c):
    c.send("250 2.0.0 queued\r\n")
    c.line()  # QUIT, never answered


ENDINGS = {"reset": queued_then_reset, "close": queued_then_close,
           "no reply to QUIT": queued_then_silent}


@pytest.mark.parametrize("security", [0, 1, 2])
def test_an_accepted_message_is_sent_whatever_the_connection_does_next(
        letterdove, certs, log_folder, security):
    cert, key = certs.cert("localhost"), certs.key("localhost")
    outcomes = {}
    for name, ending in ENDINGS.items():
        results = []
        for _ in range(RUNS):
            peer = ScriptedTlsPeer(accepting_then(security, cert, key, ending), timeout=5)
            ld = sender(letterdove, certs, peer.port, security)
            results.append(send(ld))
            peer.finish()
            assert peer.error is None, peer.error
        outcomes[name] = results.count(0)
    print("Security %d: sent in %r of %d runs each" % (security, outcomes, RUNS))
    assert outcomes == {name: RUNS for name in ENDINGS}


def test_a_late_answer_to_the_data_is_7_and_may_have_been_delivered(letterdove, certs,
                                                                    log_folder):
    def late(c):
        time.sleep(3)
        c.send("250 2.0.0 queued\r\n")
    peer = ScriptedTlsPeer(accepting_then(1, certs.cert("localhost"), certs.key("localhost"),
                                          late), timeout=6)
    ld = sender(letterdove, certs, peer.port, 1, TimeOutSpan=1)
    assert send(ld) == 7
    peer.finish()
    log = (log_folder / "ZentrovaleMail.Log").read_text(errors="replace")
    assert "the message may have been delivered" in log, log


def peers_on_one_port(first_script, second_script):
    """A peer on 127.0.0.1 and one on ::1 with the same port number, as one RemoteHost list
    with one Port reaches them."""
    for _ in range(20):
        first = ScriptedTlsPeer(first_script, timeout=4)
        try:
            second = ScriptedTlsPeer(second_script, family=socket.AF_INET6, port=first.port,
                                     timeout=4)
            return first, second
        except OSError as error:
            first.listener.close()
            if error.errno not in (98,):  # EADDRINUSE: try another port
                pytest.skip("no IPv6 loopback: %s" % error)
    pytest.skip("no port free on both loopbacks")


@pytest.mark.parametrize("security", [1, 2])
@pytest.mark.parametrize("first_host", ["greets 421", "answers EHLO 421", "fails TLS"])
def test_a_host_that_is_not_ready_is_left_for_the_next(letterdove, certs, log_folder, security,
                                                      first_host):
    good = (certs.cert("localhost"), certs.key("localhost"))
    wrong = (certs.cert("other_name"), certs.key("other_name"))
    first_script = {
        "greets 421": opening(security, *good, greeting="421 4.3.2 busy\r\n"),
        "answers EHLO 421": opening(security, *good, ehlo="421 4.7.0 later\r\n"),
        "fails TLS": opening(security, *wrong),
    }[first_host]
    first, second = peers_on_one_port(
        first_script, accepting_then(security, *good, lambda c: c.send("250 queued\r\n")))
    ld = sender(letterdove, certs, first.port, security)
    assert send(ld, "127.0.0.1,[::1]") == 0, (ld.ServerResponse, ld.TlsStatus)
    first.finish()
    assert b"\r\n.\r\n" in second.finish()
    assert "verified ::1" in ld.TlsStatus
    log = (log_folder / "ZentrovaleMail.Log").read_text(errors="replace")
    left = [line for line in log.splitlines() if "Host left: 127.0.0.1" in line]
    print(left)
    assert len(left) == 1, log


@pytest.mark.parametrize("leaf,host,want", [
    ("cn_only", "localhost", 16),   # the CN does not stand in for a DNS name
    ("ip_only", "localhost", 16),
    ("ip_only", "127.0.0.1", 0),    # an IP literal it lists is verified
    ("other_name", "localhost", 16),  # a name it does not hold, the host given by name
    ("localhost", "localhost", 0),
])
def test_the_certificate_name_comes_from_subject_alt_name_only(letterdove, certs, log_folder,
                                                               leaf, host, want):
    cert, key = certs.cert(leaf), certs.key(leaf)
    peer = ScriptedTlsPeer(accepting_then(2, cert, key, lambda c: c.send("250 queued\r\n")),
                           timeout=4)
    ld = sender(letterdove, certs, peer.port, 2)
    assert send(ld, host) == want, ld.TlsStatus
    peer.finish()


def test_tls_12_without_forward_secrecy_is_refused(letterdove, certs, log_folder, tmp_path):
    if shutil.which("openssl") is None:
        pytest.skip("openssl is missing")
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    server = subprocess.Popen(
        ["openssl", "s_server", "-accept", "127.0.0.1:%d" % port, "-cert", str(certs.cert("rsa")),
         "-key", str(certs.key("rsa")), "-cipher", "AES128-SHA", "-tls1_2", "-quiet"],
        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        ld = sender(letterdove, certs, port, 2)
        assert send(ld) == 16
        assert "handshake" in ld.TlsStatus, ld.TlsStatus
    finally:
        server.kill()
        server.wait()
