"""The package as Python code expects: the with form, SendMail's parameters by name, the ASGI
page context, and type stubs that mypy --strict checks a program against."""

import asyncio
import io
import shutil
import subprocess
from pathlib import Path

import pytest

import letterdove

ROOT = Path(__file__).resolve().parents[2]
PACKAGE = ROOT / "python" / "letterdove"
BOUNDARY = "----ld"
BODY = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"email\"\r\n\r\nme@x\r\n"
        f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n"
        f"Content-Type: application/octet-stream\r\n\r\n").encode() + bytes(range(256)) * 400 + \
    f"\r\n--{BOUNDARY}--\r\n".encode()
FORM = "multipart/form-data; boundary=" + BOUNDARY


def test_with_ends_the_page_and_releases_the_instance(monkeypatch):
    calls = []
    invoke = letterdove.Letterdove._invoke
    monkeypatch.setattr(letterdove.Letterdove, "_invoke",
                        lambda self, name, kind, args: calls.append(name) or
                        invoke(self, name, kind, args))
    before = letterdove.module_counts()[0]
    variables = {"REQUEST_METHOD": "POST", "CONTENT_TYPE": FORM}
    with pytest.raises(ZeroDivisionError):
        with letterdove.Letterdove() as ld:
            assert letterdove.module_counts()[0] == before + 1
            assert ld.OnStartPage(letterdove.RequestContext(variables, BODY)) == 0
            assert ld.GetValue("email") == "me@x"
            1 / 0  # an error in the block ends the page all the same
    assert calls[-1] == "OnEndPage"
    assert letterdove.module_counts()[0] == before
    with pytest.raises(letterdove.LetterdoveError, match="released"):
        ld.GetValue("email")
    # Without a page bound, nothing but the release.
    calls.clear()
    with letterdove.Letterdove() as ld:
        ld.Priority = 1
    assert "OnEndPage" not in calls and letterdove.module_counts()[0] == before


def test_sendmail_takes_its_parameters_by_name(mail_store):
    with letterdove.Letterdove() as ld:
        ld.Port = mail_store.port
        ld.TimeOutSpan = 5
        assert ld.SendMail(RemoteHost="127.0.0.1", RecipientAddress="to@example.test",
                           FromAddress="me@example.test", Subject="by name",
                           MailData="Text") == 0, ld.LastError
        # Positional first, the rest by name, in any letter case.
        assert ld.SendMail("127.0.0.1", "to@example.test", fromaddress="me@example.test",
                           SUBJECT="mixed") == 0
        # The ones left out are empty: a required one missing is SendMail's own answer.
        assert ld.SendMail(RecipientAddress="to@example.test", FromAddress="me@x.test") == 1
        assert ld.LastError == "RemoteHost is empty"
        for wrong, message in [(dict(Host="x"), "no parameter 'Host'"),
                               (dict(RemoteHost="x", remotehost="y"), "twice")]:
            with pytest.raises(TypeError, match=message):
                ld.SendMail(**wrong)
        with pytest.raises(TypeError, match="twice"):
            ld.SendMail("127.0.0.1", RemoteHost="127.0.0.1")
        # Other methods take names too, but leave none out.
        assert ld.GetValue(Name="nothing") == ""
        with pytest.raises(TypeError, match="missing UploadPath"):
            ld.AttachFile(Name="f")
    subjects = [mail.subject for mail in mail_store.wait_for_count(2, lambda m: True)]
    assert "by name" in subjects and "mixed" in subjects


def _receive(chunks):
    messages = [{"type": "http.request", "body": c, "more_body": i + 1 < len(chunks)}
                for i, c in enumerate(chunks)]

    async def receive():
        await asyncio.sleep(0)
        return messages.pop(0) if messages else {"type": "http.disconnect"}
    return receive


def _scope(length=None):
    headers = [(b"content-type", FORM.encode()), (b"host", b"127.0.0.1:8000")]
    if length is not None:
        headers.append((b"content-length", str(length).encode()))
    return {"type": "http", "method": "POST", "path": "/upload_mail", "query_string": b"a=1",
            "headers": headers, "scheme": "http", "server": ("127.0.0.1", 8000),
            "client": ("127.0.0.1", 50000), "http_version": "1.1"}


@pytest.mark.parametrize("declared", [True, False], ids=["with length", "chunked"])
def test_an_asgi_request_is_a_page_context(declared):
    pieces = [BODY[i:i + 4096] for i in range(0, len(BODY), 4096)]
    ctx = asyncio.run(letterdove.AsgiContext.receive(
        _scope(len(BODY) if declared else None), _receive(pieces)))
    assert ctx.environ["REQUEST_METHOD"] == "POST" and ctx.environ["QUERY_STRING"] == "a=1"
    assert ctx.environ["HTTP_HOST"] == "127.0.0.1:8000"
    assert ctx.environ["CONTENT_LENGTH"] == str(len(BODY))
    with letterdove.Letterdove() as ld:
        assert ld.OnStartPage(ctx) == 0 and ld.UploadStatus == 0, ld.LastError
        assert ld.GetValue("email") == "me@x" and ld.GetFileSize("f") == 256 * 400


@pytest.mark.parametrize("declared", [True, False], ids=["with length", "chunked"])
def test_an_asgi_body_above_the_limit_is_not_taken(declared):
    pieces = [BODY[i:i + 1000] for i in range(0, len(BODY), 1000)]
    receive = _receive(pieces)
    ctx = asyncio.run(letterdove.AsgiContext.receive(
        _scope(len(BODY) if declared else None), receive, max_bytes=5000))
    taken = ctx.environ["wsgi.input"].read()
    # With a length nothing is read; without one, reading stops just past the limit.
    assert len(taken) == (0 if declared else 5001)
    with letterdove.Letterdove() as ld:
        ld.MaxRequestBytes = 5000
        assert ld.OnStartPage(ctx) == 0
        assert ld.UploadStatus == 3, ld.LastError


def test_the_stub_names_every_member_with_its_help(tmp_path):
    stub = (PACKAGE / "_component.pyi").read_text()
    assert (PACKAGE / "py.typed").exists()
    for row in letterdove.members():
        assert f"def {row['name']}(" in stub or f"    {row['name']}: " in stub, row["name"]
        if row["help"]:
            assert f'"""{row["help"]}"""' in stub, row["name"]
    generated = subprocess.run(
        ["/usr/bin/python3", str(ROOT / "scripts" / "generate_python_stubs.py"),
         str(tmp_path / "stub.pyi")], capture_output=True, text=True, cwd=ROOT)
    assert generated.returncode == 0, generated.stderr
    assert (tmp_path / "stub.pyi").read_text() == stub, "the stub is older than the member table"


PROGRAM = '''\
import asyncio
from typing import Any, Awaitable, Callable, MutableMapping

import letterdove


def send(host: str, port: int) -> str:
    with letterdove.Letterdove() as ld:
        ld.Port = port
        ld.TimeOutSpan = 5
        rc: int = ld.SendMail(RemoteHost=host, RecipientAddress="a@example.test",
                              FromAddress="b@example.test", Subject="typed")
        return ld.ServerResponse if rc == 0 else ld.LastError


async def page(scope: MutableMapping[str, Any],
               receive: Callable[[], Awaitable[MutableMapping[str, Any]]]) -> str:
    ctx = await letterdove.AsgiContext.receive(scope, receive, max_bytes=1 << 20)
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    status: int = await asyncio.to_thread(ld.OnStartPage, ctx)
    return ld.GetValue("email") if status == 0 else ld.LastError
'''


@pytest.mark.parametrize("mistake", [None, ("ld.TimeOutSpan = 5", "ld.TimeOut = 5"),
                                     ("ld.LastError\n", "ld.LastErrors\n"),
                                     ('Subject="typed"', 'Subjekt="typed"'),
                                     ("ld.Port = port", 'ld.Port = "25"')],
                         ids=["correct", "unknown property", "unknown read", "unknown keyword",
                              "wrong type"])
def test_mypy_strict_checks_a_program_against_the_stubs(tmp_path, mistake):
    if shutil.which("mypy") is None:
        pytest.fail("mypy is missing (scripts/debian-packages.txt lists it)")
    program = PROGRAM if mistake is None else PROGRAM.replace(*mistake)
    assert mistake is None or program != PROGRAM
    (tmp_path / "program.py").write_text(program)
    checked = subprocess.run(
        ["mypy", "--strict", "--no-incremental", "--cache-dir", str(tmp_path / "cache"),
         str(tmp_path / "program.py")], capture_output=True, text=True, timeout=300,
        env={"MYPYPATH": str(ROOT / "python"), "PATH": "/usr/bin:/bin"})
    if mistake is None:
        assert checked.returncode == 0, checked.stdout + checked.stderr
    else:
        assert checked.returncode == 1 and "program.py:" in checked.stdout, checked.stdout
