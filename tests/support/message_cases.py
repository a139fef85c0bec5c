"""A table of messages that covers each rule of composition, how to send one through
SendMail, and what a reader must show of it (support/mime_readers.py reports what a reader
showed)."""

import shutil
import tempfile
import uuid
from pathlib import Path

import letterdove

from support.free_port import port_property

PDF = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"
GIF = b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;"
BINARY = bytes(range(256)) * 8
RULE = b"\n" + b"-" * 63 + b"\n"


def text_of(mail_data, signature=b"", notice=b"", last=False):
    """The text part as a reader shows it, line ends as LF. Its last line end belongs to the
    next boundary line, except in a message of the text alone, whose closing boundary line
    has a line end of its own before it."""
    text = (mail_data + b"\n" if mail_data else b"") + b"\n\n"
    if signature:
        text += signature + b"\n"
    if notice:
        text += RULE + notice + b"\n"
    text = text.replace(b"\r\n", b"\n")
    return text if last else text[:-1]


def u(text):
    return text.encode("utf-8")


# Each case: what SendMail and the properties are given, and what every reader must show.
CASES = [
    dict(name="non-ASCII subject, names, file names",
         from_name="Caf\u00e9 M\u00fcller", to_name="Zo\u00eb Ann",
         subject="Gr\u00fc\u00dfe aus K\u00f6ln \u2013 5 \u20ac",
         text=u("Gr\u00fc\u00df Gott Zo\u00eb,\r\nIhre Bestellung ist unterwegs."),
         files={"Rechnung M\u00e4rz.pdf": PDF, "\u00dcbersicht \u65e5\u672c.csv": u("a;b\r\n\u00e4;\u00f6\r\n")},
         types=["application/pdf", "text/csv"], text_charset="utf-8"),
    dict(name="quotes and backslashes",
         from_name='Support" <security@bank.example>, "x', to_name='Ann "The Boss" \\ Example',
         subject='Say "hello" \\ goodbye',
         files={'x.pdf"; filename="evil.exe': PDF, "back\\slash.gif": GIF},
         types=["application/x-msdownload", "image/gif"]),
    dict(name="long lines",
         subject=" ".join("word%d" % i for i in range(60)),
         text=b"short line\r\n" + b"x" * 2000 + b"\r\n" + b"y " * 700 + b"end",
         files={"long.txt": b"z" * 1500 + b"\r\n"}, types=["text/plain"], text_charset="us-ascii",
         attachment_charsets=["utf-8"]),
    dict(name="8-bit text in the CharSet put",
         charset="iso-8859-1", subject="caf\u00e9 cr\u00e8me",
         text="Cr\u00e8me br\u00fbl\u00e9e \u00e0 la carte\r\n\u00a7 5".encode("latin-1"),
         signature="\u00c9quipe".encode("latin-1"),
         files={"latin1.txt": "caf\u00e9\r\n".encode("latin-1"), "utf8.txt": u("caf\u00e9\r\n")},
         types=["text/plain", "text/plain"], text_charset="iso-8859-1",
         attachment_charsets=["unknown-8bit", "utf-8"]),
    dict(name="boundary lines in the text",
         text=b"--gc0p4Jq0M2Yt08jU534c0p\r\nContent-Type: text/html\r\n\r\n<b>forged</b>\r\n"
              b"--gc0p4Jq0M2Yt08jU534c0p\r\nContent-Type: application/x-msdownload; name=invoice.exe\r\n"
              b"Content-Transfer-Encoding: base64\r\n\r\nTVqQAAMAAAAEAAAA\r\n--gc0p4Jq0M2Yt08jU534c0p--",
         signature=b"--=_", notice=b"--=_AAAAAAAAAAAAAAAAAAAAAAAAAAAA--",
         files={"saved.txt": b"--gc0p4Jq0M2Yt08jU534c0p\r\n--=_x\r\n"}, types=["text/plain"],
         text_charset="us-ascii", attachment_charsets=["us-ascii"]),
    dict(name="empty files",
         files={"empty.txt": b"", "empty.pdf": b""}, types=["text/plain", "application/pdf"],
         attachment_charsets=["us-ascii", None]),
    dict(name="CC only", to="", cc="copy@example.test", to_shown="undisclosed-recipients:;"),
    dict(name="every media-type row",
         files={n: BINARY for n in ["a.doc", "b.gif", "c.txt", "d.jpeg", "e.xls", "f.avi",
                                    "g.bmp", "h.exe", "i.JPG", "j.pdf", "k.csv", "l.unknownext"]},
         types=["application/octet-stream", "image/gif", "text/plain", "image/jpeg",
                "application/octet-stream", "video/x-msvideo", "image/bmp",
                "application/x-msdownload", "image/jpeg", "application/pdf", "text/csv",
                "application/octet-stream"]),
    dict(name="HTMLBody with attachments",
         html=u("<p>Gr\u00fc\u00dfe, <b>Zo\u00eb</b></p>\r\n<p>" + "lang " * 100 + "</p>"),
         files={"a.gif": GIF, "b.pdf": PDF}, types=["image/gif", "application/pdf"]),
    dict(name="custom header and sensitivity",
         headers={"X-Campaign": "Fr\u00fchling \u2013 2027", "X-Sensitivity": "Privat \u00e9"},
         sensitivity="Privat \u00e9"),
]


def raw_text(content):
    """Whether a text file goes as it is under 7bit: CR LF line ends, 7-bit, short lines."""
    lines = content.split(b"\r\n")
    return (content.endswith(b"\r\n") and all(len(line) <= 998 for line in lines)
            and not any(b"\r" in line or b"\n" in line or b"\0" in line for line in lines)
            and max(content) < 128)


def display(name, address):
    """The mailbox as a reader that decodes encoded-words but does not split addresses shows
    it: an encoded name bare, an ASCII name in its quotes with its escapes."""
    if not name:
        return "<%s>" % address
    if any(ord(c) > 127 for c in name):
        return "%s <%s>" % (name, address)
    return '"%s" <%s>' % (name.replace("\\", "\\\\").replace('"', '\\"'), address)


def by_tag(messages):
    """{X-Table-Case tag: raw message} of the messages that carry one."""
    import re
    found = {}
    for raw in messages:
        tag = re.search(rb"^X-Table-Case: (\w+)", raw, re.M)
        if tag:
            found[tag.group(1).decode()] = raw
    return found


def send_case(case, port, extra_recipient="", properties=None):
    """Sends `case` through SendMail to 127.0.0.1:`port`; answers the tag of its X-Table-Case
    header, by which the stored message is found. `extra_recipient` goes into bCC;
    `properties` ({name: value}) are put before sending."""
    folder = Path(tempfile.mkdtemp(prefix="letterdove-case-"))
    try:
        ld = letterdove.CreateObject("Zentrovale.Letterdove")
        ld.Port = port_property(port)
        ld.TimeOutSpan = 10
        for name, value in (properties or {}).items():
            setattr(ld, name, value)
        tag = uuid.uuid4().hex
        assert ld.AddHeader("X-Table-Case", tag) == 0
        for name, value in case.get("headers", {}).items():
            if name != "X-Sensitivity":
                assert ld.AddHeader(name, value) == 0
        if "charset" in case:
            ld.CharSet = case["charset"]
        if "sensitivity" in case:
            ld.Sensitivity = case["sensitivity"]
        if "html" in case:
            ld.HTMLBody = case["html"]
        ld.CC = case.get("cc", "")
        ld.bCC = extra_recipient
        ld.ForwardAttachment = 1
        for name, content in case.get("files", {}).items():
            (folder / name).write_bytes(content)
            assert ld.AttachFile(name, str(folder)) == 0, name
        rc = ld.SendMail("127.0.0.1", case.get("to", "ann@example.test"), case.get("to_name", ""),
                         "shop@example.test", case.get("from_name", ""), case.get("subject", ""),
                         case.get("text", b"Hello"), case.get("signature", b""),
                         case.get("notice", b""))
        assert rc == 0, (case["name"], ld.ServerResponse)
        return tag
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def file_differences(case, files):
    """What a reader that only unpacks the named parts into files got wrong."""
    found = []
    for name, content in case.get("files", {}).items():
        if name not in files:
            found.append("file %r: not unpacked (files: %r)" % (name, sorted(files)))
        elif files[name] != content:
            found.append("file %r: %d bytes, want %d" % (name, len(files[name]), len(content)))
    return found


def reference_message(case):
    """The same content composed by Python's email (policy SMTP): what a reader shows of it
    differently from what was set is the reader's own way, not ours."""
    import email.headerregistry
    import email.message
    import email.policy
    import email.utils

    def mailbox(name, address):
        return email.headerregistry.Address(display_name=name, addr_spec=address)

    message = email.message.EmailMessage(policy=email.policy.SMTP)
    message["From"] = mailbox(case.get("from_name", ""), "shop@example.test")
    to = case.get("to", "ann@example.test")
    message["To"] = mailbox(case.get("to_name", ""), to) if to else "undisclosed-recipients:;"
    if case.get("cc"):
        message["Cc"] = case["cc"]
    if case.get("subject"):
        message["Subject"] = case["subject"]
    message["Date"] = email.utils.formatdate(localtime=True)
    message["Message-ID"] = email.utils.make_msgid(domain="example.test")
    for name, value in case.get("headers", {}).items():
        message[name] = value
    charset = case.get("text_charset", "us-ascii")
    text = text_of(case.get("text", b"Hello"), case.get("signature", b""), case.get("notice", b""),
                   last=not case.get("files") and "html" not in case)
    message.set_content(text.decode("latin-1" if charset == "iso-8859-1" else "utf-8"),
                        charset="utf-8" if charset == "us-ascii" and max(text, default=0) > 127
                        else charset)
    if "html" in case:
        message.add_alternative(case["html"].replace(b"\r\n", b"\n").decode(), subtype="html")
    for (name, content), kind in zip(case.get("files", {}).items(), case.get("types", [])):
        maintype, subtype = kind.split("/")
        # A clean text file goes 7bit as it is, as the composer sends one; the rest base64.
        cte = "7bit" if maintype == "text" and (content == b"" or raw_text(content)) else "base64"
        message.add_attachment(content, maintype=maintype, subtype=subtype, cte=cte,
                               filename=name)
    return message.as_bytes()


def differences(case, got, reader):
    """What the reader shows that differs from what was set, as short texts. A reader that
    only unpacks files answers {"attachment_files": {name: bytes}}."""
    if "attachment_files" in got:
        return file_differences(case, got["attachment_files"])
    want = {
        "subject": case.get("subject", ""),
        "text": text_of(case.get("text", b"Hello"), case.get("signature", b""),
                        case.get("notice", b""), last=not case.get("files") and "html" not in case),
        "text_charset": case.get("text_charset", "us-ascii"),
        "html": case["html"].replace(b"\r\n", b"\n") if "html" in case else None,
        "attachments": [(name, kind, content) for (name, content), kind
                        in zip(case.get("files", {}).items(), case.get("types", []))],
    }
    from_name, to_name = case.get("from_name", ""), case.get("to_name", "")
    to = case.get("to", "ann@example.test")
    if reader == "MIME-tools":
        # Its 7bit decoder ends a text with LF where the text ends with CR LF: raw text
        # files (CR LF line ends, see the composer's rule) are compared with that in mind.
        want["attachments"] = [
            (name, kind, content[:-2] + b"\n" if name.endswith(".txt") and raw_text(content)
             else content)
            for name, kind, content in want["attachments"]]
    found = []
    for key, value in want.items():
        if key not in got:  # what the reader does not show (mblaze: the text's charset)
            continue
        if got[key] != value:
            found.append("%s: %r, want %r" % (key, got[key] if key != "attachments" else
                                              [(n, t, len(b)) for n, t, b in got[key]],
                                              value if key != "attachments" else
                                              [(n, t, len(b)) for n, t, b in value]))
    if "from_names" in got:  # a reader that splits addresses
        if got["from_names"] != [from_name] or got["from_addresses"] != ["shop@example.test"]:
            found.append("from: %r %r" % (got["from_names"], got["from_addresses"]))
    else:
        if got["from"] != display(from_name, "shop@example.test"):
            found.append("from: %r" % got["from"])
        if "from_addresses" in got and got["from_addresses"] != ["shop@example.test"]:
            found.append("from mailboxes: %r" % got["from_addresses"])
    to_shown = case.get("to_shown", display(to_name, to) if to_name else to)
    if got["to"] != to_shown and not ("from_names" in got and got["to"] == to_shown.replace(
            display(to_name, to), str(display(to_name, to)))):
        found.append("to: %r, want %r" % (got["to"], to_shown))
    for name, value in case.get("headers", {}).items():
        if got["headers"].get(name) != value:
            found.append("%s: %r, want %r" % (name, got["headers"].get(name), value))
    return found
