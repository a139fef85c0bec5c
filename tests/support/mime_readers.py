"""Independent MIME readers, each reporting what it understood of one message in the same
form, so that a test can compare them with what was set:

    {"subject": str, "from": str, "from_addresses": [str], "to": str,
     "headers": {name: str}, "text": bytes, "text_charset": str, "html": bytes or None,
     "attachments": [(file name, content type, bytes)]}

Texts are what the reader shows (encoded-words decoded; a display name as the header gives
it, quotes included, where the reader does not split addresses). Bytes of the message text
have their line ends as LF. The readers: Python's email package with policy.default, Perl's
MIME-tools (libmime-tools-perl) and reformime (maildrop).
"""

import email
import email.policy
import json
import shutil
import subprocess
from pathlib import Path

MIME_TOOLS_READER = Path(__file__).with_name("read_with_mime_tools.pl")


def missing_readers():
    """{reader: why it cannot run} for the readers that are not installed."""
    missing = {}
    probe = subprocess.run(["perl", "-MMIME::Parser", "-MMail::Address", "-e", "1"],
                           capture_output=True)
    if probe.returncode != 0:
        missing["MIME-tools"] = "Perl MIME-tools is not installed (libmime-tools-perl)"
    if shutil.which("reformime") is None:
        missing["reformime"] = "reformime is not installed (maildrop)"
    return missing


def _lf(data):
    return data.replace(b"\r\n", b"\n") if data is not None else None


def read_with_python(raw, header_names=()):
    message = email.message_from_bytes(raw, policy=email.policy.default)
    result = {"subject": str(message["Subject"] or ""), "headers": {}}
    from_field = message["From"]
    result["from_addresses"] = [a.addr_spec for a in from_field.addresses] if from_field else []
    result["from"] = str(from_field) if from_field else ""
    result["from_names"] = [a.display_name for a in from_field.addresses] if from_field else []
    to_field = message["To"]
    result["to"] = str(to_field) if to_field else ""
    for name in header_names:
        result["headers"][name] = str(message[name]) if message[name] is not None else None
    body = message.get_body(("plain",))
    result["text"] = _lf(body.get_payload(decode=True)) if body else None
    result["text_charset"] = body.get_content_charset() if body else None
    html = message.get_body(("html",))
    result["html"] = _lf(html.get_payload(decode=True)) if html else None
    result["attachments"] = [(part.get_filename(), part.get_content_type(),
                              part.get_payload(decode=True) or b"")
                             for part in message.iter_attachments()]
    result["defects"] = [type(d).__name__ for part in message.walk() for d in part.defects]
    return result


def read_with_mime_tools(raw, header_names=()):
    done = subprocess.run(["perl", str(MIME_TOOLS_READER), *header_names], input=raw,
                          capture_output=True, timeout=60, check=True)
    got = json.loads(done.stdout)
    as_text = lambda h: bytes.fromhex(h).decode("utf-8", errors="replace") if h else ""  # noqa: E731
    result = {"subject": as_text(got["subject"]), "from": as_text(got["from"]),
              "to": as_text(got["to"]), "from_addresses": got["from_addresses"],
              "headers": {name: as_text(value) if value is not None else None
                          for name, value in got["headers"].items()}}
    leaves = got["parts"]
    texts = [p for p in leaves if not p["attachment"] and p["type"] == "text/plain"]
    htmls = [p for p in leaves if not p["attachment"] and p["type"] == "text/html"]
    result["text"] = _lf(bytes.fromhex(texts[0]["bytes"])) if texts else None
    result["text_charset"] = texts[0]["charset"] if texts else None
    result["html"] = _lf(bytes.fromhex(htmls[0]["bytes"])) if htmls else None
    result["attachments"] = [
        (bytes.fromhex(p["filename"]).decode("utf-8", errors="replace") if p["filename"] else None,
         p["type"], bytes.fromhex(p["bytes"])) for p in leaves if p["attachment"]]
    return result


def _reformime(args, raw):
    return subprocess.run(["reformime", *args], input=raw, capture_output=True, timeout=60,
                          check=True).stdout


def _header(raw, name):
    """The unfolded value of the first header field `name` of the message, or None."""
    head = raw.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    fields = []
    for line in head.split("\r\n"):
        if line[:1] in (" ", "\t") and fields:
            fields[-1] += line
        else:
            fields.append(line)
    for field in fields:
        key, _, value = field.partition(":")
        if key.lower() == name.lower():
            return value.strip(" \t")
    return None


def read_with_reformime(raw, header_names=()):
    def decoded(name):
        value = _header(raw, name)
        if value is None:
            return None
        # reformime -h decodes the encoded-words of a header value into UTF-8.
        shown = subprocess.run(["reformime", "-c", "utf-8", "-h", value.encode("latin-1")],
                               capture_output=True, timeout=60, check=True).stdout
        return shown.decode("utf-8", errors="replace").rstrip("\n")

    result = {"subject": decoded("Subject") or "", "from": decoded("From") or "",
              "to": decoded("To") or "", "headers": {n: decoded(n) for n in header_names}}
    sections = []
    for block in _reformime(["-i"], raw).decode("utf-8", errors="replace").split("\n\n"):
        info = {}
        for line in block.splitlines():
            key, _, value = line.partition(": ")
            info[key] = value
        if info.get("section") and not info.get("content-type", "").startswith("multipart/"):
            sections.append(info)
    result["attachments"] = []
    result["text"] = result["html"] = result["text_charset"] = None
    for info in sections:
        data = _reformime(["-e", "-s", info["section"]], raw)
        if info.get("content-disposition") == "attachment":
            result["attachments"].append(
                (info.get("content-disposition-filename") or info.get("content-name"),
                 info["content-type"], data))
        elif info["content-type"] == "text/plain" and result["text"] is None:
            result["text"], result["text_charset"] = _lf(data), info.get("charset")
        elif info["content-type"] == "text/html" and result["html"] is None:
            result["html"] = _lf(data)
    return result


READERS = {
    "python email": read_with_python,
    "MIME-tools": read_with_mime_tools,
    "reformime": read_with_reformime,
}
