"""The name rule from the browser to the disk to the mail: files uploaded under names that
hide what they are (NFD, a right-to-left override, controls, 300 bytes, only dots, a Windows
path) are saved under the safe name, GetFileName answers it, and every MIME reader (Python's
email, Perl's MIME-tools, reformime) shows it as the attachment's name, also after Postfix and
Dovecot delivered the mail and IMAP handed it back."""
import os
import re
import uuid

import pytest

import letterdove
from support.free_port import port_property
from support.mime_readers import READERS, missing_readers, read_with_python

NAMES = [
    ("NFD", "cafe\u0301 cre\u0300me.txt", "caf\u00e9 cr\u00e8me.txt"),
    ("right-to-left override", "report\u202efdp.exe", "reportfdp.exe"),
    ("controls", "a\tb\x01c\x7fd\u0085e.txt", "abcde.txt"),
    ("300 bytes", "\u00e9" * 148 + ".pdf", "\u00e9" * 98 + ".pdf"),
    ("only dots", "...", "upload"),
    ("a Windows path", "C:\\Users\\ann\\..\\scan.pdf", "scan.pdf"),
]
BOUNDARY = "----names"


def upload_body():
    parts = []
    for index, (_, sent, _) in enumerate(NAMES):
        parts.append(("--%s\r\nContent-Disposition: form-data; name=\"f%d\"; filename=\"%s\"\r\n"
                      "Content-Type: application/octet-stream\r\n\r\n" % (BOUNDARY, index, sent))
                     .encode() + b"bytes of file %d\r\n" % index)
    return b"".join(parts) + ("--%s--\r\n" % BOUNDARY).encode()


def send_uploads(port, to, folder):
    """Uploads the files, saves them into `folder` and mails them to `to`; answers the tag of
    the mail's X-Upload-Names header."""
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    context = letterdove.RequestContext(
        {"REQUEST_METHOD": "POST", "CONTENT_TYPE": "multipart/form-data; boundary=" + BOUNDARY},
        upload_body())
    assert ld.OnStartPage(context) == 0 and ld.UploadStatus == 0
    for index, (title, _, want) in enumerate(NAMES):
        assert ld.GetFileName("f%d" % index) == want, title
        assert ld.AttachFile("f%d" % index, str(folder)) == 0, title
    tag = uuid.uuid4().hex
    assert ld.AddHeader("X-Upload-Names", tag) == 0
    ld.Port = port_property(port)
    ld.TimeOutSpan = 10
    assert ld.SendMail("127.0.0.1", to, "", "forms@example.test", "", "uploads", "see files", "",
                       "") == 0, ld.ServerResponse
    ld.OnEndPage()
    return tag


def names_shown(read, raw):
    return [name for name, _, _ in read(raw)["attachments"]]


def test_the_saved_file_and_every_reader_carry_the_safe_name(mail_store, tmp_path, monkeypatch):
    monkeypatch.setenv("LETTERDOVE_DIR", str(tmp_path))
    saved = tmp_path / "saved"
    saved.mkdir()
    tag = send_uploads(mail_store.port, "ann@example.test", saved).encode()
    want = [name for _, _, name in NAMES]
    assert sorted(os.listdir(saved)) == sorted(want)
    mail = mail_store.wait_for(lambda m: tag in m.raw)
    assert mail is not None
    missing = missing_readers()
    for reader, read in READERS.items():
        if reader not in missing:
            assert names_shown(read, mail.raw) == want, reader
    if missing:
        pytest.skip("; ".join(missing.values()))


def test_the_names_survive_postfix_dovecot_and_imap(mailbox_server, tmp_path, monkeypatch):
    monkeypatch.setenv("LETTERDOVE_DIR", str(tmp_path))
    saved = tmp_path / "saved"
    saved.mkdir()
    tag = send_uploads(mailbox_server.postfix.port, "bob@example.test", saved).encode()
    fetched = mailbox_server.dovecot.wait_for(
        "bob", lambda messages: any(tag in raw for raw in messages), timeout=60)
    assert fetched, mailbox_server.postfix.log()[-3000:]
    raw = next(raw for raw in fetched if re.search(rb"^X-Upload-Names: " + tag, raw, re.M))
    assert names_shown(read_with_python, raw) == [name for _, _, name in NAMES]
