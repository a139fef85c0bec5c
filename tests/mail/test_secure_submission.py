"""SendMail with Security, TlsVerify, TlsCAFile, UserName, Password and AuthMethod: against
aiosmtpd requiring STARTTLS and AUTH, aiosmtpd on implicit TLS, and a scripted peer for what real
servers will not do (STARTTLS missing, a reply injected before the handshake, AUTH missing,
SIZE exceeded, stalls and garbage, a server on ::1). Certificates come from
support/test_certificates.py; nothing is trusted system-wide."""

import base64
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import uuid
from pathlib import Path

import pytest

from support.free_port import port_property
from support.mail_store_server import MailStoreServer, aiosmtpd_missing
from support.running_servers import started
from support.scripted_tls_peer import ScriptedTlsPeer
from support.test_certificates import TestCertificates, openssl_missing
from support.test_credentials import TEST_PASSWORD, TEST_USER

TLS_STORE = Path(__file__).resolve().parents[1] / "support" / "tls_mail_store.py"
SENDER = "sender@letterdove.test"
RECIPIENT = "rcpt@letterdove.test"


@pytest.fixture(scope="session")
def certificates(tmp_path_factory):
    reason = openssl_missing()
    if reason:
        pytest.skip(reason)
    return TestCertificates(tmp_path_factory.mktemp("certificates"))


@pytest.fixture(scope="session")
def password_file():
    """The password in a file of its own outside build/, whose every file the test command
    searches for it afterwards; removed at the end."""
    folder = Path(tempfile.mkdtemp(prefix="letterdove-secret-"))
    path = folder / "password"
    path.write_text(TEST_PASSWORD)
    path.chmod(0o600)
    yield path
    shutil.rmtree(folder)


def _tls_store(tmp_path_factory, certificates, password_file, name, *options):
    reason = aiosmtpd_missing()
    if reason:
        pytest.skip(reason)
    arguments = ["--cert", str(certificates.cert("localhost")),
                 "--key", str(certificates.key("localhost")),
                 "--user", TEST_USER, "--password-file", str(password_file), *options]
    return started(MailStoreServer(tmp_path_factory.mktemp(name), script=TLS_STORE,
                                   arguments=arguments))


@pytest.fixture(scope="session")
def tls_stores(tmp_path_factory, certificates, password_file):
    """aiosmtpd: STARTTLS and AUTH required; implicit TLS; implicit TLS offering one mechanism."""
    stores = {
        "starttls": _tls_store(tmp_path_factory, certificates, password_file, "starttls",
                               "--starttls"),
        "implicit": _tls_store(tmp_path_factory, certificates, password_file, "implicit",
                               "--implicit"),
    }
    for mechanism in ("PLAIN", "LOGIN", "XOAUTH2"):
        stores[mechanism] = _tls_store(tmp_path_factory, certificates, password_file,
                                       "only-" + mechanism, "--implicit",
                                       "--mechanisms", mechanism)
    yield stores
    for store in stores.values():
        store.stop()


@pytest.fixture
def log_folder(tmp_path, monkeypatch):
    """The session log goes into the test's own folder (under build/, searched afterwards)."""
    monkeypatch.setenv("LETTERDOVE_DIR", str(tmp_path))
    return tmp_path


def new_sender(letterdove, port, **properties):
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    ld.Port = port_property(port)
    ld.TimeOutSpan = 5
    ld.GenerateLog = 2
    for name, value in properties.items():
        setattr(ld, name, value)
    return ld


def send(ld, host="127.0.0.1", subject=None):
    subject = subject or "Secure " + uuid.uuid4().hex
    rc = ld.SendMail(host, RECIPIENT, "Rcpt", SENDER, "Sender", subject, "Text\r\n", "", "")
    return rc, subject


def no_secret_in(text):
    blob = text if isinstance(text, bytes) else text.encode("utf-8", "surrogateescape")
    secret = TEST_PASSWORD.encode()
    forms = [secret, base64.b64encode(secret),
             base64.b64encode(b"\0" + TEST_USER.encode() + b"\0" + secret)]
    return not any(form in blob for form in forms)


# ---------------------------------------------------------------------------------------------
# Real peers: aiosmtpd with STARTTLS and AUTH required, and on implicit TLS.

REAL_CASES = [
    # id, store, properties, result, TlsStatus begins with / holds
    ("starttls-verified-by-ca-file", "starttls",
     dict(Security=1, UserName=TEST_USER, Password=TEST_PASSWORD), 0, "verified 127.0.0.1"),
    ("implicit-verified-by-name", "implicit",
     dict(Security=2, UserName=TEST_USER, Password=TEST_PASSWORD, host="localhost"), 0,
     "verified localhost"),
    ("plain-only", "PLAIN", dict(Security=2, UserName=TEST_USER, Password=TEST_PASSWORD), 0,
     "verified"),
    ("login-only", "LOGIN", dict(Security=2, UserName=TEST_USER, Password=TEST_PASSWORD), 0,
     "verified"),
    ("xoauth2-only", "XOAUTH2",
     dict(Security=2, UserName=TEST_USER, Password=TEST_PASSWORD, AuthMethod="XOAUTH2"), 0,
     "verified"),
    ("xoauth2-not-chosen-unless-asked", "XOAUTH2",
     dict(Security=2, UserName=TEST_USER, Password=TEST_PASSWORD), 17, "verified"),
    ("login-forced-but-not-offered", "PLAIN",
     dict(Security=2, UserName=TEST_USER, Password=TEST_PASSWORD, AuthMethod="LOGIN"), 17,
     "verified"),
    ("wrong-password", "starttls",
     dict(Security=1, UserName=TEST_USER, Password="not-" + TEST_PASSWORD), 17, "verified"),
    ("wrong-token", "XOAUTH2",
     dict(Security=2, UserName=TEST_USER, Password="bad-token", AuthMethod="XOAUTH2"), 17,
     "verified"),
    ("unknown-authority", "starttls",
     dict(Security=1, UserName=TEST_USER, Password=TEST_PASSWORD, TlsCAFile=""), 16,
     "the server's certificate was not accepted"),
    ("no-auth-without-username", "starttls", dict(Security=1), 5, "verified"),
    ("username-without-tls", "starttls",
     dict(Security=0, UserName=TEST_USER, Password=TEST_PASSWORD), 17, ""),
    ("security-0-plain-helo-refused", "starttls", dict(), 4, ""),
]


# What LastError says for each case above that failed, by case id: the step, the cause and the
# setting that mends it ("127.0.0.1:PORT: " stands before each but the first).
LAST_ERRORS = {
    "xoauth2-not-chosen-unless-asked": "AUTH: no mechanism in common with the server — set "
                                       "AuthMethod to one the server offers, or leave it empty",
    "login-forced-but-not-offered": "AUTH: no mechanism in common with the server — set "
                                    "AuthMethod to one the server offers, or leave it empty",
    "wrong-password": "AUTH: the server refused the credentials: 535 5.7.8 Authentication "
                      "credentials invalid — check UserName and Password",
    "wrong-token": "AUTH: the server refused the credentials: 535 5.7.8 token refused — "
                   "check UserName and Password",
    "unknown-authority": "TLS handshake: certificate verify failed (unable to get local issuer "
                         "certificate) — set TlsCAFile to the relay's authority",
    "no-auth-without-username": "the server refused MAIL FROM: 530 5.7.0 Authentication "
                                "required — set UserName and Password",
    "username-without-tls": "AUTH: credentials are sent only inside TLS, and Security asks for "
                            "none — set Security 1 (STARTTLS) or 2 (TLS at once)",
    "security-0-plain-helo-refused": "the server refused HELO: 530 Must issue a STARTTLS "
                                     "command first — set Security 1 (STARTTLS), and "
                                     "UserName and Password for a login",
    "wrong-name": "TLS handshake: certificate verify failed (IP address mismatch) — use the name "
                  "the certificate holds as RemoteHost",
    "expired": "TLS handshake: certificate verify failed (certificate has expired) — the "
               "server's certificate must be renewed",
    "self-signed": "TLS handshake: certificate verify failed (self-signed certificate) — set "
                   "TlsCAFile to the relay's authority",
    "starttls-not-offered": "the server does not offer STARTTLS, which Security 1 needs — set "
                            "Security 2 for a server that speaks TLS at once (port 465), or "
                            "ask the relay's owner for STARTTLS",
    "starttls-refused": "the server refused STARTTLS: 454 4.7.0 TLS not available",
    "reply-injected-after-220": "TLS handshake: the server sent more than its reply to STARTTLS "
                                "before the handshake",
    "auth-not-offered": "AUTH: the server offers no AUTH — leave UserName empty for a server "
                        "that needs no login",
    "no-common-mechanism": "AUTH: no mechanism in common with the server — set AuthMethod to "
                           "one the server offers, or leave it empty",
    "size-exceeded": re.compile(r"the message is too large: .+ bytes, the server takes \d+"),
    "handshake-stalls": "TLS handshake: did not finish within 2 s (TimeOutSpan)",
    "garbage-during-handshake": "TLS handshake: unexpected message",
    "close-mid-handshake": "TLS handshake: the server closed the connection",
    "auth-continuation-never-ends": "AUTH: the server refused the credentials: 334 "
                                    "VXNlcm5hbWU6 — check UserName and Password",
    "reply-of-10-MB": "the reply to the greeting is longer than 64 KiB",
    "ehlo-of-100000-lines": "the reply to EHLO is longer than 64 KiB",
}


def check_last_error(name, ld, port):
    """LastError is empty after a success, and the case's text after a failure."""
    want = LAST_ERRORS.get(name, "")
    pattern = want.pattern if isinstance(want, re.Pattern) else re.escape(want)
    if want and name != "username-without-tls":
        pattern = re.escape("127.0.0.1:%d: " % port) + pattern
    assert re.fullmatch(pattern, ld.LastError), (name, ld.LastError)


@pytest.mark.parametrize("case", REAL_CASES, ids=[c[0] for c in REAL_CASES])
def test_against_aiosmtpd(letterdove, tls_stores, certificates, log_folder, case):
    name, store_name, properties, want, status = case
    store = tls_stores[store_name]
    properties = dict(properties)
    host = properties.pop("host", "127.0.0.1")
    properties.setdefault("TlsCAFile", str(certificates.ca))
    ld = new_sender(letterdove, store.port, **properties)

    started_at = time.monotonic()
    rc, subject = send(ld, host)

    assert rc == want, (name, ld.ServerResponse, ld.TlsStatus)
    assert time.monotonic() - started_at < 6
    if host == "127.0.0.1":
        check_last_error(name, ld, store.port)
    assert status in ld.TlsStatus, ld.TlsStatus
    if status.startswith("verified"):
        assert ld.TlsStatus.startswith("TLSv1.3 TLS_"), ld.TlsStatus
    arrived = store.wait_for(lambda m: m.subject == subject, timeout=3 if want == 0 else 0.3)
    assert (arrived is not None) == (want == 0)
    log = (log_folder / "ZentrovaleMail.Log").read_bytes()
    assert no_secret_in(log) and no_secret_in(ld.ServerResponse) and no_secret_in(ld.TlsStatus)
    if "UserName" in properties and (want == 0 or "wrong" in name):
        assert re.search(rb"Sending AUTH (PLAIN|LOGIN|XOAUTH2) <hidden>\.", log), log


def test_username_without_tls_sends_nothing(letterdove, log_folder):
    peer = ScriptedTlsPeer(lambda c: c.send("220 scripted\r\n"), timeout=2)
    ld = new_sender(letterdove, peer.port, UserName=TEST_USER, Password=TEST_PASSWORD)
    assert send(ld)[0] == 17
    assert not peer.accepted.wait(0.5), "a connection was made although nothing may be sent"
    assert b"credentials are sent only inside TLS" in (log_folder / "ZentrovaleMail.Log").read_bytes()


# ---------------------------------------------------------------------------------------------
# The scripted peer.

EHLO_TLS = "250-scripted.test\r\n250-STARTTLS\r\n250 8BITMIME\r\n"
EHLO_INSIDE = "250-scripted.test\r\n250-AUTH PLAIN LOGIN\r\n250-SIZE 10000000\r\n250 SMTPUTF8\r\n"


def accept_rest(c, ehlo=EHLO_INSIDE, auth=True):
    c.expect("EHLO", ehlo)
    if auth:
        c.expect("AUTH", "235 2.7.0 ok\r\n")
    c.expect("MAIL FROM:", "250 ok\r\n")
    c.expect("RCPT TO:", "250 ok\r\n")
    c.expect("DATA", "354 go\r\n")
    c.data()
    c.send("250 queued\r\n")
    c.line()  # QUIT


def starttls_then(cert, after, ehlo=EHLO_TLS, answer="220 go ahead\r\n"):
    def script(c):
        c.send("220 scripted.test ESMTP\r\n")
        c.expect("EHLO", ehlo)
        c.expect("STARTTLS", answer)
        c.starttls(*cert)
        after(c)
    return script


def closes(c):
    pass


def garbage(c):
    c.send(b"\x16\x03\x01\x00\x05hello" + bytes(range(256)) * 4)
    c.wait_for_close(3)


def auth_never_ends(c):
    c.expect("EHLO", EHLO_INSIDE)
    c.line()
    for _ in range(40):
        c.send("334 VXNlcm5hbWU6\r\n")
        c.line()


def size_exceeded(c):
    c.expect("EHLO", "250-scripted.test\r\n250-AUTH PLAIN\r\n250 SIZE 200\r\n")
    c.expect("AUTH", "235 ok\r\n")
    c.line()


def huge_reply(c):
    c.send("250-" + "x" * 1000 + "\r\n")
    for _ in range(10000):
        c.send("250-" + "y" * 996 + "\r\n")


def many_ehlo_lines(c):
    c.expect("EHLO", "".join("250-LINE%d\r\n" % i for i in range(100000)) + "250 END\r\n")


def raw_garbage(c):
    """Answers the client's first TLS bytes with bytes that are no TLS."""
    c.sock.recv(4096)
    garbage(c)


def raw_close(c):
    """Closes after the client's first TLS bytes."""
    c.sock.recv(100)
    c.sock.close()


def handshake_stalls(c):
    c.send("220 x\r\n")
    c.expect("EHLO", EHLO_TLS)
    c.expect("STARTTLS", "220 go\r\n")
    c.wait_for_close(6)


AUTH = dict(UserName=TEST_USER, Password=TEST_PASSWORD)

# id, script (given the certificates' (cert, key) pairs by name), properties, result, what
# TlsStatus holds, seconds the call may take at most
SCRIPTED_CASES = [
    ("verified", lambda k: starttls_then(k["localhost"], accept_rest), dict(Security=1, **AUTH),
     0, "verified 127.0.0.1", 3),
    ("wrong-name", lambda k: starttls_then(k["other_name"], accept_rest),
     dict(Security=1, **AUTH), 16, "mismatch", 3),
    ("expired", lambda k: starttls_then(k["expired"], accept_rest), dict(Security=1, **AUTH),
     16, "expired", 3),
    ("self-signed", lambda k: starttls_then(k["self_signed"], accept_rest),
     dict(Security=1, **AUTH), 16, "self-signed", 3),
    ("verify-off-self-signed", lambda k: starttls_then(k["self_signed"], accept_rest),
     dict(Security=1, TlsVerify=0, **AUTH), 0, "not verified", 3),
    ("starttls-not-offered",
     lambda k: lambda c: (c.send("220 x\r\n"), c.expect("EHLO", "250-x\r\n250 AUTH PLAIN\r\n")),
     dict(Security=1, **AUTH), 15, "", 3),
    ("starttls-refused",
     lambda k: starttls_then(k["localhost"], closes, answer="454 4.7.0 TLS not available\r\n"),
     dict(Security=1, **AUTH), 15, "", 3),
    ("reply-injected-after-220",
     lambda k: starttls_then(k["localhost"], accept_rest,
                             answer="220 go ahead\r\n250 injected\r\n"),
     dict(Security=1, **AUTH), 16, "more than its reply", 3),
    ("auth-not-offered",
     lambda k: starttls_then(k["localhost"],
                             lambda c: c.expect("EHLO", "250-x\r\n250 SIZE 100000\r\n")),
     dict(Security=1, **AUTH), 17, "verified", 3),
    ("no-common-mechanism",
     lambda k: starttls_then(k["localhost"],
                             lambda c: c.expect("EHLO", "250-x\r\n250 AUTH CRAM-MD5 GSSAPI\r\n")),
     dict(Security=1, **AUTH), 17, "verified", 3),
    ("size-exceeded", lambda k: starttls_then(k["localhost"], size_exceeded),
     dict(Security=1, **AUTH), 18, "verified", 3),
    ("handshake-stalls", lambda k: handshake_stalls, dict(Security=1, TimeOutSpan=2, **AUTH), 16,
     "in time", 4),
    ("garbage-during-handshake", lambda k: raw_garbage, dict(Security=2, TimeOutSpan=2, **AUTH),
     16, "handshake failed", 4),
    ("close-mid-handshake", lambda k: raw_close, dict(Security=2, TimeOutSpan=2, **AUTH), 16,
     "closed the connection", 4),
    ("auth-continuation-never-ends", lambda k: starttls_then(k["localhost"], auth_never_ends),
     dict(Security=1, TimeOutSpan=2, AuthMethod="LOGIN", **AUTH), 17, "verified", 4),
    ("reply-of-10-MB", lambda k: huge_reply, dict(Security=1, TimeOutSpan=2, **AUTH), 3, "", 4),
    ("ehlo-of-100000-lines", lambda k: lambda c: (c.send("220 x\r\n"), many_ehlo_lines(c)),
     dict(Security=1, TimeOutSpan=2, **AUTH), 4, "", 4),
]


@pytest.mark.parametrize("case", SCRIPTED_CASES, ids=[c[0] for c in SCRIPTED_CASES])
def test_against_the_scripted_peer(letterdove, certificates, log_folder, case):
    name, make_script, properties, want, status, seconds = case
    pairs = {n: (certificates.cert(n), certificates.key(n))
             for n in ("localhost", "other_name", "expired", "self_signed")}
    peer = ScriptedTlsPeer(make_script(pairs), timeout=8)
    properties = dict(properties)
    properties.setdefault("TlsCAFile", str(certificates.ca))
    ld = new_sender(letterdove, peer.port, **properties)

    started_at = time.monotonic()
    rc, _ = send(ld)
    took = time.monotonic() - started_at

    received = peer.finish()
    assert peer.error is None, peer.error
    assert rc == want, (name, ld.ServerResponse[:200], ld.TlsStatus)
    assert took < seconds, took
    check_last_error(name, ld, peer.port)
    assert status in ld.TlsStatus, ld.TlsStatus
    # Nothing of the message, and no credential, after a failed check or handshake.
    if want in (15, 16):
        assert b"MAIL FROM" not in received and b"AUTH" not in received
    if want == 18:
        assert b"MAIL FROM" not in received and b"DATA" not in received
    log = (log_folder / "ZentrovaleMail.Log").read_bytes()
    assert no_secret_in(log) and no_secret_in(ld.ServerResponse) and no_secret_in(ld.TlsStatus)


def test_mail_from_carries_size_and_smtputf8_and_a_labels(letterdove, certificates, log_folder):
    leaf = (certificates.cert("localhost"), certificates.key("localhost"))
    peer = ScriptedTlsPeer(starttls_then(leaf, accept_rest))
    ld = new_sender(letterdove, peer.port, Security=1, TlsCAFile=str(certificates.ca),
                    UserName=TEST_USER, Password=TEST_PASSWORD)
    rc = ld.SendMail("127.0.0.1", "j\u00f6rg@b\u00fccher.example", "", SENDER, "", "S", "T",
                     "", "")
    received = peer.finish()
    assert rc == 0, ld.ServerResponse
    mail_from = [l for l in received.split(b"\r\n") if l.startswith(b"MAIL FROM:")][0]
    size = int(mail_from.split(b"SIZE=")[1].split()[0])
    data = received.split(b"DATA\r\n")[1].split(b"\r\n.\r\n")[0]
    assert size >= len(data), (size, len(data))
    assert mail_from.endswith(b" SMTPUTF8")
    assert b"RCPT TO:<j\xc3\xb6rg@xn--bcher-kva.example>" in received


# Every address counts, not only the last recipient: the sender, the first of several.
@pytest.mark.parametrize("recipients,sender", [
    ("j\u00f6rg@example.test", SENDER),
    ("j\u00f6rg@example.test, ann@example.test", SENDER),
    ("ann@example.test", "s\u00e9nder@letterdove.test"),
], ids=["the only recipient", "the first of two", "the sender"])
def test_a_non_ascii_local_part_needs_smtputf8(letterdove, certificates, log_folder, recipients,
                                               sender):
    leaf = (certificates.cert("localhost"), certificates.key("localhost"))
    peer = ScriptedTlsPeer(starttls_then(
        leaf, lambda c: (c.expect("EHLO", "250-x\r\n250 AUTH PLAIN\r\n"),
                         c.expect("AUTH", "235 ok\r\n"))))
    ld = new_sender(letterdove, peer.port, Security=1, TlsCAFile=str(certificates.ca),
                    UserName=TEST_USER, Password=TEST_PASSWORD)
    rc = ld.SendMail("127.0.0.1", recipients, "", sender, "", "S", "T", "", "")
    received = peer.finish()
    assert rc == 14
    assert b"MAIL FROM" not in received


def test_every_recipient_refused_sends_no_data(letterdove, log_folder):
    def script(c):
        c.send("220 x\r\n")
        c.expect("HELO", "250 x\r\n")
        c.expect("MAIL FROM:", "250 ok\r\n")
        c.expect("RCPT TO:", "550 no such user\r\n")
        c.expect("RCPT TO:", "550 no such user\r\n")
    peer = ScriptedTlsPeer(script)
    ld = new_sender(letterdove, peer.port, CC="cc@letterdove.test", HeloName="web1.example.test")
    rc, _ = send(ld)
    received = peer.finish()
    assert rc == 6
    assert received.startswith(b"HELO web1.example.test\r\n")
    assert b"DATA" not in received
    log = (log_folder / "ZentrovaleMail.Log").read_bytes()
    assert b"Recipient refused: cc@letterdove.test" in log
    assert b"Every recipient was refused" in log


def test_a_server_on_ipv6_loopback(letterdove, certificates, log_folder):
    leaf = (certificates.cert("localhost"), certificates.key("localhost"))
    try:
        peer = ScriptedTlsPeer(starttls_then(leaf, accept_rest), family=socket.AF_INET6)
    except OSError:
        pytest.skip("no IPv6 loopback here")
    ld = new_sender(letterdove, peer.port, Security=1, TlsCAFile=str(certificates.ca),
                    UserName=TEST_USER, Password=TEST_PASSWORD)
    rc, _ = send(ld, host="[::1]")
    received = peer.finish()
    assert rc == 0, (ld.ServerResponse, ld.TlsStatus)
    assert ld.TlsStatus.endswith("verified ::1")
    assert b"EHLO [IPv6:::1]" in received or b"EHLO " in received


def _cli():
    library = Path(os.environ.get("LETTERDOVE_LIBRARY",
                                  Path(__file__).resolve().parents[2] / "build/release/x.so"))
    tool = library.parent / "examples" / "letterdove"
    if not tool.exists():
        pytest.fail("no command-line tool at %s" % tool)
    return tool


def test_the_command_line_tool_sends_through_starttls(tls_stores, certificates, password_file):
    store = tls_stores["starttls"]
    base = [str(_cli()), "send", "--host", "127.0.0.1", "--port", str(store.port),
            "--from", SENDER, "--to", RECIPIENT, "--security", "starttls", "--user", TEST_USER,
            "--ca-file", str(certificates.ca), "--timeout", "5"]
    sent = subprocess.run(base + ["--subject", "cli-file", "--password-file", str(password_file)],
                          capture_output=True, timeout=30)
    assert sent.returncode == 0, sent.stdout + sent.stderr
    assert b"TLS: TLSv1.3" in sent.stderr and b"verified 127.0.0.1" in sent.stderr
    environment = dict(os.environ, LETTERDOVE_PASSWORD=TEST_PASSWORD)
    sent = subprocess.run(base + ["--subject", "cli-environment"], capture_output=True,
                          timeout=30, env=environment)
    assert sent.returncode == 0, sent.stdout + sent.stderr
    assert store.wait_for(lambda m: m.subject == "cli-environment") is not None
    refused = subprocess.run(base + ["--password", TEST_PASSWORD], capture_output=True,
                             timeout=30)
    assert refused.returncode == 64 and b"never taken from the command line" in refused.stderr
    assert no_secret_in(refused.stderr)


def test_a_server_that_closes_inside_tls_is_a_failure_not_a_signal(certificates, tmp_path):
    """TLS writes go through the library's write(): a closed peer must not raise SIGPIPE in a
    program that keeps the default action (the command-line tool does)."""
    def closes_after_354(c):
        c.expect("EHLO", "250-scripted.test\r\n250 SIZE 100000000\r\n")
        c.expect("MAIL FROM:", "250 ok\r\n")
        c.expect("RCPT TO:", "250 ok\r\n")
        c.expect("DATA", "354 go\r\n")
        c.sock.close()

    peer = ScriptedTlsPeer(starttls_then((certificates.cert("localhost"),
                                          certificates.key("localhost")), closes_after_354))
    attachment = tmp_path / "large.bin"
    attachment.write_bytes(os.urandom(8 << 20))
    run = subprocess.run([str(_cli()), "send", "--host", "127.0.0.1", "--port", str(peer.port),
                          "--from", SENDER, "--to", RECIPIENT, "--security", "starttls",
                          "--ca-file", str(certificates.ca), "--timeout", "5", str(attachment)],
                         capture_output=True, timeout=30)
    peer.finish()
    assert run.returncode == 7, (run.returncode, run.stderr)


# ---------------------------------------------------------------------------------------------
# The session's waits.

def plain_until_data(c):
    c.send("220 x\r\n")
    c.expect("HELO", "250 x\r\n")
    c.expect("MAIL FROM:", "250 ok\r\n")
    c.expect("RCPT TO:", "250 ok\r\n")
    c.expect("DATA", "354 go\r\n")


def test_the_reply_to_the_data_is_awaited_from_when_the_server_took_the_last_byte(
        letterdove, tmp_path, log_folder):
    def slow_reader(c):
        plain_until_data(c)
        c.read_slowly(300 * 1024)
        c.send("250 queued\r\n")
        c.line()
    (tmp_path / "big.bin").write_bytes(bytes(range(256)) * 4096)  # 1 MiB, 1.4 MB as base64
    peer = ScriptedTlsPeer(slow_reader, receive_buffer=16384)
    ld = new_sender(letterdove, peer.port, TimeOutSpan=1, ForwardAttachment=1)
    assert ld.AttachFile("big.bin", str(tmp_path)) == 0
    started_at = time.monotonic()
    rc, _ = send(ld)
    took = time.monotonic() - started_at
    peer.finish()
    assert rc == 0, ld.ServerResponse
    assert took > 2, "the server cannot have read 1.4 MB at 300 KiB/s in %.1f s" % took


def test_a_send_without_progress_fails_after_the_time_span(letterdove, tmp_path, log_folder):
    def never_reads(c):
        plain_until_data(c)
        time.sleep(5)
    (tmp_path / "big.bin").write_bytes(bytes(range(256)) * 65536)  # 16 MiB
    peer = ScriptedTlsPeer(never_reads, receive_buffer=16384)
    ld = new_sender(letterdove, peer.port, TimeOutSpan=2, ForwardAttachment=1)
    assert ld.AttachFile("big.bin", str(tmp_path)) == 0
    started_at = time.monotonic()
    rc, _ = send(ld)
    took = time.monotonic() - started_at
    peer.finish()
    assert rc == 7
    assert 1.5 < took < 4.5, took


def test_threads_share_the_tls_contexts_and_sessions_safely(letterdove, tls_stores, certificates,
                                                            log_folder, tmp_path):
    """Objects on 16 threads at once, each sending 4 messages over STARTTLS and AUTH, new
    connections and kept ones mixed, every other thread with its own copy of the authorities:
    the process's contexts and sessions are shared and built under a lock."""
    store = tls_stores["starttls"]
    copy = tmp_path / "authorities.pem"
    copy.write_bytes(certificates.ca.read_bytes())
    tag = uuid.uuid4().hex
    start = threading.Barrier(16, timeout=60)
    results = {}

    def send(index):
        ld = new_sender(letterdove, store.port, Security=1, UserName=TEST_USER,
                        Password=TEST_PASSWORD, KeepConnection=index % 2,
                        TlsCAFile=str(certificates.ca if index % 4 < 2 else copy))
        start.wait()
        results[index] = [send_one(ld, "Threads %s %d %d" % (tag, index, n)) for n in range(4)]
        ld.CloseConnection()

    def send_one(ld, subject):
        return ld.SendMail("127.0.0.1", RECIPIENT, "", SENDER, "", subject, "Text", "", "")

    threads = [threading.Thread(target=send, args=(i,)) for i in range(16)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(120)
    assert results == {i: [0, 0, 0, 0] for i in range(16)}, results
    arrived = store.wait_for_count(64, lambda m: tag in (m.subject or ""))
    assert sorted(m.subject for m in arrived) == sorted(
        "Threads %s %d %d" % (tag, i, n) for i in range(16) for n in range(4))
