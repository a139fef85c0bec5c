"""The Python page contexts: the body handed over by its descriptor where that is safe, read
through Python where it is not, and a WSGI body of unknown length read to its end, also through
a real gunicorn."""
import http.client
import io
import json
import os
import socket
import subprocess
import sys
import textwrap
import threading
from pathlib import Path

import pytest

import letterdove
from letterdove import contexts
from support.child_process import stop_child
from support.free_port import free_port, wait_for_port

FORM = b"name=J%C3%B6rg+M&note=a%26b%3Dc%2B%25&empty="
FORM_TYPE = "application/x-www-form-urlencoded"


def post_variables(body, **extra):
    return {"REQUEST_METHOD": "POST", "CONTENT_TYPE": FORM_TYPE,
            "CONTENT_LENGTH": str(len(body)), **extra}


@pytest.fixture
def ld():
    return letterdove.CreateObject("Zentrovale.Letterdove")


@pytest.fixture
def socket_pair():
    """A connected pair: what is sent on the first is read from the second."""
    sender, receiver = socket.socketpair()
    yield sender, receiver
    sender.close()
    receiver.close()


def test_the_descriptor_is_given_only_where_it_reads_what_the_stream_would(tmp_path, socket_pair):
    sender, receiver = socket_pair
    sender.sendall(b"xyz")
    path = tmp_path / "body"
    path.write_bytes(FORM)
    untouched = open(path, "rb")
    started = open(path, "rb")
    started.read(3)  # the rest of the file now waits in the stream's buffer
    raw_file = open(path, "rb", buffering=0)
    buffered_socket = receiver.makefile("rb")
    raw_socket = receiver.makefile("rb", buffering=0)
    cases = [
        ("an unbuffered file", raw_file, raw_file.fileno()),
        ("a buffered file nothing was read of", untouched, untouched.fileno()),
        ("a buffered file with bytes in its buffer", started, -1),
        ("a buffered socket (it may hold body bytes)", buffered_socket, -1),
        ("an unbuffered socket", raw_socket, receiver.fileno()),
        ("a stream without a descriptor", io.BytesIO(FORM), -1),
    ]
    try:
        for title, stream, want in cases:
            assert contexts._unbuffered_descriptor(stream) == want, title
        receiver.setblocking(False)
        assert contexts._unbuffered_descriptor(raw_socket) == -1, "a non-blocking socket"
    finally:
        for stream in (untouched, started, raw_file, buffered_socket, raw_socket):
            stream.close()


class NoReads:
    """Fails the test if the component reads the body through Python."""

    def __init__(self, context):
        context.read = self.read

    def read(self, count):
        raise AssertionError("the body went through Python")


def test_a_wsgi_input_with_a_safe_descriptor_is_read_by_the_component(ld, socket_pair):
    sender, receiver = socket_pair
    stream = receiver.makefile("rb", buffering=0)
    sender.sendall(FORM + b"&after=the-body")
    context = letterdove.WsgiContext(dict(post_variables(FORM), **{"wsgi.input": stream}))
    NoReads(context)
    assert ld.OnStartPage(context) == 0
    assert ld.UploadStatus == 0
    assert (ld.GetValue("name"), ld.GetValue("note")) == ("J\u00f6rg M", "a&b=c+%")
    assert ld.GetValue("after") == "", "no byte past CONTENT_LENGTH is read"
    assert receiver.recv(100) == b"&after=the-body"


def test_a_stream_read_in_part_already_gives_the_rest_through_python(ld, tmp_path):
    path = tmp_path / "body"
    path.write_bytes(b"junk" + FORM)
    stream = open(path, "rb")
    stream.read(4)
    with stream:
        assert ld.OnStartPage(letterdove.CgiContext(post_variables(FORM), stream)) == 0
    assert ld.GetValue("note") == "a&b=c+%"


def test_a_cgi_page_takes_its_standard_input_by_descriptor(tmp_path):
    """The default CgiContext in a process of its own, its standard input a file, as a web
    server starts a CGI page."""
    page = tmp_path / "page.py"
    page.write_text(textwrap.dedent("""
        import letterdove
        ctx = letterdove.CgiContext()
        ctx.read = None  # any read through Python would fail the intake
        ld = letterdove.CreateObject("Zentrovale.Letterdove")
        ld.OnStartPage(ctx)
        print(ld.UploadStatus, ld.GetValue("note"), ld.GetQueryValue("id"))
    """))
    body = tmp_path / "body"
    body.write_bytes(FORM)
    with open(body, "rb") as stdin:
        run = subprocess.run([sys.executable, str(page)], stdin=stdin, capture_output=True,
                             text=True, timeout=60,
                             env={**os.environ, **post_variables(FORM, QUERY_STRING="id=7"),
                                  "LETTERDOVE_DIR": str(tmp_path)})
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["0", "a&b=c+%", "7"]


def terminated(body, chunk=7):
    """A wsgi.input_terminated environ without CONTENT_LENGTH, its input handing out `chunk`
    bytes a read."""
    class Trickle(io.RawIOBase):
        def __init__(self):
            self.data = memoryview(body)

        def readable(self):
            return True

        def read(self, count=-1):
            part = bytes(self.data[:min(count, chunk)])
            self.data = self.data[len(part):]
            return part

    return {"REQUEST_METHOD": "POST", "CONTENT_TYPE": FORM_TYPE, "wsgi.input": Trickle(),
            "wsgi.input_terminated": True}


@pytest.mark.parametrize("limit,status,note", [(0, 0, "a&b=c+%"), (len(FORM), 0, "a&b=c+%"),
                                               (len(FORM) - 1, 3, "")])
def test_a_terminated_wsgi_body_is_read_to_its_end_within_max_request_bytes(ld, limit, status,
                                                                             note):
    context = letterdove.WsgiContext(terminated(FORM))
    assert context.total_bytes() == contexts.UNKNOWN_LENGTH
    assert context.body_descriptor() == -1, "a chunked body is framed on the connection"
    ld.MaxRequestBytes = limit
    assert ld.OnStartPage(context) == 0
    assert (ld.UploadStatus, ld.GetValue("note")) == (status, note)


def test_without_the_mark_a_body_without_length_is_not_read(ld):
    environ = terminated(FORM)
    del environ["wsgi.input_terminated"]
    assert ld.OnStartPage(letterdove.WsgiContext(environ)) == 0
    assert (ld.UploadStatus, ld.GetValue("note")) == (1, "")


APP = """
import letterdove

def application(environ, start_response):
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    ld.MaxRequestBytes = 1 << 20
    ld.OnStartPage(letterdove.WsgiContext(environ))
    answer = "%d|%s|%s|%d" % (ld.UploadStatus, ld.GetValue("note"), ld.GetQueryValue("id"),
                              len(ld.GetValue("big")))
    ld.OnEndPage()
    start_response("200 OK", [("Content-Type", "text/plain; charset=utf-8")])
    return [answer.encode()]
"""


@pytest.fixture(scope="module")
def gunicorn(tmp_path_factory):
    pytest.importorskip("gunicorn")
    folder = tmp_path_factory.mktemp("gunicorn")
    (folder / "form_app.py").write_text(APP)
    port = free_port()
    root = Path(__file__).resolve().parents[2]
    env = {**os.environ, "PYTHONPATH": f"{root / 'python'}:{folder}",
           "LETTERDOVE_DIR": str(folder)}
    server = subprocess.Popen(["/usr/bin/python3", "-m", "gunicorn", "--bind",
                               f"127.0.0.1:{port}", "--workers", "1", "form_app:application"],
                              env=env, cwd=folder, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        if not wait_for_port(port, 30, lambda: server.poll() is None):
            pytest.fail("gunicorn did not start")
        yield port
    finally:
        stop_child(server)


def post(port, body, chunked):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    headers = {"Content-Type": FORM_TYPE}
    if chunked:
        pieces = (body[i:i + 1000] for i in range(0, len(body), 1000))
        connection.request("POST", "/form?id=42", body=pieces, headers=headers,
                           encode_chunked=True)
    else:
        connection.request("POST", "/form?id=42", body=body, headers=headers)
    response = connection.getresponse()
    answer = response.read().decode()
    connection.close()
    return answer


@pytest.mark.parametrize("chunked", [False, True], ids=["with a length", "chunked"])
def test_gunicorn_hands_a_plain_form_over_whole(gunicorn, chunked):
    big = b"x" * 300000
    assert post(gunicorn, FORM + b"&big=" + big, chunked) == "0|a&b=c+%|42|300000"
    assert post(gunicorn, FORM + b"&big=" + b"y" * (1 << 20), chunked).startswith("3||42|")


def test_a_plain_form_s_event_record_counts_its_fields_and_bytes(ld, tmp_path):
    events = tmp_path / "events.jsonl"
    ld.EventLog = str(events)
    assert ld.OnStartPage(letterdove.RequestContext(post_variables(FORM), FORM)) == 0
    ld.OnEndPage()
    record = json.loads(events.read_text().splitlines()[-1])
    assert (record["event"], record["status"], record["fields"], record["files"],
            record["bytes"]) == ("upload", 0, 3, 0, len(FORM))
