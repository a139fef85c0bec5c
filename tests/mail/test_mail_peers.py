"""The servers of the interop tests are as strict as those tests assume; otherwise a pass there
would prove nothing. Driven with Python's smtplib."""

import smtplib
import uuid

import pytest


def send(port, data, helo="[127.0.0.1]"):
    """The refused recipients and the reply to the data, as smtplib gets them."""
    with smtplib.SMTP("127.0.0.1", port, local_hostname=helo, timeout=20) as client:
        try:
            return client.sendmail("a@letterdove.test", ["b@letterdove.test"], data), None
        except smtplib.SMTPDataError as error:
            return {}, error.smtp_code
        except smtplib.SMTPRecipientsRefused as error:
            return error.recipients, None


def test_postfix_bare_newline_refuses_a_bare_line_feed(postfix_bare_newline):
    refused, data_code = send(postfix_bare_newline.port, b"Subject: x\r\n\r\nbare\nline\r\n")
    assert (refused, data_code) == ({}, 550)


@pytest.mark.parametrize("helo", ["localhost", "127.0.0.1"])
def test_postfix_mx_refuses_a_helo_that_names_no_host(postfix_mx, helo):
    refused, _ = send(postfix_mx.port, b"Subject: x\r\n\r\nbody\r\n", helo=helo)
    assert refused["b@letterdove.test"][0] == 504


def test_mail_store_keeps_the_bytes_as_received(mail_store):
    subject = "Store check " + uuid.uuid4().hex
    data = b"Subject: " + subject.encode() + b"\r\n\r\n.hidden\r\nbare\nline\r\n\x00\xff\r\n"
    assert send(mail_store.port, data) == ({}, None)
    stored = mail_store.wait_for(lambda mail: mail.subject == subject)
    assert stored.raw == data


def test_postfix_delivers_into_dovecot_and_imap_reads_it_back(mailbox_server):
    subject = "Mailbox check " + uuid.uuid4().hex
    body = b".hidden\r\nline two\r\n\xc3\xa9\r\n"
    data = b"Subject: " + subject.encode() + b"\r\n\r\n" + body
    with smtplib.SMTP("127.0.0.1", mailbox_server.postfix.port, timeout=20) as client:
        client.sendmail("a@letterdove.test", ["bob@example.test"], data)
    mine = lambda messages: [m for m in messages if subject.encode() in m]  # noqa: E731
    messages = mailbox_server.dovecot.wait_for("bob", mine)
    assert messages, mailbox_server.postfix.log()
    head, _, stored_body = mine(messages)[0].partition(b"\r\n\r\n")
    assert b"Subject: " + subject.encode() in head.split(b"\r\n")
    assert stored_body == body
