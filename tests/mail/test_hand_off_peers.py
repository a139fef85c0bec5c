"""The hand-off transports and delivery notifications against real mail programs and servers:
Postfix's own sendmail with a private instance's configuration (MAIL_CONFIG) feeding Postfix ->
Dovecot -> IMAP; msmtp, a second sendmail program, relaying to the mail store; bounces and
success reports from Postfix read back over IMAP; the event log written by many processes at
once."""

import difflib
import email
import email.policy
import json
import os
import re
import subprocess
import sys
import time
import uuid
from pathlib import Path

import pytest

from support.free_port import port_property
from support.message_masking import masked
from support.test_credentials import TEST_PASSWORD

# How many messages go each way in the comparison of the two transports; the test command
# runs a hundred, a longer run asks for more.
HANDOFF_MESSAGES = int(os.environ.get("LETTERDOVE_HANDOFF_MESSAGES", "100"))
POSTFIX_SENDMAIL = "/usr/sbin/sendmail"
MSMTP = "/usr/bin/msmtp"


@pytest.fixture(scope="module")
def mailboxes():
    """Postfix delivering example.test into a Dovecot that knows only ann and bob: mail for
    anyone else bounces."""
    from support.mailbox_server import MailboxServer, mailbox_server_missing

    reason = mailbox_server_missing()
    if reason:
        pytest.skip(reason)
    if not os.access(POSTFIX_SENDMAIL, os.X_OK):
        pytest.skip("Postfix's sendmail is not installed")
    server = MailboxServer(name="handoff", known_users_only=True)
    try:
        server.start()
    except RuntimeError as error:
        pytest.fail(str(error))
    yield server
    server.stop()


@pytest.fixture
def postfix_sendmail(mailboxes, monkeypatch):
    """Postfix's sendmail puts mail into the private instance's queue."""
    monkeypatch.setenv("MAIL_CONFIG", str(mailboxes.postfix.config_directory))
    return POSTFIX_SENDMAIL


def _message_id_of(message):
    return email.message_from_bytes(message, policy=email.policy.compat32)["Message-ID"]


def _composed(letterdove, number, attachments, **properties):
    """A sender for message `number`: a different mixture of lines starting with dots and
    "From ", 8-bit text, long lines, HTML and attachments for each."""
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    ld.TimeOutSpan = 30
    if number % 2:
        ld.CharSet = "utf-8"
    if number % 3 == 0:
        ld.HTMLBody = "<p>Message <b>%d</b></p>\r\n<p>.dot</p>" % number
    if number % 5 == 0:
        ld.ForwardAttachment = 1
        for path in attachments[: 1 + number % 2]:
            assert ld.AttachFile(path.name, str(path.parent)) == 0
    if number % 4 == 1:
        ld.CC = "bob@example.test"
    for name, value in properties.items():
        setattr(ld, name, value)
    return ld


def _text(number):
    eight_bit = "\u00e9t\u00e9 \u00fcber " * (number % 7) if number % 2 else "plain"
    return ("Message %d\r\n.leading dot\r\n..two dots\r\nFrom the start\r\n%s\r\n%s\r\n.\r\nend"
            % (number, eight_bit, "x" * (600 * (number % 3))))


def test_sendmail_delivers_byte_for_byte_what_smtp_delivers(letterdove, mailboxes,
                                                            postfix_sendmail, tmp_path):
    attachments = []
    for name, size in (("report.pdf", 70000), ("notes.txt", 3000)):
        path = tmp_path / name
        path.write_bytes(bytes(range(256)) * (size // 256) if name.endswith(".pdf")
                         else b".first\r\nsecond\r\n" * (size // 16))
        attachments.append(path)
    token = uuid.uuid4().hex
    sent = {}  # Message-ID -> (number, transport)
    for number in range(HANDOFF_MESSAGES):
        for transport in ("sendmail", "smtp"):
            ld = _composed(letterdove, number, attachments, Transport=transport,
                           SendmailPath=postfix_sendmail,
                           Port=port_property(mailboxes.postfix.port))
            rc = ld.SendMail("127.0.0.1", "ann@example.test", "Ann", "bob@example.test", "Bob",
                             "Hand-off %s %d" % (token, number), _text(number), "--\r\nBob",
                             "")
            assert rc == 0, (transport, number, ld.ServerResponse)
            sent[ld.MessageID] = (number, transport)
    mine = lambda messages: [m for m in messages if token.encode() in m]  # noqa: E731
    delivered = mailboxes.dovecot.wait_for(
        "ann", lambda messages: len(mine(messages)) >= len(sent), timeout=60 + len(sent) // 5)
    assert delivered, "only %d of %d delivered: %s" % (
        len(mine(mailboxes.dovecot.fetch_all("ann"))), len(sent), mailboxes.postfix.log()[-3000:])
    by_number = {}
    for message in mine(delivered):
        message_id = _message_id_of(message)
        assert message_id in sent, message_id
        number, transport = sent.pop(message_id)
        by_number.setdefault(number, {})[transport] = masked(message, message_id)
    assert not sent, "not delivered: %s" % sorted(sent.values())
    differing = [number for number, copies in by_number.items()
                 if copies["sendmail"] != copies["smtp"]]
    if differing:
        first = by_number[differing[0]]
        diff = difflib.unified_diff(first["smtp"].decode(errors="replace").split("\r\n"),
                                    first["sendmail"].decode(errors="replace").split("\r\n"),
                                    "over SMTP", "through sendmail", lineterm="")
        pytest.fail("%d differ, the first (%d):\n%s"
                    % (len(differing), differing[0], "\n".join(list(diff)[:40])))


def test_a_bounce_carries_our_envelope_id_and_original_recipient(letterdove, mailboxes):
    unknown = "nobody-%s@example.test" % uuid.uuid4().hex[:12]
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    ld.Port = port_property(mailboxes.postfix.port)
    ld.TimeOutSpan = 20
    ld.DsnNotify = "FAILURE"
    ld.DsnReturn = "HDRS"
    assert ld.SendMail("127.0.0.1", unknown, "", "ann@example.test", "", "Bounce me", "Text", "",
                       "") == 0, ld.ServerResponse
    envelope_id = ld.MessageID.encode()
    reports = mailboxes.dovecot.wait_for(
        "ann", lambda messages: [m for m in messages
                                 if b"Original-Envelope-Id: " + envelope_id in m])
    assert reports, mailboxes.postfix.log()[-3000:]
    report = [m for m in reports if b"Original-Envelope-Id: " + envelope_id in m][0]
    assert b"Original-Recipient: rfc822;" + unknown.encode() in report
    assert b"Action: failed" in report
    # RET=HDRS: the returned message is its header only.
    assert b"Subject: Bounce me" in report and b"\r\n\r\nText" not in report


def test_notify_success_brings_a_report_of_delivery(letterdove, mailboxes, postfix_sendmail):
    for transport in ("smtp", "sendmail"):
        ld = letterdove.CreateObject("Zentrovale.Letterdove")
        ld.Port = port_property(mailboxes.postfix.port)
        ld.Transport = transport
        ld.SendmailPath = postfix_sendmail
        ld.DsnNotify = "SUCCESS"
        assert ld.SendMail("127.0.0.1", "ann@example.test", "", "bob@example.test", "",
                           "Report it", "Text", "", "") == 0, ld.ServerResponse
        envelope_id = ld.MessageID.encode()
        reports = mailboxes.dovecot.wait_for(
            "bob", lambda messages: [m for m in messages
                                     if b"Original-Envelope-Id: " + envelope_id in m])
        assert reports, (transport, mailboxes.postfix.log()[-3000:])
        report = [m for m in reports if b"Original-Envelope-Id: " + envelope_id in m][0]
        assert re.search(rb"Action: (delivered|relayed)", report), report


def test_a_server_without_dsn_is_asked_nothing(letterdove, mail_store):
    # aiosmtpd offers no DSN and refuses MAIL FROM parameters it does not know (555): the mail
    # goes through only because none was sent.
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    ld.Port = port_property(mail_store.port)
    ld.DsnNotify = "SUCCESS,FAILURE"
    ld.DsnReturn = "FULL"
    subject = "no dsn " + uuid.uuid4().hex
    assert ld.SendMail("127.0.0.1", "to@example.test", "", "me@example.test", "", subject, "Text",
                       "", "") == 0, ld.ServerResponse
    assert mail_store.wait_for(lambda mail: mail.subject == subject) is not None


def test_msmtp_is_a_second_mail_program(letterdove, mail_store, tmp_path, monkeypatch):
    if not os.access(MSMTP, os.X_OK):
        pytest.skip("msmtp is not installed")
    home = tmp_path / "home"
    home.mkdir()
    (home / ".msmtprc").write_text("account default\nhost 127.0.0.1\nport %d\n" % mail_store.port)
    (home / ".msmtprc").chmod(0o600)
    monkeypatch.setenv("HOME", str(home))
    outbox = tmp_path / "outbox"
    outbox.mkdir()
    token = uuid.uuid4().hex
    copies = {}
    for transport in ("sendmail", "file:%s" % outbox):
        ld = _composed(letterdove, 15, [], Transport=transport, SendmailPath=MSMTP)
        assert ld.SendMail("", "to@example.test", "", "me@example.test", "", "msmtp " + token,
                           _text(15), "", "") == 0, ld.ServerResponse
        copies[transport.split(":")[0]] = ld.MessageID
    stored = mail_store.wait_for(lambda mail: token in (mail.subject or ""))
    assert stored is not None
    assert stored.rcpt_tos == ["to@example.test"]
    filed = (outbox / (copies["file"][1:-1] + ".eml")).read_bytes()
    assert masked(stored.raw, copies["sendmail"]) == masked(filed, copies["file"])
    # msmtp knows no -V: a program that refuses the options answers 21 with its complaint.
    ld = _composed(letterdove, 1, [], Transport="sendmail", SendmailPath=MSMTP, DsnNotify="FAILURE")
    assert ld.SendMail("", "to@example.test", "", "me@example.test", "", "", "", "", "") == 21
    assert ld.ServerResponse.startswith("msmtp:"), ld.ServerResponse


def test_a_command_in_an_address_reaches_postfix_as_text(letterdove, mailboxes, postfix_sendmail,
                                                        tmp_path):
    ran = tmp_path / "ran"
    sender = "bob+`touch${IFS}%s`@example.test" % ran
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    ld.Transport = "sendmail"
    ld.SendmailPath = postfix_sendmail
    ld.DsnNotify = "NEVER"
    token = uuid.uuid4().hex
    assert ld.SendMail("", "ann@example.test", "", sender, "", "Literal " + token, "Text", "",
                       "") == 0, ld.ServerResponse
    delivered = mailboxes.dovecot.wait_for(
        "ann", lambda messages: [m for m in messages if token.encode() in m])
    assert delivered
    message = [m for m in delivered if token.encode() in m][0]
    assert b"Return-Path: <" + sender.encode() + b">" in message
    assert not ran.exists()


SENDER_PROCESS = r"""
import sys
import letterdove
path, port, rounds, body, field, content, password = sys.argv[1:]
boundary = "b0undary"
upload = ("--%s\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n%s\r\n"
          "--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
          "Content-Type: text/plain\r\n\r\n%s\r\n--%s--\r\n"
          % (boundary, field, boundary, content, boundary)).encode()
for number in range(int(rounds)):
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    ld.EventLog = path
    ld.Port = int(port) if int(port) < 32768 else int(port) - 65536
    ld.Password = password
    rc = ld.SendMail("127.0.0.1", "a@one.test, b@two.test, c@one.test", "", "me@example.test",
                     "", "Subject %d" % number, body, "", "")
    assert rc == 0, (rc, ld.ServerResponse)
    page = letterdove.CreateObject("Zentrovale.Letterdove")
    page.EventLog = path
    context = letterdove.RequestContext(
        {"REQUEST_METHOD": "POST", "REMOTE_ADDR": "192.0.2.7",
         "CONTENT_TYPE": "multipart/form-data; boundary=" + boundary}, upload)
    assert page.OnStartPage(context) == 0
    page.OnEndPage()
"""


def test_event_records_of_many_processes_stay_whole(smtp_sink, tmp_path):
    path = tmp_path / "events.jsonl"
    processes, rounds = 32, 100
    body, field, content = "BODY-" + uuid.uuid4().hex, "FIELD-" + uuid.uuid4().hex, \
        "CONTENT-" + uuid.uuid4().hex
    started = [subprocess.Popen(
        [sys.executable, "-c", SENDER_PROCESS, str(path), str(smtp_sink.port), str(rounds), body,
         field, content, TEST_PASSWORD], stderr=subprocess.PIPE, text=True)
        for _ in range(processes)]
    failures = [process.stderr.read() for process in started if process.wait(timeout=300) != 0]
    assert not failures, failures[0]
    raw = path.read_bytes()
    lines = raw.split(b"\n")
    assert lines[-1] == b"" and len(lines) - 1 == 2 * processes * rounds
    records = [json.loads(line) for line in lines[:-1]]
    sends = [r for r in records if r["event"] == "send"]
    uploads = [r for r in records if r["event"] == "upload"]
    assert len(sends) == len(uploads) == processes * rounds
    for secret in (TEST_PASSWORD, body, field, content, "a@one.test", "me@example.test"):
        assert secret.encode() not in raw, secret
    send = sends[0]
    assert send["result"] == 0 and send["result_text"] == (
        "the server accepted the message (whatever the connection does afterwards)")
    assert send["transport"] == "smtp" and send["host"] == "127.0.0.1"
    assert send["port"] == smtp_sink.port and send["recipients"] == 3
    assert send["domains"] == ["one.test", "two.test"]
    assert send["message_id"].startswith("<") and send["bytes"] > len(body)
    assert send["server_reply"].startswith("250") and send["tls_version"] == ""
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", send["time"])
    upload = uploads[0]
    assert (upload["status"], upload["fields"], upload["files"]) == (0, 1, 1)
    assert upload["client"] == "192.0.2.7" and upload["bytes"] > 0 and upload["ms"] >= 0
