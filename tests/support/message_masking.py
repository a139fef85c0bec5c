"""Compares two deliveries of one message composed twice: the header lines servers add on the
way (Received, Return-Path, Delivered-To, X-Original-To) are dropped, and the values that make
each composition unique (its Message-ID, Date and MIME boundaries) are replaced by placeholders.
What remains must be the same bytes."""

import re

TRACE_FIELDS = (b"received:", b"return-path:", b"delivered-to:", b"x-original-to:")


def without_trace(message):
    head, separator, body = message.partition(b"\r\n\r\n")
    kept = []
    dropping = False
    for line in head.split(b"\r\n"):
        if line[:1] in (b" ", b"\t"):
            if not dropping:
                kept.append(line)
            continue
        dropping = line.lower().startswith(TRACE_FIELDS)
        if not dropping:
            kept.append(line)
    return b"\r\n".join(kept) + separator + body


def masked(message, message_id):
    """`message` without trace fields, its Message-ID, Date and boundaries as placeholders."""
    text = without_trace(message).replace(message_id.encode(), b"<MESSAGE-ID>")
    text = re.sub(rb"(?m)^Date: [^\r\n]*", b"Date: <DATE>", text)
    boundaries = []
    for boundary in re.findall(rb'boundary="([^"]+)"', text):
        if boundary not in boundaries:
            boundaries.append(boundary)
    for number, boundary in enumerate(boundaries):
        text = text.replace(boundary, b"<BOUNDARY-%d>" % number)
    return text
