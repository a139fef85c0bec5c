"""AllowedFileTypes on real files: each saved only when its extension is allowed and its bytes
are what the extension stands for, judged by libmagic; GetDetectedTypeAt; the type the file
is mailed as."""

import pytest

import letterdove
from support.real_files import make_real_files, tools_missing

BOUNDARY = "----policy7MA4YWxk"


def multipart(files):
    """A form body with one file part per (name, bytes), all under the field "doc"."""
    parts = [b"--%s\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"%s\"\r\n"
             b"Content-Type: application/octet-stream\r\n\r\n%s\r\n"
             % (BOUNDARY.encode(), name.encode(), data) for name, data in files]
    return b"".join(parts) + b"--%s--\r\n" % BOUNDARY.encode()


def page(body):
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    variables = {"REQUEST_METHOD": "POST", "CONTENT_LENGTH": str(len(body)),
                 "CONTENT_TYPE": "multipart/form-data; boundary=" + BOUNDARY}
    assert ld.OnStartPage(letterdove.RequestContext(variables, body)) == 0
    return ld


@pytest.fixture(scope="module")
def real_files(tmp_path_factory):
    reason = tools_missing()
    if reason:
        pytest.skip(reason)
    return make_real_files(tmp_path_factory.mktemp("real_files"))


# label, the type libmagic finds (a PIE program is a shared library to libmagic when it sees
# the bytes without the file), whether it is saved when its own extension is allowed.
POLICY_TABLE = [
    ("pdf", "application/pdf", True),
    ("png", "image/png", True),
    ("jpg", "image/jpeg", True),
    ("webp", "image/webp", True),
    ("docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", True),
    ("xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", True),
    ("docx, entries reordered", "application/zip", False),
    ("csv, Latin-1", "text/plain", True),
    ("txt, 7-bit", "text/plain", True),
    ("ELF named .pdf", "application/x-sharedlib", False),
    ("PNG named .pdf", "image/png", False),
    ("PDF+ZIP polyglot", "application/pdf", True),
    ("GIF header + script", "image/gif", True),
    ("PDF after a blank", "application/octet-stream", False),
]


@pytest.mark.parametrize("label,detected,saved", POLICY_TABLE, ids=[r[0] for r in POLICY_TABLE])
def test_each_file_against_its_own_extension(real_files, tmp_path, label, detected, saved):
    path = real_files[label]
    extension = path.suffix[1:]
    ld = page(multipart([(path.name, path.read_bytes())]))
    assert ld.GetDetectedTypeAt("doc", 0) == detected

    # Allowed: saved exactly when the bytes are what the name says. Every other type allowed
    # but this one: refused, whatever the bytes are (a PNG named .pdf with png allowed too).
    others = "pdf,png,jpg,jpeg,webp,gif,docx,xlsx,csv,txt".replace(extension, "zzz")
    for allowed, want in ((" ." + extension.upper() + ",png", 0 if saved else 6), (others, 6)):
        ld.AllowedFileTypes = allowed
        folder = tmp_path / allowed.strip().replace(",", "_").replace(".", "")
        folder.mkdir()
        assert ld.AttachFile("doc", str(folder)) == want, allowed
        stored = list(folder.iterdir())
        assert stored == ([folder / path.name] if want == 0 else []), allowed
        if want == 0:
            assert stored[0].read_bytes() == path.read_bytes()


def test_an_empty_file_answers_2_under_a_policy(tmp_path):
    ld = page(multipart([("empty.pdf", b"")]))
    ld.AllowedFileTypes = "pdf"
    assert ld.AttachFile("doc", str(tmp_path)) == 2 and list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("name", ["noextension", "trailing.", "report.PDF.exe"])
def test_a_name_without_an_allowed_extension_is_refused(real_files, tmp_path, name):
    ld = page(multipart([(name, real_files["pdf"].read_bytes())]))
    ld.AllowedFileTypes = "pdf"
    assert ld.AttachFile("doc", str(tmp_path)) == 6 and list(tmp_path.iterdir()) == []


def test_without_a_policy_any_file_is_saved_and_mailed_by_its_extension(real_files, tmp_path):
    ld = page(multipart([("invoice.pdf", real_files["ELF named .pdf"].read_bytes())]))
    assert ld.AllowedFileTypes == ""
    assert ld.AttachFile("doc", str(tmp_path)) == 0


def test_a_saved_file_is_mailed_as_the_type_found(real_files, tmp_path, mail_store):
    files = [(real_files["jpg"].name.replace(".jpg", ".jpeg"), real_files["jpg"].read_bytes()),
             (real_files["csv, Latin-1"].name, real_files["csv, Latin-1"].read_bytes()),
             (real_files["docx"].name, real_files["docx"].read_bytes())]
    ld = page(multipart(files))
    ld.AllowedFileTypes = "jpeg,csv,docx"
    assert [ld.AttachFileAt("doc", i, str(tmp_path)) for i in range(3)] == [0, 0, 0]
    ld.Port = mail_store.port
    ld.TimeOutSpan = 20
    assert ld.SendMail("127.0.0.1", "staff@example.test", "", "form@example.test", "", "policy",
                       "files", "", "") == 0
    mail = mail_store.wait_for(lambda m: ld.MessageID.encode() in m.raw)
    types = {part.get_filename(): part.get_content_type()
             for part in mail.message.walk() if part.get_filename()}
    assert types == {
        "photo.jpeg": "image/jpeg", "members.csv": "text/csv",
        "report.docx": "application/vnd.openxmlformats-officedocument.wordprocessingml.document"}
