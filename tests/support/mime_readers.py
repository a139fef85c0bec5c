"""Independent MIME readers, each reporting what it understood of one message in the same
form, so that a test can compare them with what was set:

    {"subject": str, "from": str, "from_addresses": [str], "to": str,
     "headers": {name: str}, "text": bytes, "text_charset": str, "html": bytes or None,
     "attachments": [(file name, content type, bytes)]}

Texts are what the reader shows (encoded-words decoded; a display name as the header gives
it, quotes included, where the reader does not split addresses). Bytes of the message text
have their line ends as LF. The readers: Python's email package with policy.default and with
compat32, Perl's MIME-tools (libmime-tools-perl), Email::MIME and Mail::Message, Ruby's mail,
PHP's mailparse, GMime 3, mblaze, reformime (maildrop), node's mailparser (npm, its lock file in
support/node_reader); munpack (mpack) and ripmime only unpack files.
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
    probes = {
        "Email::MIME": (["perl", "-MEmail::MIME", "-e", "1"], "libemail-mime-perl"),
        "ruby mail": (["ruby", "-rmail", "-e", "1"], "ruby-mail"),
        "PHP mailparse": (["php", "-r", "exit(function_exists('mailparse_msg_create') ? 0 : 1);"],
                          "php-cli, php-mailparse"),
        "GMime": (["/usr/bin/python3", "-c", "import gi; gi.require_version('GMime', '3.0')"],
                  "python3-gi, gir1.2-gmime-3.0"),
        "Mail::Message": (["perl", "-MMail::Message", "-e", "1"], "libmail-message-perl"),
        "mblaze": (["mshow", "-h"], "mblaze"),
        "munpack": (["munpack", "-h"], "mpack"),
        "ripmime": (["ripmime", "--version"], "ripmime"),
    }
    node_reader = Path(__file__).with_name("node_reader")
    if shutil.which("node") is None or shutil.which("npm") is None:
        missing["node mailparser"] = "node and npm are not installed (nodejs, npm)"
    elif not (node_reader / "node_modules" / "mailparser").is_dir():
        installed = subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"],
                                   cwd=node_reader, capture_output=True, text=True, timeout=300)
        if installed.returncode != 0:
            missing["node mailparser"] = "npm ci failed: " + installed.stderr[-300:]
    for reader, (command, package) in probes.items():
        try:
            subprocess.run(command, capture_output=True, timeout=30,
                           check=reader not in ("munpack", "mblaze"))
        except (OSError, subprocess.CalledProcessError):
            missing[reader] = "%s is not installed (%s)" % (reader, package)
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
    return _read_with_program(["perl", str(MIME_TOOLS_READER)], raw, header_names)


def _read_with_program(command, raw, header_names):
    """What a reader program that prints the JSON of read_with_mime_tools.pl understood."""
    done = subprocess.run([*command, *header_names], input=raw,
                          capture_output=True, timeout=60, check=True)
    got = json.loads(done.stdout)
    as_text = lambda h: bytes.fromhex(h).decode("utf-8", errors="replace") if h else ""  # noqa: E731
    result = {"subject": as_text(got["subject"]), "from": as_text(got["from"]),
              "to": as_text(got["to"]),
              "headers": {name: as_text(value) if value is not None else None
                          for name, value in got["headers"].items()}}
    leaves = got["parts"]
    texts = [p for p in leaves if not p["attachment"] and p["type"] == "text/plain"]
    htmls = [p for p in leaves if not p["attachment"] and p["type"] == "text/html"]
    result["text"] = _lf(bytes.fromhex(texts[0]["bytes"])) if texts else None
    if not texts or "charset" in texts[0]:  # a reader that does not tell it leaves it out
        result["text_charset"] = texts[0]["charset"] if texts else None
    result["html"] = _lf(bytes.fromhex(htmls[0]["bytes"])) if htmls else None
    result["attachments"] = [
        (bytes.fromhex(p["filename"]).decode("utf-8", errors="replace") if p["filename"] else None,
         p["type"], bytes.fromhex(p["bytes"])) for p in leaves if p["attachment"]]
    if "from_addresses" in got:
        result["from_addresses"] = got["from_addresses"]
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


def read_with_python_compat32(raw, header_names=()):
    """Python's email with its older policy, compat32: headers stay encoded until decoded."""
    import email.header

    def shown(value):
        if value is None:
            return None
        return str(email.header.make_header(email.header.decode_header(str(value))))

    message = email.message_from_bytes(raw, policy=email.policy.compat32)
    result = {"subject": shown(message["Subject"]) or "", "from": shown(message["From"]) or "",
              "to": shown(message["To"]) or "",
              "headers": {name: shown(message[name]) for name in header_names}}
    result["from_addresses"] = [address for _, address in
                                email.utils.getaddresses(message.get_all("From", []))]
    result["text"] = result["text_charset"] = result["html"] = None
    result["attachments"] = []
    for part in message.walk():
        if part.is_multipart():
            continue
        filename = part.get_filename()
        if filename is not None and "=?" in filename:
            filename = shown(filename)
        if part.get("Content-Disposition", "").startswith("attachment"):
            result["attachments"].append((filename, part.get_content_type(),
                                          part.get_payload(decode=True) or b""))
        elif part.get_content_type() == "text/plain" and result["text"] is None:
            result["text"] = _lf(part.get_payload(decode=True))
            result["text_charset"] = part.get_content_charset()
        elif part.get_content_type() == "text/html" and result["html"] is None:
            result["html"] = _lf(part.get_payload(decode=True))
    return result


def read_with_gmime(raw, header_names=()):
    """GMime 3 through PyGObject (gir1.2-gmime-3.0)."""
    import gi
    gi.require_version("GMime", "3.0")
    from gi.repository import GLib, GMime
    GMime.init()
    stream = GMime.StreamMem.new_with_buffer(raw)
    message = GMime.Parser.new_with_stream(stream).construct_message(None)

    def shown(name):
        header = message.get_header_list().get_header(name)
        if header is None:
            return None
        return GMime.utils_header_decode_text(None, header.get_raw_value().strip(" \t\r\n"))

    result = {"subject": message.get_subject() or "", "from": shown("From") or "",
              "to": shown("To") or "", "headers": {name: shown(name) for name in header_names}}
    result["text"] = result["text_charset"] = result["html"] = None
    result["attachments"] = []
    parts = []
    message.foreach(lambda parent, part, data: parts.append(part), None)
    for part in parts:
        if not isinstance(part, GMime.Part):
            continue
        content_type = part.get_content_type()
        kind = "%s/%s" % (content_type.get_media_type(), content_type.get_media_subtype())
        out = GMime.StreamMem.new()
        part.get_content().write_to_stream(out)
        data = bytes(out.get_byte_array())
        disposition = part.get_disposition()
        if disposition is not None and disposition.lower() == "attachment":
            result["attachments"].append((part.get_filename(), kind.lower(), data))
        elif kind == "text/plain" and result["text"] is None:
            result["text"] = _lf(data)
            result["text_charset"] = content_type.get_parameter("charset")
        elif kind == "text/html" and result["html"] is None:
            result["html"] = _lf(data)
    del GLib
    return result


def read_with_mblaze(raw, header_names=()):
    """mblaze: mhdr -d for the decoded header fields, mshow -t for the parts and mshow -O for
    each part's decoded bytes. A part with a name is an attachment."""
    import os
    import re
    import tempfile
    with tempfile.TemporaryDirectory(prefix="letterdove-mblaze-") as folder:
        message = Path(folder) / "message.eml"
        message.write_bytes(raw)
        (Path(folder) / "seq").touch()
        environment = dict(os.environ, MBLAZE=folder)

        def run(*command, check=True):
            return subprocess.run(command, capture_output=True, timeout=60, check=check,
                                  env=environment).stdout

        def header(name):
            # mhdr exits with 1 for a field the message does not have.
            shown = run("mhdr", "-d", "-h", name, str(message), check=False).decode(
                "utf-8", "replace")
            return shown.rstrip("\n") if shown else None

        result = {"subject": header("Subject") or "", "from": header("From") or "",
                  "to": header("To") or "", "headers": {n: header(n) for n in header_names},
                  "text": None, "html": None, "attachments": []}
        tree = run("mshow", "-t", str(message)).decode("utf-8", "replace")
        for number, kind, name in re.findall(r'^\s*(\d+): (\S+) size=\d+(?: name="(.*)")?$',
                                             tree, re.M):
            if kind.startswith("multipart/"):
                continue
            data = run("mshow", "-O", str(message), number)
            if name:
                result["attachments"].append((name, kind, data))
            elif kind == "text/plain" and result["text"] is None:
                result["text"] = _lf(data)
            elif kind == "text/html" and result["html"] is None:
                result["html"] = _lf(data)
        return result


def _files_written(command, raw, folder_option):
    """{file name: bytes} a program that unpacks a message into a folder wrote there."""
    import tempfile
    with tempfile.TemporaryDirectory(prefix="letterdove-reader-") as folder:
        message = Path(folder) / "message.eml"
        message.write_bytes(raw)
        out = Path(folder) / "out"
        out.mkdir()
        subprocess.run([*command(str(message), str(out))], capture_output=True, timeout=60,
                       check=True, cwd=folder)
        return {path.name: path.read_bytes() for path in out.iterdir() if path.is_file()}


def read_with_munpack(raw, header_names=()):
    """mpack's munpack: only the named parts, as files (the text part has no name)."""
    files = _files_written(lambda message, out: ["munpack", "-q", "-t", "-C", out, message],
                           raw, None)
    return {"attachment_files": files}


def read_with_ripmime(raw, header_names=()):
    """ripmime: every part as a file; the nameless ones (the text) as textfileN."""
    files = _files_written(lambda message, out: ["ripmime", "-i", message, "-d", out,
                                                  "--no-nameless"], raw, None)
    return {"attachment_files": files}


READERS = {
    "python email": read_with_python,
    "python compat32": read_with_python_compat32,
    "MIME-tools": read_with_mime_tools,
    "Email::MIME": lambda raw, names=(): _read_with_program(
        ["perl", str(Path(__file__).with_name("read_with_email_mime.pl"))], raw, names),
    "ruby mail": lambda raw, names=(): _read_with_program(
        ["ruby", str(Path(__file__).with_name("read_with_ruby_mail.rb"))], raw, names),
    "PHP mailparse": lambda raw, names=(): _read_with_program(
        ["php", str(Path(__file__).with_name("read_with_mailparse.php"))], raw, names),
    "Mail::Message": lambda raw, names=(): _read_with_program(
        ["perl", str(Path(__file__).with_name("read_with_mail_message.pl"))], raw, names),
    "GMime": read_with_gmime,
    "mblaze": read_with_mblaze,
    "reformime": read_with_reformime,
    "node mailparser": lambda raw, names=(): _read_with_program(
        ["node", str(Path(__file__).with_name("node_reader") / "read_with_mailparser.js")], raw,
        names),
}

# Readers that only unpack the named parts into files: {"attachment_files": {name: bytes}}.
FILE_READERS = {
    "munpack": read_with_munpack,
    "ripmime": read_with_ripmime,
}
