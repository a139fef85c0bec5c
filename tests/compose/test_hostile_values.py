"""Every value a page may pass, hostile ones included, gives a well-formed message or result
14: sent through SendMail to aiosmtpd, which refuses a whole message for one line over 1001
bytes, and read back by Python's email."""

import email
import email.header
import email.policy
import email.utils
import uuid

import letterdove

from support.free_port import port_property

def decoded(value):
    """A header value as a reader shows it: unfolded, its encoded-words decoded."""
    return str(email.header.make_header(email.header.decode_header(value.replace("\r\n", ""))))


CONTROLS = "".join(chr(c) for c in range(32) if c not in (9,)) + "\x7f"


def test_hostile_texts_make_a_well_formed_message(mail_store, tmp_path):
    tag = uuid.uuid4().hex
    big_name = "n" * (100 * 1024)
    file_name = "f\u00fcr " + "x" * 240 + ".txt"  # as long as a file name can be
    (tmp_path / file_name).write_bytes(b"data\r\n")
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    ld.Port = port_property(mail_store.port)
    ld.TimeOutSpan = 30
    assert ld.AddHeader("X-Case", tag) == 0
    assert ld.AddHeader("X-Tag", tag + CONTROLS + "\u00e9" * 5000) == 0
    ld.Sensitivity = "Private" + CONTROLS
    ld.ExpiryDateTime = "Wed, 30 Dec 2026" + CONTROLS
    ld.CharSet = "bad\r\ncharset\x00" * 10
    ld.HTMLBody = "<p>" + "h" * 5000 + "\x00\r\n.\r\n" + CONTROLS + "</p>"
    ld.ForwardAttachment = 1
    assert ld.AttachFile(file_name, str(tmp_path)) == 0
    subject = "S\u00fc" + CONTROLS + "j " * (1 << 19)  # 1 MB (10 MB: the composer's unit tests)
    rc = ld.SendMail("127.0.0.1", "to@example.test", big_name + CONTROLS, "from@example.test",
                     "\u00c9" + big_name + '"\\' + CONTROLS, subject,
                     "text\x00\r.\n" + "t" * 5000 + CONTROLS, "sig" + CONTROLS, "\r\n.\r\n")
    assert rc == 0, ld.ServerResponse[:500]
    mail = mail_store.wait_for(lambda m: b"X-Case: " + tag.encode() in m.raw, timeout=60)
    assert mail is not None
    # Python's structured header parser takes gigabytes for a 10 MB field: the big fields are
    # read with the plain parser and decode_header, the mailboxes from a message of their own.
    message = email.message_from_bytes(mail.raw, policy=email.policy.compat32)
    assert decoded(message["Subject"]) == "S\u00fc" + ("j " * (1 << 19)).rstrip()
    assert decoded(message["X-Tag"]) == tag + "\u00e9" * 5000
    assert decoded(message["X-Sensitivity"]) == "Private"
    # A long name without blanks, or a non-ASCII one, takes many encoded-words; Python's address parser shows a blank
    # between two of them (RFC 2047 section 6.2 says to drop it), so decode_header reads it.
    assert decoded(message["From"]) == "\u00c9" + big_name + '"\\ <from@example.test>'
    assert decoded(message["To"]) == big_name + " <to@example.test>"
    (alternative, attachment) = message.get_payload()
    assert email.utils.collapse_rfc2231_value(attachment.get_param(
        "filename", header="Content-Disposition")) == file_name
    assert attachment.get_payload(decode=True) == b"data\r\n"
    html = alternative.get_payload()[1]
    assert html.get_content_type() == "text/html"
    assert html.get_payload(decode=True).replace(b"\r\n", b"\n") == (
        ("<p>" + "h" * 5000 + "\x00\n.\n" + CONTROLS + "</p>").encode().replace(b"\r", b"\n"))


def test_addresses_with_hostile_bytes_answer_14_before_connecting(mail_store):
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    ld.Port = port_property(mail_store.port)
    before = len(mail_store.messages())
    for bad in ["a\x00b@example.test", "a b@example.test", "<a@example.test>",
                "a@example.test\r\nRCPT TO:<victim@example.test>", "j\u00fcrgen@example.test",
                '"a"@example.test', "x" * 300 + "@example.test"]:
        assert ld.SendMail("127.0.0.1", bad, "", "from@example.test", "", "s", "t", "", "") == 14
        ld.CC = bad
        assert ld.SendMail("127.0.0.1", "to@example.test", "", "from@example.test", "", "s", "t",
                           "", "") == 14
        ld.CC = ""
        assert ld.SendMail("127.0.0.1", "to@example.test", "", bad, "", "s", "t", "", "") == 14
    assert len(mail_store.messages()) == before
