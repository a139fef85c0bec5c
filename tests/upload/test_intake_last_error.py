"""After OnStartPage, LastError says why the intake parsed no whole body, for every UploadStatus,
and is empty after a body was parsed (also when it held a failure before)."""

import io

import pytest

import letterdove

BOUNDARY = "----ld"
FORM = "multipart/form-data; boundary=" + BOUNDARY


def body(parts):
    return b"".join(b"--%s\r\nContent-Disposition: form-data; name=\"f%d\"\r\n\r\nv\r\n"
                    % (BOUNDARY.encode(), i) for i in range(parts)) + b"--%s--\r\n" % (
        BOUNDARY.encode())


FILE_BODY = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n"
             f"\r\n{'x' * 100}\r\n--{BOUNDARY}--\r\n").encode()


def request(method="POST", content_type=FORM, data=body(1), length=None):
    """A request whose CONTENT_LENGTH may say more than its body holds."""
    return letterdove.WsgiContext({
        "REQUEST_METHOD": method, "CONTENT_TYPE": content_type,
        "CONTENT_LENGTH": str(len(data) if length is None else length),
        "wsgi.input": io.BytesIO(data)})


CASES = [
    # name, properties, request, UploadStatus, LastError
    ("parsed", {}, request(), 0, ""),
    ("a GET", {}, request(method="GET", data=b""), 1,
     'upload: no body to read: the request method is "GET", not POST'),
    ("not a form", {}, request(content_type="text/plain"), 1,
     'upload: no body to read: CONTENT_TYPE is "text/plain", not a form — a form with files '
     'needs enctype="multipart/form-data"'),
    ("no spool", {"folder": "missing"}, request(), 2,
     "upload: no spool file in {folder}: No such file or directory — set LETTERDOVE_DIR to a "
     "private folder the page may write"),
    ("too large", {"MaxRequestBytes": 64 * 1024 * 1024}, request(length=200 * 1024 * 1024), 3,
     "upload: the request is larger than MaxRequestBytes (64 MiB): CONTENT_LENGTH 209715200"),
    ("too large, not whole MiB", {"MaxRequestBytes": 10}, request(), 3,
     "upload: the request is larger than MaxRequestBytes (10 bytes): CONTENT_LENGTH "
     + str(len(body(1)))),
    ("too many parts", {"MaxParts": 2}, request(data=body(5)), 4,
     "upload: more than MaxParts (2) parts; the first 2 are kept"),
    ("a file over MaxFileBytes", {"MaxFileBytes": 10}, request(data=FILE_BODY), 6,
     "upload: a file was larger than MaxFileBytes (10 bytes) or beyond MaxFiles ({max_files}); "
     "it was dropped"),
    ("cut short", {}, request(length=len(body(1)) + 50), 5,
     "upload: the body ended after %d of %d bytes; the fields read so far are kept"
     % (len(body(1)), len(body(1)) + 50)),
]


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_last_error_after_each_intake(case, tmp_path, monkeypatch):
    name, properties, context, status, want = case
    properties = dict(properties)
    folder = tmp_path / properties.pop("folder", "")
    monkeypatch.setenv("LETTERDOVE_DIR", str(folder))
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    for key, value in properties.items():
        setattr(ld, key, value)
    # A failure before must not linger: the text is that of this intake.
    ld.SendMail("", "", "", "", "", "", "", "", "")
    assert ld.LastError == "RemoteHost is empty"
    assert ld.OnStartPage(context) == 0
    assert ld.UploadStatus == status
    assert ld.LastError == want.format(folder=folder, max_files=ld.MaxFiles)
    ld.OnEndPage()


def test_a_page_context_that_fails_is_named():
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    assert ld.OnStartPage(None) != 0
    assert ld.LastError == "OnStartPage: no page context was given"
