"""Values a page sets that the component will not send as given: a NUL in a text that ends up
as a C string, and a custom header the component writes itself. Each is refused or left out,
the message goes out well formed, and the session log says so."""

import uuid

import letterdove
from support.free_port import port_property


def sender(mail_store, tmp_path, monkeypatch):
    monkeypatch.setenv("LETTERDOVE_DIR", str(tmp_path))
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    ld.Port = port_property(mail_store.port)
    ld.TimeOutSpan = 10
    ld.GenerateLog = 2
    return ld


def send(ld, mail_store):
    subject = "Refused " + uuid.uuid4().hex
    assert ld.SendMail("127.0.0.1", "to@example.test", "", "from@example.test", "", subject,
                       "Text", "", "") == 0, ld.ServerResponse
    return mail_store.wait_for(lambda m: m.subject == subject)


def test_a_nul_in_charset_is_refused_and_logged(mail_store, tmp_path, monkeypatch):
    ld = sender(mail_store, tmp_path, monkeypatch)
    ld.CharSet = "utf-8"
    ld.CharSet = b"x\0y"
    assert ld.CharSet == "utf-8"
    mail = send(ld, mail_store)
    assert b"\0" not in mail.raw and b'charset="x' not in mail.raw
    log = (tmp_path / "ZentrovaleMail.Log").read_text(errors="replace")
    assert "CharSet was not changed: the value held a NUL" in log, log


def test_headers_the_component_writes_are_not_added_twice(mail_store, tmp_path, monkeypatch):
    ld = sender(mail_store, tmp_path, monkeypatch)
    for name in ("X-Mailer", "x-priority", "X-Sensitivity", "X-ZNVLMail-Priority",
                 "Expiry-Date", "Disposition-Notification-To"):
        assert ld.AddHeader(name, "custom") == 9, name
    assert ld.AddHeader("Reply-To", "custom@example.test") == 0
    ld.ReplyAddress = "orders@example.test"
    assert ld.AddHeader("Reply-To", "again@example.test") == 9
    ld.ExpiryDateTime = "Wed, 30 Dec 2026 00:00:00 +0100"
    ld.RequestReadReceipt = 1
    ld.Priority = 1  # at normal priority (3) the two priority lines are not written at all
    mail = send(ld, mail_store)
    head = mail.raw.split(b"\r\n\r\n", 1)[0].lower()
    for name in (b"x-mailer", b"x-priority", b"x-sensitivity", b"x-znvlmail-priority",
                 b"expiry-date", b"disposition-notification-to", b"reply-to"):
        assert head.count(b"\r\n" + name + b":") == 1, name
    assert b"custom@example.test" not in head
    log = (tmp_path / "ZentrovaleMail.Log").read_text(errors="replace")
    assert "Custom header Reply-To left out" in log, log
