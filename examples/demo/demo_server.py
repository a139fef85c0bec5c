"""The demo: the upload page (examples/wsgi/upload_mail.py) and a local mail store, on 127.0.0.1.

    /usr/bin/python3 examples/demo/demo_server.py [--port N] [--smtp HOST:PORT] [--folder DIR]

Without --smtp, an aiosmtpd server on 127.0.0.1 stores every message it receives in
DIR/messages/ and the result page links to the received message; with --smtp the page mails
through that server instead. Uploads are saved in DIR/uploads/. Ctrl-C stops everything.
"""

import argparse
import os
import pathlib
import select
import signal
import socketserver
import subprocess
import sys
import wsgiref.simple_server

HERE = pathlib.Path(__file__).resolve().parent
MAIL_STORE = HERE.parent.parent / "scripts" / "mail_store.py"
sys.path.insert(0, str(HERE.parent / "wsgi"))

import message_viewer  # noqa: E402
import upload_mail  # noqa: E402


def start_mail_store(folder):
    """Starts scripts/mail_store.py on a port the system picks; returns (process, port)."""
    process = subprocess.Popen(
        ["/usr/bin/python3", str(MAIL_STORE), "--host", "127.0.0.1", "--port", "0",
         "--dir", str(folder)], stdout=subprocess.PIPE, text=True)
    ready, _, _ = select.select([process.stdout], [], [], 20)
    line = process.stdout.readline() if ready else ""
    if not line.startswith("ready "):
        process.kill()
        sys.exit("the mail store did not start (is python3-aiosmtpd installed?)")
    return process, int(line.split()[2])


class ThreadingWsgiServer(socketserver.ThreadingMixIn, wsgiref.simple_server.WSGIServer):
    daemon_threads = True


class QuietHandler(wsgiref.simple_server.WSGIRequestHandler):
    def log_message(self, format, *args):
        pass


def make_demo_app(settings, store):
    link_for = None
    if store is not None:
        def link_for(token):
            name, _ = message_viewer.find_message(store, upload_mail.TRACKING_HEADER, token)
            return f"/messages/{name}" if name else None
    upload_app = upload_mail.make_app(settings, link_for)

    def application(environ, start_response):
        path = environ.get("PATH_INFO", "/")
        if store is None or not path.startswith("/messages"):
            return upload_app(environ, start_response)
        name = path[len("/messages"):].strip("/")
        if not name:
            page = message_viewer.index_page(store)
        else:
            message = message_viewer.stored_message(store, name)
            page = message_viewer.message_page(name, message) if message is not None else None
        status = "200 OK" if page is not None else "404 Not Found"
        body = (page or "no such message\n").encode("utf-8", "surrogateescape")
        start_response(status, [("Content-Type", "text/html; charset=utf-8"),
                                ("Content-Length", str(len(body)))])
        return [body]
    return application


def _stop(signum, frame):
    raise KeyboardInterrupt


def main():
    # Set explicitly: a shell that starts the demo in the background ignores SIGINT for it, and
    # a SIGTERM must stop the mail store as well.
    signal.signal(signal.SIGINT, _stop)
    signal.signal(signal.SIGTERM, _stop)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8080, help="the web page's port (0: any)")
    parser.add_argument("--smtp", metavar="HOST:PORT", help="mail through this SMTP server")
    parser.add_argument("--folder", default="build/demo", help="uploads and received messages")
    parser.add_argument("--security", choices=["none", "starttls", "tls"], default="none",
                        help="with --smtp: STARTTLS required, or implicit TLS")
    parser.add_argument("--user", default="", help="with --smtp: authenticate as this user; "
                        "the password comes from --password-file or LETTERDOVE_PASSWORD")
    parser.add_argument("--password-file", help="a file whose first line is the password")
    parser.add_argument("--ca-file", default="", help="PEM authorities (default: the system's)")
    options = parser.parse_args()
    password = os.environ.get("LETTERDOVE_PASSWORD", "")
    if options.password_file:
        password = pathlib.Path(options.password_file).read_text().splitlines()[0]

    folder = pathlib.Path(options.folder).resolve()
    (folder / "uploads").mkdir(parents=True, exist_ok=True)
    store, mail_store = None, None
    if options.smtp:
        host, _, port = options.smtp.rpartition(":")
        settings = upload_mail.Settings(
            host, int(port), str(folder / "uploads"),
            security={"none": 0, "starttls": 1, "tls": 2}[options.security],
            user=options.user, password=password, ca_file=options.ca_file)
    else:
        store = folder / "messages"
        mail_store, port = start_mail_store(store)
        settings = upload_mail.Settings("127.0.0.1", port, str(folder / "uploads"))

    server = wsgiref.simple_server.make_server(
        "127.0.0.1", options.port, make_demo_app(settings, store),
        server_class=ThreadingWsgiServer, handler_class=QuietHandler)
    where = (f"the mail store on 127.0.0.1:{settings.smtp_port} keeps messages in {store}"
             if store else f"mail goes to {options.smtp}")
    print(f"Letterdove demo: open http://127.0.0.1:{server.server_port}/\n"
          f"  {where}; uploads are saved in {folder / 'uploads'}\n"
          "  Ctrl-C stops it.", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        if mail_store:
            mail_store.terminate()
            mail_store.wait(timeout=10)
        print("\nstopped.", flush=True)


if __name__ == "__main__":
    main()
