"""A WSGI application that receives a form with a file, saves the file and mails it on.

GET / (or /upload_form.html) answers the form examples/upload_form.html; POST /upload_mail binds
the component to the request with letterdove.WsgiContext, reads the fields, saves the file with
AttachFile, sets Priority and CC from the form, sends the mail with SendMail and shows the
results. Run it under any WSGI server, for example:

    PYTHONPATH=python LETTERDOVE_LIBRARY=build/release/libletterdove.so \\
        /usr/bin/python3 examples/wsgi/upload_mail.py 127.0.0.1 8080

The page's own settings come from the environment, never from the form, so no visitor can point
it at another mail server or folder: LETTERDOVE_SMTP_HOST (default 127.0.0.1),
LETTERDOVE_SMTP_PORT (default 25), LETTERDOVE_UPLOAD_DIR (default the temporary folder).
"""

import dataclasses
import html
import os
import pathlib
import sys
import uuid

import letterdove

FORM = pathlib.Path(__file__).resolve().parent.parent / "upload_form.html"



def _meaning(member, result):
    """What a member's result means, in the library's own words."""
    return letterdove.describe(member, result) or "an unknown result"


# The header that lets a host find the message this page sent (the demo links to it).
TRACKING_HEADER = "X-Letterdove-Upload"


@dataclasses.dataclass
class Settings:
    smtp_host: str = "127.0.0.1"
    smtp_port: int = 25
    upload_folder: str = ""
    # Secure submission: Security (0 none, 1 STARTTLS, 2 implicit TLS), the account and the
    # authorities' file; the password never comes from the form.
    security: int = 0
    user: str = ""
    password: str = dataclasses.field(default="", repr=False)
    ca_file: str = ""

    @classmethod
    def from_environment(cls):
        return cls(os.environ.get("LETTERDOVE_SMTP_HOST") or "127.0.0.1",
                   int(os.environ.get("LETTERDOVE_SMTP_PORT") or 25),
                   os.environ.get("LETTERDOVE_UPLOAD_DIR") or "")


def _escaped(text):
    return html.escape(str(text), quote=True)


def _row(label, element_id, value):
    return f'<tr><th>{label}</th><td id="{element_id}">{_escaped(value)}</td></tr>\n'


def _result_page(ld, started, form, attached, sent, message_link):
    sender = f"{form['from_name']} <{form['from']}>" if form["from_name"] else form["from"]
    recipient = f"{form['to_name']} <{form['to']}>" if form["to_name"] else form["to"]
    parts = ['<!doctype html>\n<meta charset="utf-8">\n',
             f"<title>Upload and mail: result {sent}</title>\n<h1>Upload and mail</h1>\n"]
    if started != 0:
        parts.append(f"<p>OnStartPage failed with status {started}.</p>\n")
    parts += ["<table>\n", _row("From", "from", sender), _row("To", "to", recipient),
              _row("CC", "cc", form["cc"]), _row("Subject", "subject", form["subject"]),
              _row("Priority", "priority", ld.Priority),
              _row("Uploaded file", "file-name", ld.GetFileName("upload")),
              _row("Its size in bytes", "file-size", ld.GetFileSize("upload")), "</table>\n",
              f'<p>AttachFile: <span id="attach-result">{attached}</span> '
              f"({_escaped(_meaning('AttachFile', attached))})</p>\n",
              f'<p>SendMail: <span id="send-result">{sent}</span> '
              f"({_escaped(_meaning('SendMail', sent))})</p>\n",
              f'<p>ServerResponse: <code id="server-response">{_escaped(ld.ServerResponse)}'
              "</code></p>\n",
              f'<p>ShowAttachments: <code id="attachments">{_escaped(ld.ShowAttachments)}'
              "</code></p>\n"]
    if message_link:
        parts.append(f'<p><a id="message-link" href="{_escaped(message_link)}">'
                     "The message as the mail server received it</a></p>\n")
    parts.append('<p><a href="upload_form.html">Another upload</a></p>\n')
    return "".join(parts)


def upload_and_mail(environ, settings, link_for=None):
    """Runs the typical request on one POST; answers the result page's HTML.

    link_for, when given, maps the value of the tracking header the message carries to the
    address of a page that shows the received message.
    """
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    started = ld.OnStartPage(letterdove.WsgiContext(environ))
    try:
        form = {name: ld.GetValue(name) for name in
                ("to", "to_name", "from", "from_name", "cc", "subject", "message", "priority")}
        # Every file of the (multiple) file input, by index; without any, AttachFile says why.
        # The result shown is 0 when all were saved, else the first failure.
        files = ld.GetFileCount("upload")
        results = [ld.AttachFileAt("upload", index, settings.upload_folder)
                   for index in range(files)] or [ld.AttachFile("upload", settings.upload_folder)]
        attached = next((result for result in results if result != 0), 0)
        ld.CC = form["cc"]
        if form["priority"] in ("1", "2", "3", "4", "5"):
            ld.Priority = int(form["priority"])
        # Port is a signed 16-bit property whose low 16 bits are the TCP port.
        ld.Port = settings.smtp_port - 65536 if settings.smtp_port > 32767 else settings.smtp_port
        ld.Security = settings.security
        ld.TlsCAFile = settings.ca_file
        if settings.user:
            ld.UserName = settings.user
            ld.Password = settings.password
        token = uuid.uuid4().hex
        ld.AddHeader(TRACKING_HEADER, token)
        sent = ld.SendMail(settings.smtp_host, form["to"], form["to_name"], form["from"],
                           form["from_name"], form["subject"], form["message"], "",
                           "Sent by the Letterdove WSGI example.")
        link = link_for(token) if link_for and sent == 0 else None
        return _result_page(ld, started, form, attached, sent, link)
    finally:
        ld.OnEndPage()


def make_app(settings, link_for=None):
    def application(environ, start_response):
        method = environ.get("REQUEST_METHOD", "GET").upper()
        path = environ.get("PATH_INFO", "/")
        if method == "GET" and path in ("/", "/upload_form.html"):
            status, page = "200 OK", FORM.read_bytes()
        elif method == "POST" and path == "/upload_mail":
            status = "200 OK"
            page = upload_and_mail(environ, settings, link_for).encode("utf-8", "surrogateescape")
        else:
            status, page = "404 Not Found", b"not found\n"
        start_response(status, [("Content-Type", "text/html; charset=utf-8"),
                                ("Content-Length", str(len(page)))])
        return [page]
    return application


application = make_app(Settings.from_environment())


if __name__ == "__main__":
    from wsgiref.simple_server import make_server
    host, port = (sys.argv[1], int(sys.argv[2])) if len(sys.argv) > 2 else ("127.0.0.1", 8080)
    with make_server(host, port, application) as server:
        print(f"http://{host}:{server.server_port}/", flush=True)
        server.serve_forever()
