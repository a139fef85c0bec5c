"""Reads a message as Letterdove composes it, for tests that check what a server stored: the
header block split by hand, to be checked line by line, and the whole message parsed by the
email package.
"""

import email
import email.policy
import re

# A boundary drawn for one message: "=_" and 28 letters and digits.
BOUNDARY_PATTERN = re.compile(rb"=_[A-Za-z0-9]{28}")


def split_message(raw):
    """(header fields unfolded, without their CR LF, body bytes); a server's Received lines are
    left out."""
    head, separator, body = raw.partition(b"\r\n\r\n")
    assert separator, "no empty line ends the header block: %r" % raw[:400]
    fields = []
    for line in head.split(b"\r\n"):
        if line[:1] in (b" ", b"\t") and fields:
            fields[-1] += line
        else:
            fields.append(line)
    return [field for field in fields if not field.startswith(b"Received:")], body


def header_value(lines, name):
    """The text after "name:" of the first line with that name, or None."""
    prefix = name.encode() + b":"
    for line in lines:
        if line.startswith(prefix):
            return line[len(prefix):].decode("latin-1")
    return None


def mime_entity(raw):
    """The message parsed by the email package."""
    return email.message_from_bytes(raw, policy=email.policy.compat32)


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
