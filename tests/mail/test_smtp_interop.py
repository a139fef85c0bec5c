"""SendMail through the Python binding to real servers: aiosmtpd, Postfix refusing bare line
ends, and Postfix with a mail exchanger's HELO rules. Each stored message is checked against
what the component composes: every header line, the text, each attachment byte for byte, and
the envelope."""

import email.utils
import os
import re
import time
import uuid

import pytest

from support.composed_mail import (BOUNDARY_PATTERN, attachments, expected_text, header_value,
                                   mime_entity, split_message, text_part)
from support.free_port import port_property

SENDER = "sender@letterdove.test"
RECIPIENT = "rcpt@letterdove.test"
CC = "cc@letterdove.test"
BCC = "bcc@letterdove.test"
REPLY = "reply@letterdove.test"
EXPIRY = "Wed, 30 Dec 2026 12:00:00 +0000"

# Lone dots, leading dots and a dot at the very start and end: stuffing must hide every one of
# them from the server and the server must give every one back.
TEXT = ".\r\nDear reader,\r\n.hidden line\r\n..two dots\r\n.\r\n.\r\nlast line\r\n."
SIGNATURE = "Sender Name, Letterdove tests"
NOTICE = "This message was sent by the interop tests.\r\n.notice line"

ATTACHMENT_BYTES = {
    # gif: any binary content is sent base64 under image/gif.
    "picture.gif": bytes(range(256)) * 40 + os.urandom(70001),
    # 7-bit clean with CR LF line ends: sent raw under 7bit, dots stuffed.
    "dots.txt": b".\r\n.hidden\r\n..x\r\nplain\r\n.\r\n.\r\n.end",
    # LF line ends and 8-bit bytes: sent base64 so that they arrive exactly.
    "unix.txt": b"first\nsecond\n.\n.hidden\n\nlast\n",
    "latin.txt": "caf\u00e9 cr\u00e8me br\u00fbl\u00e9e\r\n\u00a7 5\r\n".encode("latin-1"),
}
MEDIA_TYPES = {
    "picture.gif": ("image/gif", "base64"),
    "dots.txt": ("text/plain", "7bit"),
    "unix.txt": ("text/plain", "base64"),
    "latin.txt": ("text/plain", "base64"),
}

PEERS = ["aiosmtpd", "postfix-bare-newline-reject", "postfix-mx-helo-rules"]


@pytest.fixture(params=PEERS)
def peer(request):
    """(name, SMTP port to send to, store the message lands in)."""
    if request.param == "aiosmtpd":
        store = request.getfixturevalue("mail_store")
        return request.param, store.port, store
    server = request.getfixturevalue(
        "postfix_bare_newline" if request.param == "postfix-bare-newline-reject" else "postfix_mx")
    return request.param, server.port, request.getfixturevalue("postfix_store")


@pytest.fixture
def attachment_folder(tmp_path):
    for name, content in ATTACHMENT_BYTES.items():
        (tmp_path / name).write_bytes(content)
    return tmp_path


def helo_name_of(mail, peer_name):
    """The name the client gave in HELO, as the first server recorded it."""
    if peer_name == "aiosmtpd":
        return mail.envelope["helo"]
    received = re.match(r"Received: from (\S+)", mail.raw.decode("latin-1"))
    assert received, "no Received line from Postfix: %r" % mail.raw[:300]
    return received.group(1)


def test_mail_arrives_as_composed(letterdove, peer, attachment_folder):
    peer_name, port, store = peer
    subject = "Interop %s %s" % (peer_name, uuid.uuid4().hex)
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    assert ld.MessageID == "", "no message composed yet"
    ld.Port = port_property(port)
    ld.TimeOutSpan = 10
    ld.CC = CC
    ld.bCC = BCC
    ld.ReplyAddress = REPLY
    ld.ExpiryDateTime = EXPIRY
    ld.RequestReadReceipt = 1
    assert ld.AddHeader("X-Letterdove-Test", subject) == 0
    assert ld.AddHeader(".X-Leading-Dot", "stuffed too") == 0
    ld.ForwardAttachment = 1
    for name in ATTACHMENT_BYTES:
        assert ld.AttachFile(name, str(attachment_folder)) == 0, name
    before = time.time()

    rc = ld.SendMail("127.0.0.1", RECIPIENT, "Rcpt Name", SENDER, "Sender Name", subject,
                     TEXT, SIGNATURE, NOTICE)

    assert (rc, ld.ServerResponse[:3]) == (0, "250"), ld.ServerResponse
    mail = store.wait_for(lambda m: m.subject == subject)
    assert mail is not None, "%s accepted the message but it never reached the store" % peer_name

    # Postfix sorts the recipients of a message it relays; aiosmtpd keeps the client's order.
    want_rcpt = [RECIPIENT, CC, BCC]
    assert mail.rcpt_tos == (want_rcpt if peer_name == "aiosmtpd" else sorted(want_rcpt))
    assert mail.envelope["mail_from"] == SENDER
    assert BCC.encode() not in mail.raw
    helo = helo_name_of(mail, peer_name)
    assert helo == "[127.0.0.1]" or "." in helo.strip("[]"), "HELO %r names no host" % helo

    lines, _ = split_message(mail.raw)
    date = header_value(lines, "Date")
    message_id = header_value(lines, "Message-ID")
    assert date and abs(email.utils.parsedate_to_datetime(date).timestamp() - before) < 120, date
    assert re.fullmatch(r" <[^<>@\s]+@letterdove\.test>", message_id or ""), message_id
    assert ld.MessageID == message_id.strip()
    content_type = header_value(lines, "Content-Type").encode()
    boundary = re.fullmatch(rb' multipart/mixed; boundary="(.*)"', content_type).group(1)
    assert BOUNDARY_PATTERN.fullmatch(boundary), boundary
    want = [
        b'From: "Sender Name" <sender@letterdove.test>',
        b'To: "Rcpt Name" <rcpt@letterdove.test>',
        b"Cc: cc@letterdove.test",
        b"Subject: " + subject.encode(),
        b"Date:" + date.encode(),
        b"Message-ID:" + message_id.encode(),
        b"MIME-Version: 1.0",
        b'Content-Type: multipart/mixed; boundary="' + boundary + b'"',
        b"X-Letterdove-Test: " + subject.encode(),
        b".X-Leading-Dot: stuffed too",
        b"Reply-To: reply@letterdove.test",
        b"X-Mailer: Zentrovale Mailer 1.2a",
        b"Expiry-Date: " + EXPIRY.encode(),
        b"X-Sensitivity: Normal",
        b'Disposition-Notification-To: "Sender Name" <sender@letterdove.test>',
    ]
    assert lines == want

    entity = mime_entity(mail.raw)
    assert entity.get_content_type() == "multipart/mixed" and not entity.defects, entity.defects
    assert text_part(entity) == expected_text(TEXT, SIGNATURE, NOTICE)
    got = attachments(entity)
    assert list(got) == list(ATTACHMENT_BYTES)
    for name, content in ATTACHMENT_BYTES.items():
        assert got[name] == content, "%s arrived changed (%d bytes, want %d)" % (
            name, len(got[name] or b""), len(content))
    kinds = {part.get_filename(): (part.get_content_type(), part["Content-Transfer-Encoding"])
             for part in entity.get_payload()[1:]}
    assert kinds == MEDIA_TYPES
