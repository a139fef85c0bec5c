"""A form without enctype as Chromium sends it: the body captured from the browser on a page of
our own, then read by the component and, from the same bytes, by Python's urllib.parse.parse_qsl
and by Werkzeug. Every field must read the same in all three."""
import html
import json
import random
import subprocess
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl

import pytest

import letterdove

TEXTAREA_BYTES = 100 * 1024


def long_text():
    """About 100 kB of text with line breaks, the form's special characters and non-ASCII."""
    rng = random.Random(16)
    words = ["a&b", "x=y", "1+1", "100%", "%41", "Gr\u00fc\u00dfe", "\u65e5\u672c\u8a9e",
             "\U0001F600", "plain", "--", "\u00e9t\u00e9", "tab\there"]
    text = []
    size = 0
    while size < TEXTAREA_BYTES:
        word = rng.choice(words) + (" " if rng.random() < 0.9 else "\n")
        text.append(word)
        size += len(word.encode())
    return "".join(text)


FIELDS = {
    "name": "J\u00f6rg M\u00fcller-\u00c5ngstr\u00f6m",
    "email": "a+tag@example.org",
    "special": "a&b=c+d %20 100% %zz %4 ==&&",
    "pr\u00e9nom": "\u00e9l\u00e8ve \u65e5\u672c \U0001F600",
    "message": long_text(),
}
FORM = """<!doctype html><meta charset="utf-8"><title>contact</title>
<form method="post" action="/submit?id=42&amp;next=%2Fthanks">
<input type="hidden" name="_charset_">
{inputs}
<textarea name="message"></textarea>
<input name="email" value="second email field, not the first">
<button type="submit">Send</button>
</form>"""


class CaptureServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), CaptureHandler)
        self.captured = []


class CaptureHandler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, text):
        body = text.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        inputs = "\n".join('<input name="%s">' % html.escape(name)
                           for name in FIELDS if name != "message")
        self.answer(FORM.format(inputs=inputs))

    def do_POST(self):
        length = int(self.headers["Content-Length"])
        self.server.captured.append({"path": self.path,
                                     "type": self.headers["Content-Type"],
                                     "body": self.rfile.read(length)})
        self.answer('<!doctype html><p id="done">captured</p>')


@pytest.fixture(scope="module")
def captured(playwright_core, tmp_path_factory):
    server = CaptureServer()
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    fields = tmp_path_factory.mktemp("plain_form") / "fields.json"
    fields.write_text(json.dumps(FIELDS))
    try:
        run = subprocess.run(["node", str(playwright_core / "submit_plain_form.js"),
                              "http://127.0.0.1:%d/form" % server.server_port, str(fields)],
                             capture_output=True, text=True, timeout=180)
        assert run.returncode == 0, run.stdout + run.stderr
    finally:
        server.shutdown()
        server.server_close()
    assert len(server.captured) == 1
    return server.captured[0]


def component_reading(capture, tmp_path, monkeypatch):
    monkeypatch.setenv("LETTERDOVE_DIR", str(tmp_path))
    path, _, query = capture["path"].partition("?")
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    context = letterdove.RequestContext({"REQUEST_METHOD": "POST",
                                         "CONTENT_TYPE": capture["type"],
                                         "QUERY_STRING": query}, capture["body"])
    assert ld.OnStartPage(context) == 0
    assert ld.UploadStatus == 0
    return ld


def werkzeug_reading(capture):
    import io
    formparser = pytest.importorskip("werkzeug.formparser")
    environ = {"REQUEST_METHOD": "POST", "CONTENT_TYPE": capture["type"],
               "CONTENT_LENGTH": str(len(capture["body"])),
               "wsgi.input": io.BytesIO(capture["body"])}
    _, form, _ = formparser.parse_form_data(environ)
    return form


def test_chromium_sends_the_plain_form_urlencoded(captured):
    assert captured["type"] == "application/x-www-form-urlencoded"
    assert len(captured["body"]) > TEXTAREA_BYTES * 3 // 2, "the text area's bytes, escaped"
    assert b"%26" in captured["body"] and b"+" in captured["body"]


def test_every_field_reads_as_parse_qsl_and_werkzeug_read_it(captured, tmp_path, monkeypatch):
    ld = component_reading(captured, tmp_path, monkeypatch)
    pairs = parse_qsl(captured["body"].decode("ascii"), keep_blank_values=True, strict_parsing=True)
    first = {}
    for name, value in pairs:
        first.setdefault(name, value)
    werkzeug = werkzeug_reading(captured)
    assert set(first) == set(FIELDS) | {"_charset_"}
    for name, value in first.items():
        assert werkzeug.getlist(name)[0] == value, name
        assert ld.GetValue(name) == value, name
    # The browser sends a text area's line breaks as CR LF.
    assert first["message"] == FIELDS["message"].replace("\n", "\r\n")
    assert first["special"] == FIELDS["special"]
    assert first["_charset_"] == "UTF-8"
    assert ld.GetValue("EMAIL ") == FIELDS["email"], "the first of two equal names"
    assert ld.GetFileSize("message") == -1 and ld.GetFileName("message") == ""


def test_the_posted_page_s_query_is_read_apart_from_the_form(captured, tmp_path, monkeypatch):
    ld = component_reading(captured, tmp_path, monkeypatch)
    assert ld.GetQueryValue("id") == "42"
    assert ld.GetQueryValue("next") == "/thanks"
    assert ld.GetValue("id") == "" and ld.GetQueryValue("message") == ""
