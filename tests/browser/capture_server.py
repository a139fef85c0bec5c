"""A small HTTP server on 127.0.0.1 that records multipart bodies exactly as clients send them.

GET /form/NAME serves the form capture_forms/NAME.html; POST /save/NAME writes the raw request
body to OUT/NAME/body.bin, the Content-Type header value to OUT/NAME/content_type.txt (no line
end) and the request head to OUT/NAME/request_headers.txt (for the record: it shows, for example,
curl's "Expect: 100-continue"). Used by capture_uploads.py; can also run alone:

    /usr/bin/python3 tests/browser/capture_server.py OUT_FOLDER [PORT]
"""

import http.server
import pathlib
import re
import sys
import threading

FORMS = pathlib.Path(__file__).resolve().parent / "capture_forms"
CAPTURE_NAME = re.compile(r"[a-z0-9_]+")


def make_handler(out_folder):
    out_folder = pathlib.Path(out_folder)

    class CaptureHandler(http.server.BaseHTTPRequestHandler):
        # HTTP/1.1 makes the base class answer "Expect: 100-continue" as real servers do.
        protocol_version = "HTTP/1.1"

        def log_message(self, format, *args):
            pass

        def _capture_name(self, prefix):
            name = self.path[len(prefix):] if self.path.startswith(prefix) else ""
            # The name picks a folder: only plain names, so no request can write elsewhere.
            return name if CAPTURE_NAME.fullmatch(name) else None

        def _answer(self, code, text, content_type="text/plain; charset=utf-8"):
            payload = text.encode("utf-8")
            self.send_response(code)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)

        def do_GET(self):
            name = self._capture_name("/form/")
            form = FORMS / f"{name}.html" if name else None
            if form is None or not form.is_file():
                self._answer(404, "no such form\n")
                return
            self._answer(200, form.read_text(encoding="utf-8"), "text/html; charset=utf-8")

        def do_POST(self):
            name = self._capture_name("/save/")
            length = int(self.headers.get("Content-Length", "-1"))
            if name is None or length < 0:
                self._answer(400, "need /save/NAME and a Content-Length\n")
                return
            body = self.rfile.read(length)
            folder = out_folder / name
            folder.mkdir(parents=True, exist_ok=True)
            (folder / "body.bin").write_bytes(body)
            content_type = self.headers["Content-Type"].encode("latin-1")
            (folder / "content_type.txt").write_bytes(content_type)
            head = f"{self.requestline}\r\n{self.headers.as_string()}"
            (folder / "request_headers.txt").write_bytes(head.encode("latin-1"))
            self._answer(200, f"<!doctype html><title>saved</title><p id=saved>saved {name}</p>",
                         "text/html; charset=utf-8")

    return CaptureHandler


def start(out_folder, port=0):
    """Starts the server on a thread; returns it (server.server_port, server.shutdown())."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), make_handler(out_folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


if __name__ == "__main__":
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", int(sys.argv[2]) if len(sys.argv) > 2 else 0), make_handler(sys.argv[1]))
    print(f"http://127.0.0.1:{server.server_port}/", flush=True)
    server.serve_forever()
