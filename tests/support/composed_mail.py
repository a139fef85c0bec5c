"""Reads a message as Letterdove composes it, for tests that check what a server stored.

The composer writes the header line "X-Sensitivity :Normal" (a blank before the colon, the
obsolete syntax of RFC 5322 section 4.5). Python's email parser ends the header block at such a
line, so the header block is split here by hand and checked line by line, and the MIME body is
parsed as the entity its own Content-Type line describes.
"""

import email
import email.policy

BOUNDARY = "gc0p4Jq0M2Yt08jU534c0p"


def split_message(raw):
    """(header lines without their CR LF, body bytes); a server's Received lines are left out."""
    head, separator, body = raw.partition(b"\r\n\r\n")
    assert separator, "no empty line ends the header block: %r" % raw[:400]
    lines = head.split(b"\r\n")
    while lines and lines[0].startswith(b"Received:"):
        lines.pop(0)
        while lines and lines[0][:1] in (b" ", b"\t"):
            lines.pop(0)
    return lines, body


def header_value(lines, name):
    """The text after "name:" of the first line with that name, or None."""
    prefix = name.encode() + b":"
    for line in lines:
        if line.startswith(prefix):
            return line[len(prefix):].decode("latin-1")
    return None


def mime_entity(raw):
    """The message body parsed by the email package as the MIME entity the header declares."""
    lines, body = split_message(raw)
    content_type = [line for line in lines if line.startswith(b"Content-Type:")]
    assert content_type, "no Content-Type line in %r" % lines
    entity = b"MIME-Version: 1.0\r\n" + content_type[0] + b"\r\n\r\n" + body
    return email.message_from_bytes(entity, policy=email.policy.compat32)


def attachments(entity):
    """{file name: decoded bytes} of every part with a Content-Disposition attachment."""
    found = {}
    for part in entity.get_payload()[1:]:
        assert part.get("Content-Disposition", "").startswith("attachment;"), part.items()
        found[part.get_filename()] = part.get_payload(decode=True)
    return found


def text_part(entity):
    """The first part: the message text, signature and notice, as bytes."""
    return entity.get_payload()[0].get_payload(decode=True)


def expected_text(text, signature, notice):
    """The first part's content for a text, signature and notice given with CR LF line ends."""
    return (text + "\r\n\r\n\r\n" + signature + "\r\n\r\n" + "-" * 63 + "\r\n" + notice).encode()
