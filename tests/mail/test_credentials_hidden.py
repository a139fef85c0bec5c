"""Credentials stay out of what the component keeps: a server reply that echoes them is kept in
ServerResponse and the log with "<hidden>" in their place, and after a send over TLS no copy
of the AUTH answer is left in the process's memory (read from a core image of a sending
process taken with gcore)."""

import base64
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from support.free_port import port_property
from support.scripted_tls_peer import ScriptedTlsPeer
from support.test_credentials import TEST_PASSWORD, TEST_USER




def forms(user=TEST_USER, password=TEST_PASSWORD):
    """Every form of the credentials a hostile server could echo."""
    secret = password.encode()
    return [secret, base64.b64encode(secret),
            base64.b64encode(b"\0" + user.encode() + b"\0" + secret),
            base64.b64encode(b"user=" + user.encode() + b"\x01auth=Bearer " + secret + b"\x01\x01")]


def starttls_auth(cert, key, after_auth):
    def script(c):
        c.send("220 x\r\n")
        c.expect("EHLO", "250-x\r\n250 STARTTLS\r\n")
        c.expect("STARTTLS", "220 go ahead\r\n")
        c.starttls(cert, key)
        c.expect("EHLO", "250-x\r\n250 AUTH PLAIN LOGIN XOAUTH2\r\n")
        after_auth(c)
    return script


def echoing_535(c):
    line = c.line()
    if line.upper().startswith(b"AUTH LOGIN"):
        c.send("334 VXNlcm5hbWU6\r\n")
        user = c.line()
        c.send("334 UGFzc3dvcmQ6\r\n")
        password = c.line()
        c.send(b"535-5.7.8 you sent " + user.strip() + b" and " + password.strip() + b"\r\n"
               b"535 5.7.8 that is " + TEST_PASSWORD.encode() + b"\r\n")
    else:
        c.send(b"535-5.7.8 bad: " + line.strip() + b"\r\n535 5.7.8 decoded " +
               base64.b64decode(line.split()[-1]).replace(b"\0", b" ") + b"\r\n")


@pytest.mark.parametrize("method", ["PLAIN", "LOGIN", "XOAUTH2"])
def test_a_reply_echoing_the_credentials_is_kept_with_them_hidden(letterdove, certs, tmp_path,
                                                                monkeypatch, method):
    monkeypatch.setenv("LETTERDOVE_DIR", str(tmp_path))
    peer = ScriptedTlsPeer(starttls_auth(certs.cert("localhost"), certs.key("localhost"),
                                         echoing_535), timeout=5)
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    ld.Port = port_property(peer.port)
    ld.TimeOutSpan = 3
    ld.GenerateLog = 2
    ld.Security = 1
    ld.TlsCAFile = str(certs.ca)
    ld.UserName = TEST_USER
    ld.Password = TEST_PASSWORD
    ld.AuthMethod = method
    rc = ld.SendMail("127.0.0.1", "r@example.test", "", "s@example.test", "", "S", "T", "", "")
    peer.finish()
    assert rc == 17
    response = ld.ServerResponse.encode("utf-8", "surrogateescape")
    log = (tmp_path / "ZentrovaleMail.Log").read_bytes()
    assert b"<hidden>" in response and b"535" in response, response
    for text in (response, log):
        assert not any(form in text for form in forms()), text


CHILD = r"""
import sys, time, letterdove
ld = letterdove.CreateObject("Zentrovale.Letterdove")
ld.Port = int(sys.argv[1]); ld.Security = int(sys.argv[2]); ld.TlsCAFile = sys.argv[3]
ld.UserName = sys.argv[4]; ld.Password = sys.stdin.readline().rstrip("\n")
ld.AuthMethod = sys.argv[5]
print(ld.SendMail("127.0.0.1", "r@example.test", "", "s@example.test", "", "S", "T", "", ""),
      flush=True)
time.sleep(60)
"""


@pytest.mark.parametrize("security,method", [(1, "PLAIN"), (2, "PLAIN"), (1, "LOGIN")])
def test_no_copy_of_the_auth_answer_is_left_in_memory_after_a_send(certs, security, method):
    if shutil.which("gcore") is None:
        pytest.skip("gcore (gdb) is missing")
    cert, key = certs.cert("localhost"), certs.key("localhost")
    # Not the test password: the core image holds the child's own copy of what it was given.
    user, password = "core-probe@example.test", "Core-Probe-" + os.urandom(6).hex()

    def accept(c):
        line = c.line()
        if line.upper().startswith(b"AUTH LOGIN"):
            c.send("334 VXNlcm5hbWU6\r\n"), c.line(), c.send("334 UGFzc3dvcmQ6\r\n"), c.line()
        c.send("235 ok\r\n")
        c.expect("MAIL", "250 ok\r\n")
        c.expect("RCPT", "250 ok\r\n")
        c.expect("DATA", "354 go\r\n")
        c.data()
        c.send("250 queued\r\n")

    def implicit(c):
        c.starttls(cert, key)
        c.send("220 x\r\n")
        c.expect("EHLO", "250-x\r\n250 AUTH PLAIN LOGIN\r\n")
        accept(c)

    peer = ScriptedTlsPeer(starttls_auth(cert, key, accept) if security == 1 else implicit)
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, str(peer.port), str(security), str(certs.ca), user, method],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=dict(os.environ))
    folder = tempfile.mkdtemp(prefix="letterdove-core-")  # outside build/, removed below
    try:
        child.stdin.write((password + "\n").encode())
        child.stdin.flush()
        assert child.stdout.readline().strip() == b"0"
        subprocess.run(["gcore", "-o", folder + "/core", str(child.pid)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        image = Path(folder, "core.%d" % child.pid).read_bytes()
    finally:
        child.kill()
        child.wait()
        shutil.rmtree(folder)
        peer.finish()
    # A freed block's first 16 bytes hold the allocator's links: look for what follows them.
    found = {form: image.count(form[16:]) for form in forms(user, password)[1:]}
    assert not any(found.values()), found
