"""The demo: the upload page (examples/wsgi/upload_mail.py) and a local mail store, on 127.0.0.1.

    /usr/bin/python3 examples/demo/demo_server.py [--port N] [--smtp HOST[:PORT]] [--folder DIR]

Without --smtp, an aiosmtpd server on 127.0.0.1 stores every message it receives in
DIR/messages/; the result page shows the SMTP session's log and the message as the store
received it, and links to it. With --smtp the page mails through that server instead (port 25
unless given). Uploads pass through DIR/uploads/ and are deleted once mailed. Ctrl-C stops
everything.
"""

import argparse
import errno
import os
import pathlib
import re
import secrets
import select
import signal
import socketserver
import subprocess
import sys
import threading
import wsgiref.simple_server

HERE = pathlib.Path(__file__).resolve().parent
MAIL_STORE = HERE.parent.parent / "scripts" / "mail_store.py"
sys.path.insert(0, str(HERE.parent / "wsgi"))

SESSION_LOG = "ZentrovaleMail.Log"


def parse_smtp(text):
    """(host, port) of --smtp HOST, HOST:PORT or [IPv6]:PORT; port 25 unless given."""
    found = re.fullmatch(r"\[([^\]]+)\](?::(\d+))?|([^:\[\]]+)(?::(\d+))?", text)
    if not found:
        raise argparse.ArgumentTypeError(f"--smtp wants HOST or HOST:PORT, not {text!r}")
    host = found.group(1) or found.group(3)
    port = int(found.group(2) or found.group(4) or 25)
    if not 1 <= port <= 65535:
        raise argparse.ArgumentTypeError(f"the port of --smtp must be 1 to 65535, not {port}")
    return host, port


def start_mail_store(folder):
    """Starts scripts/mail_store.py on a port the system picks; returns (process, port)."""
    process = subprocess.Popen(
        ["/usr/bin/python3", str(MAIL_STORE), "--host", "127.0.0.1", "--port", "0",
         "--dir", str(folder)], stdout=subprocess.PIPE, text=True)
    ready, _, _ = select.select([process.stdout], [], [], 20)
    line = process.stdout.readline() if ready else ""
    if not line.startswith("ready "):
        process.kill()
        process.wait()
        sys.exit("the mail store did not start (is python3-aiosmtpd installed?)")
    return process, int(line.split()[2])


class ThreadingWsgiServer(socketserver.ThreadingMixIn, wsgiref.simple_server.WSGIServer):
    daemon_threads = True


class QuietHandler(wsgiref.simple_server.WSGIRequestHandler):
    def log_message(self, format, *args):
        pass


def readable_log(log):
    """The session log as it reads best on a page: one line end each (the file keeps CR LF),
    no empty lines, and what an AUTH exchange sends blanked out."""
    lines, hide_next = [], False
    for line in log.replace("\r\n", "\n").replace("\r", "").split("\n"):
        if not line.strip():
            continue
        if hide_next and re.fullmatch(r"\s*[A-Za-z0-9+/=]{4,}\s*", line):
            line = "(hidden)"
        else:
            line = re.sub(r"(AUTH\s+\S+)\s+\S.*", r"\1 (hidden)", line, flags=re.I)
        hide_next = "334" in line or bool(re.search(r"AUTH\s+\S+", line, flags=re.I))
        lines.append(line)
    return "\n".join(lines)


class DemoHooks:
    """Turns on the full session log for each mail and shows it, and the message as the mail
    store received it, on the result page. One mail at a time, so each log is its own."""

    def __init__(self, component_folder, store):
        self.log_path = pathlib.Path(component_folder) / SESSION_LOG
        self.store = store
        self.lock = threading.Lock()

    def around_send(self, ld, send):
        import html

        import message_viewer
        ld.GenerateLog = 2
        with self.lock:
            # Each session replaces the log file whole, so after the send it holds this mail's
            # session and nothing else.
            sent = send()
            with open(self.log_path, "rb") if self.log_path.exists() else open(os.devnull,
                                                                               "rb") as log:
                session = log.read(256 * 1024).decode("utf-8", "replace")
        parts = ['<h2>The SMTP session (GenerateLog 2)</h2>\n<pre id="session-log">'
                 f"{html.escape(readable_log(session))}</pre>\n"]
        if self.store is not None and sent == 0:
            # The message the page sent, among the stored ones, by its Message-ID.
            name, message = message_viewer.find_message(self.store, "Message-ID", ld.MessageID)
            if message is not None:
                parts += ["<h2>The message as the mail store received it</h2>\n",
                          '<div id="received-message">\n', message_viewer.message_section(message),
                          f'<p><a id="message-link" href="/messages/{name}">On a page of its own'
                          "</a></p>\n</div>\n"]
        return sent, "".join(parts)


def make_demo_app(settings, store, hooks, own_hosts):
    import message_viewer
    import upload_mail
    upload_app = upload_mail.make_app(settings, hooks)

    def application(environ, start_response):
        # Only requests for this server's own name: a page of another site that makes the
        # browser resolve its own name to 127.0.0.1 (DNS rebinding) gets nothing.
        if environ.get("HTTP_HOST", "") not in own_hosts:
            body = b"unknown host\n"
            start_response("421 Misdirected Request", [("Content-Type", "text/plain"),
                                                       ("Content-Length", str(len(body)))])
            return [body]
        path = environ.get("PATH_INFO", "/")
        if store is None or not path.startswith("/messages"):
            return upload_app(environ, start_response)
        name = path[len("/messages"):].strip("/")
        if not name:
            page = message_viewer.index_page(store, upload_mail.STYLE)
        else:
            message = message_viewer.stored_message(store, name)
            page = (message_viewer.message_page(name, message, upload_mail.STYLE)
                    if message is not None else None)
        status = "200 OK" if page is not None else "404 Not Found"
        body = (page or "no such message\n").encode("utf-8", "surrogateescape")
        start_response(status, [("Content-Type", "text/html; charset=utf-8"),
                                ("Content-Length", str(len(body)))])
        return [body]
    return application


def _stop(signum, frame):
    raise KeyboardInterrupt


def _private_folder(path):
    path.mkdir(parents=True, exist_ok=True)
    path.chmod(0o700)
    return path


def oauth_settings(options):
    """XOAUTH2's token endpoint and client from the environment, for a real SMTP server."""
    import upload_mail
    if not options.smtp or not os.environ.get("LETTERDOVE_OAUTH_TOKEN_URL"):
        return ()
    return tuple((prop, os.environ.get("LETTERDOVE_OAUTH_" + name, ""))
                 for prop, name in upload_mail.OAUTH)


def main():
    # Set explicitly: a shell that starts the demo in the background ignores SIGINT for it, and
    # a SIGTERM must stop the mail store as well.
    signal.signal(signal.SIGINT, _stop)
    signal.signal(signal.SIGTERM, _stop)
    parser = argparse.ArgumentParser(
        prog="scripts/demo", description=__doc__.split("\n\n")[0],
        epilog="On a fresh Debian machine, run as root, scripts/demo first installs the few "
               "packages of scripts/demo-packages.txt that are missing.")
    parser.add_argument("--port", type=int, default=8080,
                        help="the web page's port (default 8080; 0 lets the system pick)")
    parser.add_argument("--smtp", metavar="HOST[:PORT]", type=parse_smtp,
                        help="mail through this SMTP server (port 25 unless given)")
    parser.add_argument("--folder", default="build/demo",
                        help="uploads, received messages and logs (default build/demo)")
    parser.add_argument("--security", choices=["none", "starttls", "tls"], default="none",
                        help="with --smtp: STARTTLS required, or implicit TLS")
    parser.add_argument("--user", default="", help="with --smtp: authenticate as this user; "
                        "the password comes from --password-file or LETTERDOVE_PASSWORD")
    parser.add_argument("--password-file", help="a file whose first line is the password")
    parser.add_argument("--ca-file", default="", help="PEM authorities (default: the system's)")
    parser.epilog += (" With --smtp and --user, LETTERDOVE_OAUTH_TOKEN_URL, _CLIENT_ID, "
                      "_CLIENT_SECRET, _REFRESH_TOKEN and _SCOPE in the environment make it "
                      "authenticate with XOAUTH2 and a token of its own fetching.")
    options = parser.parse_args()
    password = os.environ.get("LETTERDOVE_PASSWORD", "")
    if options.password_file:
        try:
            password = pathlib.Path(options.password_file).read_text().splitlines()[0]
        except (OSError, IndexError) as error:
            sys.exit(f"cannot read a password from {options.password_file}: {error}")

    folder = pathlib.Path(options.folder).resolve()
    uploads = _private_folder(folder / "uploads")
    component = _private_folder(folder / "component")
    os.environ["LETTERDOVE_DIR"] = str(component)
    import upload_mail  # loads the library, so only once the command line is good

    store = None if options.smtp else folder / "messages"
    hooks = DemoHooks(component, store)
    own_hosts = set()
    # The port is known once the server listens, and the mail store starts only then, so that
    # a busy port leaves nothing running: the application is put in place afterwards.
    application = {}
    try:
        server = wsgiref.simple_server.make_server(
            "127.0.0.1", options.port,
            lambda environ, start_response: application["app"](environ, start_response),
            server_class=ThreadingWsgiServer, handler_class=QuietHandler)
    except OSError as error:
        if error.errno == errno.EADDRINUSE:
            sys.exit(f"port {options.port} is in use; try --port 0")
        sys.exit(f"cannot listen on 127.0.0.1:{options.port}: {error.strerror}")
    port = server.server_port
    own_hosts.update({f"127.0.0.1:{port}", f"localhost:{port}"})

    mail_store = None
    try:
        if options.smtp:
            smtp_host, smtp_port = options.smtp
        else:
            mail_store, smtp_port = start_mail_store(store)
            smtp_host = "127.0.0.1"
        settings = upload_mail.Settings(
            recipients=(("someone", "someone@example.test"), ("office", "office@example.test")),
            from_address="demo@example.test", from_name="Letterdove demo",
            secret=secrets.token_bytes(32),
            smtp_host=smtp_host, smtp_port=smtp_port, smtp_timeout=30,
            upload_folder=str(uploads), component_folder=str(component),
            security={"none": 0, "starttls": 1, "tls": 2}[options.security],
            user=options.user, password=password, ca_file=options.ca_file,
            # The page's defaults for public forms (the allowed types, 10 MiB a file, the
            # budget, the honeypot); a clamd scans the uploads when LETTERDOVE_VIRUS_SCANNER
            # names one.
            virus_scanner=os.environ.get("LETTERDOVE_VIRUS_SCANNER", ""),
            oauth=oauth_settings(options),
            dkim=tuple(os.environ.get("LETTERDOVE_DKIM_" + name, "")
                       for name in ("DOMAIN", "SELECTOR", "KEY_FILE")))
        application["app"] = make_demo_app(settings, store, hooks, own_hosts)
        where = (f"the mail store on 127.0.0.1:{smtp_port} keeps messages in {store}"
                 if store else f"mail goes to {smtp_host} port {smtp_port}")
        print(f"Letterdove demo: open http://127.0.0.1:{port}/\n"
              f"  {where}; uploads pass through {uploads}\n"
              "  Ctrl-C stops it.", flush=True)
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
