"""A WSGI application that receives a form with a file, saves the file and mails it on.

GET / (or /upload_mail) answers the form; POST /upload_mail binds the component to the request
with letterdove.WsgiContext, saves the file with AttachFile, mails it with SendMail and shows the
results. It is safe to put on the internet as it is, and behaves as the C++ page does:

- the mail goes only to addresses of the page's configuration; the form chooses one by key;
- From is the site's own address; the visitor's address goes only into Reply-To;
- the form carries a signed, expiring token; a POST without a valid one, or whose Origin is
  another site's, is refused with 403 before anything is saved or sent;
- the upload is saved into a folder private to the page's user and deleted after the send,
  whether the mail went or not;
- each form's token answers one post: a second post with it (a double click) gets the first
  one's page and mails nothing;
- every value the page shows is HTML-escaped;
- it takes only files whose bytes are of an allowed type, can have each scanned by a clamd, and
  keeps a budget of posts per visitor and for the whole site; a hidden field "website" traps the
  bots that fill in every field. A post refused by the budget or trapped answers the page a sent
  one does, with nothing saved or mailed: a bot learns nothing.

Its settings are read on every request from the WSGI environ (Apache's SetEnv puts them there),
else from the process environment (gunicorn --env, a shell), never from the form:
  LETTERDOVE_RECIPIENTS  key=address[,key=address...]: who the form can write to (required)
  LETTERDOVE_FROM        the site's sender address (required); LETTERDOVE_FROM_NAME its name
  LETTERDOVE_FORM_SECRET the key that signs the form's token (required; long and random)
  LETTERDOVE_ORIGIN      the site's origin, such as https://www.example.org (required: a
                         request for another host name is answered 421)
  LETTERDOVE_SMTP_HOST   (default 127.0.0.1), LETTERDOVE_SMTP_PORT (default 25),
  LETTERDOVE_SMTP_TIMEOUT seconds (default 30)
  LETTERDOVE_TRANSPORT   smtp (default), sendmail (the node's mail server: the program at
                         LETTERDOVE_SENDMAIL_PATH, default /usr/sbin/sendmail) or file:DIR
  LETTERDOVE_EVENT_LOG   a file for one JSON line per upload and mail, or syslog
  LETTERDOVE_SMTP_SECURITY none (default), starttls or tls; LETTERDOVE_SMTP_USER and
  LETTERDOVE_SMTP_PASSWORD to authenticate; LETTERDOVE_SMTP_CA_FILE the authorities (PEM)
  LETTERDOVE_OAUTH_TOKEN_URL, _CLIENT_ID, _CLIENT_SECRET, _REFRESH_TOKEN, _SCOPE: XOAUTH2
                         with a token the component fetches from that endpoint (OAuthTokenUrl
                         ...; LETTERDOVE_SMTP_USER names the mailbox)
  LETTERDOVE_UPLOAD_DIR  where uploads are saved (default letterdove-uploads-UID in the
                         temporary folder); created 0700 when missing
  LETTERDOVE_ALLOWED_TYPES the extensions of the files taken, judged by their bytes (default
                         pdf,png,jpg,jpeg,webp,txt,csv,docx,xlsx; none: any file)
  LETTERDOVE_MAX_FILE_BYTES the largest file taken (default 10485760; 0: no limit of its own)
  LETTERDOVE_RATE_LIMIT  posts per visitor and for the site (default 3/300,30/60: 3 in any 300
                         seconds from one address, 30 in any 60 from all; none: no budget)
  LETTERDOVE_VIRUS_SCANNER unix:/run/clamav/clamd.ctl or tcp:HOST:PORT of a clamd (default
                         none); a file it cannot scan is not taken
  LETTERDOVE_TRUSTED_PROXIES the proxies in front whose X-Forwarded-For is believed (addresses,
                         CIDR ranges, "unix" for a proxy on a Unix socket; default none)
  LETTERDOVE_DIR         the component's own folder (its logs, spool files and the budget,
                         which every page of the site shares)
  LETTERDOVE_DKIM_DOMAIN, LETTERDOVE_DKIM_SELECTOR, LETTERDOVE_DKIM_KEY_FILE  sign every mail
                         with DKIM (all three; a key file readable by the page's user only)
A request over 64 MiB, or one the component could not take in whole (UploadStatus), is refused
with nothing mailed.

Run it alone with Python's WSGI server:

    PYTHONPATH=python LETTERDOVE_LIBRARY=build/release/libletterdove.so \\
        LETTERDOVE_RECIPIENTS=office=office@example.test LETTERDOVE_FROM=web@example.test \\
        LETTERDOVE_FORM_SECRET=$(head -c 32 /dev/urandom | base64) \\
        /usr/bin/python3 examples/wsgi/upload_mail.py 127.0.0.1 8080
"""

import dataclasses
import html
import os
import pathlib
import shutil
import stat
import sys
import tempfile
import time

import letterdove

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import form_token  # noqa: E402
from used_tokens import UsedTokens  # noqa: E402

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent
FORM_TEMPLATE = (EXAMPLES / "upload_form.html").read_text(encoding="utf-8")
STYLE = (EXAMPLES / "letterdove.css").read_text(encoding="utf-8")
TOKEN_LIFETIME = 2 * 60 * 60
# The largest request the page takes in (as the recipes' web servers do).
MAX_REQUEST_BYTES = 64 * 1024 * 1024
# The field people never see; a bot that fills in every field fills it in too.
HONEYPOT_FIELD = "website"
DEFAULT_ALLOWED_TYPES = "pdf,png,jpg,jpeg,webp,txt,csv,docx,xlsx"
DEFAULT_MAX_FILE_BYTES = 10 * 1024 * 1024
DEFAULT_RATE_LIMIT = "3/300,30/60"
# LETTERDOVE_SMTP_SECURITY's words for the Security property.
SECURITY = {"none": 0, "starttls": 1, "tls": 2}

def single_address(address):
    """One address and nothing else: no list, no display name, no line break."""
    local, at, domain = address.partition("@")
    return (0 < len(address) <= 254 and at and local and domain and "@" not in domain and
            not any(ord(c) <= 32 or ord(c) == 127 or c in ',;<>()[]\\"' for c in address))


def one_line(text, limit):
    """A header line's text: control characters (CR and LF among them) become spaces."""
    return "".join(" " if ord(c) < 32 or ord(c) == 127 else c for c in text[:limit])


# The OAuth2 properties and the settings they come from (LETTERDOVE_OAUTH_...).
OAUTH = (("OAuthTokenUrl", "TOKEN_URL"), ("OAuthClientId", "CLIENT_ID"),
         ("OAuthClientSecret", "CLIENT_SECRET"), ("OAuthRefreshToken", "REFRESH_TOKEN"),
         ("OAuthScope", "SCOPE"))


@dataclasses.dataclass
class Settings:
    recipients: tuple = ()
    from_address: str = ""
    from_name: str = "Website form"
    secret: bytes = b""
    origin: str = ""
    smtp_host: str = "127.0.0.1"
    smtp_port: int = 25
    smtp_timeout: int = 30
    upload_folder: str = ""
    component_folder: str = ""
    # Secure submission: Security (0 none, 1 STARTTLS, 2 implicit TLS), the account and the
    # authorities' file; the password never comes from the form.
    security: int = 0
    user: str = ""
    password: str = dataclasses.field(default="", repr=False)
    ca_file: str = ""
    # Public forms: the type policy, the largest file, the budget, the scanner, the proxies.
    allowed_types: str = DEFAULT_ALLOWED_TYPES
    max_file_bytes: int = DEFAULT_MAX_FILE_BYTES
    rate_limit: str = DEFAULT_RATE_LIMIT
    virus_scanner: str = ""
    trusted_proxies: str = ""
    # OAuth2 for XOAUTH2: (property, value) pairs for OAuthTokenUrl and the others.
    oauth: tuple = dataclasses.field(default=(), repr=False)
    # DKIM signing: the domain, the selector(s) and the PEM key file(s), comma-separated.
    dkim: tuple = ("", "", "")
    # How the mail leaves (Transport, SendmailPath) and the event records (EventLog).
    transport: str = "smtp"
    sendmail_path: str = "/usr/sbin/sendmail"
    event_log: str = ""
    problem: str = ""  # what is missing from the configuration; empty when it is complete

    @classmethod
    def from_environ(cls, environ):
        def value(name, fallback=""):
            return environ.get(name) or os.environ.get(name) or fallback

        problems = []
        recipients = []
        for entry in filter(None, (e.strip() for e in value("LETTERDOVE_RECIPIENTS").split(","))):
            key, _, address = entry.partition("=")
            if not key.strip() or not single_address(address.strip()):
                problems.append("LETTERDOVE_RECIPIENTS must be key=address[,key=address...]")
            recipients.append((key.strip(), address.strip()))
        if not recipients:
            problems.append("LETTERDOVE_RECIPIENTS is not set")
        from_address = value("LETTERDOVE_FROM")
        if not single_address(from_address):
            problems.append("LETTERDOVE_FROM is not an address")
        secret = value("LETTERDOVE_FORM_SECRET")
        if len(secret) < 16 or secret.startswith("replace-with"):
            problems.append("LETTERDOVE_FORM_SECRET must be set to a secret of its own "
                            "(16 characters or more)")
        port = value("LETTERDOVE_SMTP_PORT", "25")
        if not (port.isdigit() and 1 <= int(port) <= 65535):
            problems.append("LETTERDOVE_SMTP_PORT must be 1 to 65535")
            port = "25"
        timeout = value("LETTERDOVE_SMTP_TIMEOUT", "30")
        timeout = int(timeout) if timeout.isdigit() and 1 <= int(timeout) <= 32767 else 30
        security = SECURITY.get(value("LETTERDOVE_SMTP_SECURITY", "none"))
        if security is None:
            problems.append("LETTERDOVE_SMTP_SECURITY must be none, starttls or tls")
        # Without it the page would trust the request's own Host, which a DNS-rebinding site
        # chooses, together with a matching Origin.
        if not value("LETTERDOVE_ORIGIN").startswith(("http://", "https://")):
            problems.append("LETTERDOVE_ORIGIN must be set to the site's origin (https://host)")
        transport = value("LETTERDOVE_TRANSPORT", "smtp")
        if transport not in ("smtp", "sendmail") and not (
                transport.startswith("file:") and len(transport) > 5):
            problems.append("LETTERDOVE_TRANSPORT must be smtp, sendmail or file:DIR")
        default_uploads = os.path.join(tempfile.gettempdir(), f"letterdove-uploads-{os.geteuid()}")
        allowed_types = value("LETTERDOVE_ALLOWED_TYPES", DEFAULT_ALLOWED_TYPES)
        max_file_bytes = value("LETTERDOVE_MAX_FILE_BYTES", str(DEFAULT_MAX_FILE_BYTES))
        if not (max_file_bytes.isdigit() and int(max_file_bytes) <= 2**31 - 1):
            problems.append("LETTERDOVE_MAX_FILE_BYTES must be a number of bytes (0: no limit)")
            max_file_bytes = "0"
        rate_limit = value("LETTERDOVE_RATE_LIMIT", DEFAULT_RATE_LIMIT)
        rate_limit = "" if rate_limit == "none" else rate_limit
        probe = letterdove.CreateObject("Zentrovale.Letterdove")
        probe.RateLimit = rate_limit
        if probe.RateLimit != rate_limit:
            problems.append("LETTERDOVE_RATE_LIMIT must be N/SECONDS,N/SECONDS (or none)")
        virus_scanner = value("LETTERDOVE_VIRUS_SCANNER")
        return cls(recipients=tuple(recipients), from_address=from_address,
                   from_name=value("LETTERDOVE_FROM_NAME", "Website form"),
                   secret=secret.encode(), origin=value("LETTERDOVE_ORIGIN"),
                   smtp_host=value("LETTERDOVE_SMTP_HOST", "127.0.0.1"), smtp_port=int(port),
                   smtp_timeout=timeout,
                   upload_folder=value("LETTERDOVE_UPLOAD_DIR", default_uploads),
                   component_folder=value("LETTERDOVE_DIR"), security=security or 0,
                   user=value("LETTERDOVE_SMTP_USER"), password=value("LETTERDOVE_SMTP_PASSWORD"),
                   ca_file=value("LETTERDOVE_SMTP_CA_FILE"),
                   allowed_types="" if allowed_types == "none" else allowed_types,
                   max_file_bytes=int(max_file_bytes), rate_limit=rate_limit,
                   virus_scanner="" if virus_scanner == "none" else virus_scanner,
                   trusted_proxies=value("LETTERDOVE_TRUSTED_PROXIES"),
                   oauth=tuple((prop, value("LETTERDOVE_OAUTH_" + name)) for prop, name in OAUTH
                               if value("LETTERDOVE_OAUTH_TOKEN_URL")),
                   dkim=(value("LETTERDOVE_DKIM_DOMAIN"), value("LETTERDOVE_DKIM_SELECTOR"),
                         value("LETTERDOVE_DKIM_KEY_FILE")),
                   transport=transport,
                   sendmail_path=value("LETTERDOVE_SENDMAIL_PATH", "/usr/sbin/sendmail"),
                   event_log=value("LETTERDOVE_EVENT_LOG"), problem="; ".join(problems))

    def recipient(self, key):
        if not key:
            return self.recipients[0]
        return next((r for r in self.recipients if r[0] == key), None)


class Hooks:
    """What a host adds to the page (the demo does): around_send runs send(), which calls
    SendMail and answers its result, and may set the object's properties and headers first;
    it answers the result and HTML for the end of the result page."""

    def around_send(self, ld, send):
        return send(), ""


def _escaped(text):
    return html.escape(str(text), quote=True)


def _own_origin(environ, settings):
    if settings.origin:
        return settings.origin
    return f"{environ.get('wsgi.url_scheme', 'http')}://{environ.get('HTTP_HOST', '')}"


def _host_name(authority):
    """The host name, without port and in lower case, of an origin or a Host header."""
    authority = authority.split("://", 1)[-1].split("/", 1)[0]
    host, colon, port = authority.rpartition(":")
    if colon and "]" not in port:
        authority = host
    return authority.lower()


def private_folder_problem(folder):
    """None when the folder is a directory of this user that no one else may enter; else why."""
    try:
        os.mkdir(folder, 0o700)
    except FileExistsError:
        pass
    except OSError as error:
        return f"the upload folder cannot be created: {error.strerror}"
    try:
        status = os.lstat(folder)
    except OSError as error:
        return f"the upload folder cannot be examined: {error.strerror}"
    if not stat.S_ISDIR(status.st_mode):
        return "the upload folder is not a directory"
    if status.st_uid != os.geteuid():
        return "the upload folder belongs to another user"
    if status.st_mode & 0o077:
        return "the upload folder is open to other users"
    return None


def _page(title, body):
    return ('<!doctype html>\n<meta charset="utf-8">\n'
            f"<title>{_escaped(title)}</title>\n<style>\n{STYLE}</style>\n"
            f"<h1>{_escaped(title)}</h1>\n{body}")


def _refusal(status, why):
    return status, _page("Not sent", f'<p id="refused" class="failed">{_escaped(why)}</p>\n'
                                     "<p>Nothing was saved or mailed.</p>\n")


def form_page(settings, now=None):
    options = "".join(f'    <option value="{_escaped(key)}">{_escaped(key)}</option>\n'
                      for key, _ in settings.recipients)
    token = form_token.issue(settings.secret, time.time() if now is None else now, TOKEN_LIFETIME)
    return (FORM_TEMPLATE.replace("{{style}}", STYLE)
            .replace("{{recipient_options}}", options).replace("{{csrf_token}}", token)
            .replace("{{limits}}", _escaped(limits_text(settings)))
            .replace("{{max_bytes}}", str(MAX_REQUEST_BYTES)))


def limits_text(settings):
    """What the form says it takes: the types, the size of a file and of the whole post."""
    types = (", ".join(t.strip().upper() for t in settings.allowed_types.split(",") if t.strip())
             if settings.allowed_types else "any type")
    each = (f"up to {_size(settings.max_file_bytes)} each, " if settings.max_file_bytes else "")
    return f"Files: {types}; {each}{MAX_REQUEST_BYTES >> 20} MiB in all."


def _row(label, element_id, value):
    return f'<tr><th>{label}</th><td id="{element_id}">{_escaped(value)}</td></tr>\n'


def _outcome(member, element_id, result):
    """A row of the details: the result code with its meaning, in the library's own words."""
    state = "ok" if result == 0 else "failed"
    meaning = letterdove.describe(member, result) or "an unknown result"
    return (f'<tr><th>{member}</th><td><span id="{element_id}" class="{state}">{result}</span> '
            f"({_escaped(meaning)})</td></tr>\n")


def _size(count):
    for unit, size in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if count >= size:
            return f"{count / size:.1f} {unit}".replace(".0 ", " ")
    return f"{count} bytes"


def html_message(name, email, message):
    """The message's HTML alternative: the page's own markup, every value of the visitor
    escaped."""
    return ("<!doctype html>\n<html><body>\n<p>Sent through the website form by <strong>"
            f"{_escaped(name or '(no name)')}</strong> &lt;{_escaped(email or 'no address given')}"
            '&gt;.</p>\n<pre style="white-space: pre-wrap; font-family: inherit">'
            f"{_escaped(message)}</pre>\n</body></html>\n")


def _use_component_folder(settings):
    # The component takes its folder from the process environment when an object is created;
    # a folder given per request (SetEnv) is handed on there. It is one value per deployment.
    if settings.component_folder and os.environ.get("LETTERDOVE_DIR") != settings.component_folder:
        os.environ["LETTERDOVE_DIR"] = settings.component_folder


def _discard_body(environ):
    """Reads the request body and drops it: a server may cut the answer short otherwise."""
    length = environ.get("CONTENT_LENGTH", "")
    remaining = int(length) if length.isdigit() else 0
    while remaining > 0:
        chunk = environ["wsgi.input"].read(min(remaining, 65536))
        if not chunk:
            break
        remaining -= len(chunk)


def _result_page(shown, attached, sent, attachments, extra, ld=None):
    """What the visitor reads first (what happened, what to do), then, folded away, what the
    site's owner needs: every code with its meaning, and for a failed send TlsStatus and
    LastError; then what a host adds (`extra`: the demo's session log and message). A sent post
    and one withheld by CheckSubmission show the same page."""
    failed = ld is not None and sent != 0
    files = shown.get("kept_files", [])
    if sent == 0:
        title = "Your message was sent"
        told = ("Thank you. Your message " + ("and your files " if len(files) > 1 else
                                               "and your file " if files else "") +
                "reached us" + (f"; we will answer you at {_escaped(shown['email'])}."
                                if shown["email"] else "."))
    else:
        title = "Your message could not be sent"
        told = ("Our mail server did not take it, so nobody has read it yet. Please try again "
                "in a few minutes; if it keeps failing, write to us another way.")
    listed = "".join(f"<li>{_escaped(name)} ({_size(size)})</li>\n" for name, size in files)
    kept = ('<p id="not-kept">Your file was not kept on this site' +
            (": it went with the mail.</p>\n" if sent == 0 else
             ": choose it again when you send the form once more.</p>\n")) if files else ""
    details = "".join([
        _row("To", "to", shown["to"]), _row("Your name", "name", shown["name"]),
        _row("Your address", "email", shown["email"]), _row("Subject", "subject", shown["subject"]),
        _row("Priority", "priority", shown["priority"]),
        _row("Uploaded file", "file-name", shown["file_name"]),
        _row("Its size in bytes", "file-size", shown["file_size"]),
        _row("Files uploaded", "file-count", shown["files"]),
        _outcome("UploadStatus", "upload-status", shown["intake"]),
        _outcome("AttachFile", "attach-result", attached),
        _outcome("SendMail", "send-result", sent),
        _row("ShowAttachments", "attachments", attachments),
        _row("TlsStatus", "tls-status", ld.TlsStatus if failed else ""),
        _row("LastError", "last-error", ld.LastError if failed else "")])
    return _page(title, "".join([
        f'<p id="outcome" class="{"ok" if sent == 0 else "failed"}">{told}</p>\n',
        f'<ul id="files">\n{listed}</ul>\n' if listed else "", kept,
        '<p><a href="upload_mail">Send another message</a></p>\n',
        '<details id="details">\n<summary>Details for the site\'s owner</summary>\n'
        f"<table>\n{details}</table>\n</details>\n", extra]))


def _private_base(settings):
    """The component's private folder, where the page keeps its used tokens."""
    return (settings.component_folder or os.environ.get("LETTERDOVE_DIR") or
            os.path.join(tempfile.gettempdir(), f"letterdove-{os.geteuid()}"))


def upload_and_mail(environ, settings, hooks, context=None):
    """The POST: checks that this site's form sent it, then saves the file and mails it.
    Answers (HTTP status, HTML). The body is read through `context`, else through a
    WsgiContext of the environ."""
    origin = environ.get("HTTP_ORIGIN", "")
    fetch_site = environ.get("HTTP_SEC_FETCH_SITE", "")
    if (origin and origin != _own_origin(environ, settings)) or \
            fetch_site in ("cross-site", "same-site"):
        _discard_body(environ)
        return _refusal("403 Forbidden", "This form can only be sent from this site's own page.")

    _use_component_folder(settings)
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    ld.MaxRequestBytes = MAX_REQUEST_BYTES
    ld.MaxFileBytes = settings.max_file_bytes
    started = ld.OnStartPage(context or letterdove.WsgiContext(environ))
    try:
        intake = ld.UploadStatus
        # 6: a file over MaxFileBytes was dropped and the fields kept; the post goes on, and
        # the dropped file answers AttachFile 4.
        if started != 0 or intake not in (0, 6):
            # Nothing is mailed from a form that was not read whole: too large, cut short, or a
            # component folder (LETTERDOVE_DIR) the spool cannot be made in.
            status = ("413 Content Too Large" if intake in (3, 4) else
                      "500 Internal Server Error" if intake == 2 or started != 0 else
                      "400 Bad Request")
            if intake in (3, 4):
                _discard_body(environ)
            return _refusal(status, "The form could not be read: "
                            f"{letterdove.describe('UploadStatus', intake)}.")
        token = ld.GetValue("csrf_token")
        if not form_token.valid(settings.secret, token, time.time(), TOKEN_LIFETIME):
            return _refusal("403 Forbidden",
                            "The form has expired or did not come from this site; load it again.")
        recipient = settings.recipient(ld.GetValue("to"))
        if recipient is None:
            return _refusal("403 Forbidden", "No such recipient.")
        name = one_line(ld.GetValue("name"), 200)
        email = ld.GetValue("email")
        if email and not single_address(email):
            return _refusal("400 Bad Request", "Your address must be one e-mail address.")
        problem = private_folder_problem(settings.upload_folder)
        if problem:
            return _refusal("500 Internal Server Error", f"The page cannot keep uploads: {problem}.")

        subject = one_line(ld.GetValue("subject"), 200) or "A message from the website form"
        priority = ld.GetValue("priority")
        if priority in ("1", "2", "3", "4", "5"):
            ld.Priority = int(priority)
        files = ld.GetFileCount("upload")
        # The files of the post that held bytes, as the result page lists them.
        uploaded = [(ld.GetFileNameAt("upload", i), ld.GetFileSizeAt("upload", i))
                    for i in range(files) if ld.GetFileSizeAt("upload", i) > 0]
        shown = dict(to=recipient[0], name=name, email=email, subject=subject,
                     priority=ld.Priority, file_name=ld.GetFileName("upload"),
                     file_size=ld.GetFileSize("upload"), files=files, intake=intake,
                     kept_files=uploaded)

        ld.AllowedFileTypes = settings.allowed_types
        ld.VirusScanner = settings.virus_scanner
        ld.RateLimit = settings.rate_limit
        ld.HoneypotField = HONEYPOT_FIELD
        ld.TrustedProxies = settings.trusted_proxies
        verdict = ld.CheckSubmission()
        if verdict != 0:
            # Refused by the budget or trapped: the same page as a sent post, nothing saved or
            # mailed.
            print(f"upload_mail: post withheld, CheckSubmission {verdict}: "
                  f"{letterdove.describe('CheckSubmission', verdict)}",
                  file=environ.get("wsgi.errors", sys.stderr))
            names = ",".join(ld.GetFileNameAt("upload", i) for i in range(files))
            return "200 OK", _result_page(shown, 0 if files else 4, 0, names, "")

        tokens = UsedTokens(os.path.join(_private_base(settings), "letterdove-form-tokens"),
                            TOKEN_LIFETIME)
        problem = private_folder_problem(tokens.folder)
        if problem:
            return _refusal("500 Internal Server Error", f"The page cannot keep its tokens: "
                            f"{problem}.")
        if not tokens.claim(token):
            # A second post of the same form: the first one's answer, once it has one.
            answered = tokens.answer(token, wait=2 * settings.smtp_timeout + 30)
            return answered or _refusal("409 Conflict", "This form was sent already; load the "
                                        "page again to send another message.")
        status, page = _send(ld, settings, hooks, environ, shown, recipient, name, email, subject)
        tokens.keep(token, status, page)
        return status, page
    finally:
        ld.OnEndPage()


def _send(ld, settings, hooks, environ, shown, recipient, name, email, subject):
    """Saves the files of the post into a folder of its own, mails them and deletes them,
    whether the mail went or not. Answers (HTTP status, HTML)."""
    files = shown["files"]
    post_folder = tempfile.mkdtemp(prefix="post-", dir=settings.upload_folder)
    try:
        # Every file of the field (the form's input takes several); the result shown is 0 when
        # all were saved, else the first failure.
        results = [ld.AttachFileAt("upload", index, post_folder) for index in range(files)]
        attached = next((result for result in results if result != 0), 0) if files else 4
        if email:
            ld.ReplyAddress = email
        ld.ClearAttachments = 1  # the saved upload is deleted once the mail is sent
        ld.Port = settings.smtp_port
        ld.TimeOutSpan = settings.smtp_timeout
        ld.Security = settings.security
        ld.TlsCAFile = settings.ca_file
        ld.DkimDomain, ld.DkimSelector, ld.DkimKeyFile = settings.dkim
        ld.Transport = settings.transport
        ld.SendmailPath = settings.sendmail_path
        ld.EventLog = settings.event_log
        if settings.user:
            ld.UserName = settings.user
            ld.Password = settings.password
        for prop, setting in settings.oauth:
            setattr(ld, prop, setting)
        message = ld.GetValue("message")
        text = (f"Sent through the website form by {name or '(no name)'} "
                f"<{email or 'no address given'}>.\r\n\r\n{message}")
        ld.HTMLBody = html_message(name, email, message)
        attachments = ld.ShowAttachments
        sent, extra = hooks.around_send(ld, lambda: ld.SendMail(
            settings.smtp_host, recipient[1], "", settings.from_address, settings.from_name,
            subject, text, "", ""))
        if sent != 0:
            # The relay's reply is the site's to read, in the server's log, not the visitor's.
            print(f"upload_mail: SendMail {sent}: {ld.ServerResponse}",
                  file=environ.get("wsgi.errors", sys.stderr))
    finally:
        # Nothing of the visitor's stays: a failed send would otherwise leave it behind.
        shutil.rmtree(post_folder, ignore_errors=True)
    return "200 OK", _result_page(shown, attached, sent, attachments, extra, ld)


def respond(environ, settings=None, hooks=None, context=None):
    """One request, as any framework hands it on: (HTTP status, headers, body). The environ
    holds the CGI variables of the request (a WSGI environ; an ASGI request's, as
    letterdove.AsgiContext makes them); `context` reads the body (default: a WsgiContext of
    the environ). With settings None they are read from the environ."""
    current = settings or Settings.from_environ(environ)
    hooks = hooks or Hooks()
    method = environ.get("REQUEST_METHOD", "GET").upper()
    path = environ.get("PATH_INFO", "") or "/"
    headers = [("Content-Type", "text/html; charset=utf-8"), ("Cache-Control", "no-store"),
               ("X-Content-Type-Options", "nosniff")]
    if current.problem:
        # The visitor learns only that the page is not ready; the server's log gets why.
        print(f"upload_mail: {current.problem}", file=environ.get("wsgi.errors", sys.stderr))
        status, page = _refusal("500 Internal Server Error", "This page is not configured yet.")
    elif current.origin and (_host_name(environ.get("HTTP_HOST", ""))
                             != _host_name(current.origin)):
        # A request for another host name (a rebinding site's, resolving here).
        status, page = _refusal("421 Misdirected Request",
                                "This page answers only for its own site.")
    elif method in ("GET", "HEAD") and path in ("/", "/upload_mail", "/upload_form.html"):
        status, page = "200 OK", form_page(current)
    elif method == "POST" and path in ("/", "/upload_mail"):
        status, page = upload_and_mail(environ, current, hooks, context)
        headers.append(("Content-Security-Policy",
                        "default-src 'none'; style-src 'unsafe-inline'; "
                        "frame-ancestors 'none'"))
    else:
        status, page = "404 Not Found", "not found\n"
    body = page.encode("utf-8", "surrogateescape")
    return status, headers + [("Content-Length", str(len(body)))], body


def make_app(settings=None, hooks=None):
    """The application; with settings None they are read from each request's environ."""
    def application(environ, start_response):
        status, headers, body = respond(environ, settings, hooks)
        start_response(status, headers)
        return [body] if environ.get("REQUEST_METHOD", "GET").upper() != "HEAD" else [b""]
    return application


application = make_app()


if __name__ == "__main__":
    from wsgiref.simple_server import make_server
    host, port = (sys.argv[1], int(sys.argv[2])) if len(sys.argv) > 2 else ("127.0.0.1", 8080)
    with make_server(host, port, application) as server:
        print(f"http://{host}:{server.server_port}/", flush=True)
        server.serve_forever()
