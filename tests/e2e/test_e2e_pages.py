"""The two example pages driven directly, the C++ one as a CGI program (environment and
standard input) and the Python one as a WSGI application (an environ), for what a web server
cannot show: the pages refuse to run unconfigured or with the recipes' placeholder secret,
refuse to save into an upload folder others can enter, report a request the component could not
read instead of mailing an empty form, and keep the visitor's address out of every header but
Reply-To."""

import difflib
import io
import json
import os
import re
import subprocess
import sys
import time
import uuid
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "examples" / "wsgi"))
import form_token  # noqa: E402
import upload_mail  # noqa: E402

SECRET = "0123456789abcdef0123456789abcdef"
BOUNDARY = "----letterdove-page-test"


def _body(fields, file_name="notes.txt", content=b"the file\r\n"):
    parts = [f'--{BOUNDARY}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n'
             f"{value}\r\n".encode() for name, value in fields.items()]
    parts.append(f'--{BOUNDARY}\r\nContent-Disposition: form-data; name="upload"; '
                 f'filename="{file_name}"\r\nContent-Type: text/plain\r\n\r\n'.encode() +
                 content + b"\r\n")
    return b"".join(parts) + f"--{BOUNDARY}--\r\n".encode()


def _settings(folder, smtp_port, **changes):
    settings = {"LETTERDOVE_RECIPIENTS": "office=office@example.org",
                "LETTERDOVE_FROM": "forms@example.org", "LETTERDOVE_FORM_SECRET": SECRET,
                "LETTERDOVE_ORIGIN": "http://127.0.0.1:8080",
                "LETTERDOVE_SMTP_PORT": str(smtp_port), "LETTERDOVE_SMTP_TIMEOUT": "5",
                "LETTERDOVE_UPLOAD_DIR": str(folder / "uploads"),
                "LETTERDOVE_DIR": str(folder / "component")}
    (folder / "component").mkdir(mode=0o700, exist_ok=True)
    settings.update(changes)
    return {name: value for name, value in settings.items() if value is not None}


def run_cgi(build_dir, settings, body, method="POST"):
    environment = {"PATH": os.environ["PATH"], "REQUEST_METHOD": method,
                   "CONTENT_TYPE": f"multipart/form-data; boundary={BOUNDARY}",
                   "CONTENT_LENGTH": str(len(body)), "HTTP_HOST": "127.0.0.1:8080", **settings}
    done = subprocess.run([str(build_dir / "examples" / "upload_mail")], input=body,
                          env=environment, capture_output=True, timeout=60)
    head, _, page = done.stdout.decode("utf-8", "replace").partition("\r\n\r\n")
    status = int(re.match(r"Status: (\d+)", head).group(1))
    return status, page


def run_wsgi(build_dir, settings, body, method="POST"):
    environ = {"REQUEST_METHOD": method, "PATH_INFO": "/upload_mail",
               "CONTENT_TYPE": f"multipart/form-data; boundary={BOUNDARY}",
               "CONTENT_LENGTH": str(len(body)), "HTTP_HOST": "127.0.0.1:8080",
               "wsgi.input": io.BytesIO(body), "wsgi.errors": io.StringIO(),
               "wsgi.url_scheme": "http", **settings}
    answered = {}
    page = b"".join(upload_mail.application(
        environ, lambda status, headers: answered.update(status=status)))
    return int(answered["status"].split()[0]), page.decode("utf-8", "replace")


PAGES = {"cgi": run_cgi, "wsgi": run_wsgi}


@pytest.fixture(params=sorted(PAGES))
def page(request, build_dir, monkeypatch):
    # The WSGI page hands LETTERDOVE_DIR on to the process environment: put it back afterwards.
    monkeypatch.delenv("LETTERDOVE_DIR", raising=False)
    run = PAGES[request.param]
    return lambda settings, body, method="POST": run(build_dir, settings, body, method)


def _fields(subject, **more):
    return {"csrf_token": form_token.issue(SECRET.encode(), time.time(), 3600), "to": "office",
            "subject": subject, "message": "hello", **more}


def test_a_good_post_mails_with_reply_to_only(page, mail_store, tmp_path):
    subject = f"page {uuid.uuid4().hex}"
    status, shown = page(_settings(tmp_path, mail_store.port),
                         _body(_fields(subject, name="Eve <b>\r\nBcc: x@evil.example",
                                       email="eve@visitor.example",
                                       message="<script>alert(1)</script> & more")))
    assert status == 200 and 'id="send-result" class="ok">0<' in shown, shown
    mail = mail_store.wait_for(lambda mail: mail.subject == subject)
    assert mail.rcpt_tos == ["office@example.org"]
    assert mail.message["Reply-To"] == "eve@visitor.example"
    assert "visitor" not in mail.message["From"] and mail.message["Bcc"] is None
    # The text as text, and an HTML alternative of the page's own markup, the visitor's escaped.
    parts = {part.get_content_type(): part.get_payload(decode=True).decode()
             for part in mail.message.walk()
             if not part.is_multipart() and not part.get_filename()}
    assert "<script>alert(1)</script> & more" in parts["text/plain"]
    assert "&lt;script&gt;alert(1)&lt;/script&gt; &amp; more" in parts["text/html"]
    assert "<script" not in parts["text/html"] and "<b>" not in parts["text/html"]
    assert list((tmp_path / "uploads").iterdir()) == []
    assert (tmp_path / "uploads").stat().st_mode & 0o777 == 0o700


def test_a_page_hands_the_mail_to_an_outbox_and_records_both_events(page, mail_store, tmp_path):
    outbox = tmp_path / "outbox"
    outbox.mkdir()
    events = tmp_path / "component" / "events.jsonl"
    subject = f"outbox {uuid.uuid4().hex}"
    status, shown = page(_settings(tmp_path, mail_store.port,
                                   LETTERDOVE_TRANSPORT=f"file:{outbox}",
                                   LETTERDOVE_EVENT_LOG=str(events)),
                         _body(_fields(subject, email="eve@visitor.example")))
    assert status == 200 and 'id="send-result" class="ok">0<' in shown, shown
    filed = list(outbox.iterdir())
    assert len(filed) == 1 and f"Subject: {subject}".encode() in filed[0].read_bytes()
    assert not any(mail.subject == subject for mail in mail_store.messages())
    # The page sets EventLog after OnStartPage: the upload's record comes with OnEndPage.
    records = {record["event"]: record for record in map(json.loads, events.read_text().splitlines())}
    assert records["send"]["transport"] == "file" and records["send"]["result"] == 0
    assert (records["upload"]["status"], records["upload"]["files"]) == (0, 1)
    assert "eve@visitor.example" not in events.read_text()


@pytest.mark.parametrize("name,changes,fields,want", [
    ("no secret", {"LETTERDOVE_FORM_SECRET": None}, {}, 500),
    ("the recipes' placeholder secret",
     {"LETTERDOVE_FORM_SECRET": "replace-with-the-output-of-openssl-rand-hex-32"}, {}, 500),
    ("no recipients", {"LETTERDOVE_RECIPIENTS": None}, {}, 500),
    ("no origin configured", {"LETTERDOVE_ORIGIN": None}, {}, 500),
    # The form's token, the Origin and Sec-Fetch-Site, each checked whole.
    ("a prefix of the token's signature", {}, {"csrf_token": "cut"}, 403),
    ("a token without its signature", {}, {"csrf_token": "unsigned"}, 403),
    ("a token without its dot", {}, {"csrf_token": "expiry-only"}, 403),
    ("our origin with a suffix", {"HTTP_ORIGIN": "http://127.0.0.1:8080.evil.example"}, {}, 403),
    ("our origin with a prefix", {"HTTP_ORIGIN": "http://evil127.0.0.1:8080"}, {}, 403),
    ("a same-site fetch", {"HTTP_SEC_FETCH_SITE": "same-site"}, {}, 403),
    ("a rebinding site's host with its own origin",
     {"HTTP_HOST": "rebound.example:8080", "HTTP_ORIGIN": "http://rebound.example:8080"}, {},
     421),
    ("an unknown transport", {"LETTERDOVE_TRANSPORT": "uucp"}, {}, 500),
    ("a list for the visitor's address", {}, {"email": "a@example.net, b@example.net"}, 400),
    ("a line break in the visitor's address", {}, {"email": "a@example.net\r\nBcc: b@x"}, 400),
    ("an upload folder others can enter", "open-folder", {}, 500),
    ("an unusable component folder", {"LETTERDOVE_DIR": "/proc/letterdove"}, {}, 500),
], ids=lambda value: value if isinstance(value, str) and " " in value else "")
def test_refused_and_nothing_mailed(page, mail_store, tmp_path, name, changes, fields, want):
    if changes == "open-folder":
        (tmp_path / "uploads").mkdir(mode=0o755)
        (tmp_path / "uploads").chmod(0o755)
        changes = {}
    subject = f"refused {uuid.uuid4().hex}"
    token = form_token.issue(SECRET.encode(), time.time(), 3600)
    forged = {"cut": token[:-8], "unsigned": token.split(".")[0] + ".",
              "expiry-only": token.split(".")[0]}
    if fields.get("csrf_token") in forged:
        fields = dict(fields, csrf_token=forged[fields["csrf_token"]])
    status, shown = page(_settings(tmp_path, mail_store.port, **changes),
                         _body(_fields(subject, **fields)))
    assert status == want, f"{name}: {status}\n{shown}"
    if name == "an unusable component folder":
        assert "could not be read" in shown, shown
    assert 'id="refused"' in shown, shown
    assert not any(mail.subject == subject for mail in mail_store.messages()), name
    uploads = tmp_path / "uploads"
    assert not uploads.exists() or list(uploads.iterdir()) == [], name


def test_a_body_shorter_than_its_length_is_answered_at_once(page, tmp_path, mail_store):
    """A client that sends fewer bytes than CONTENT_LENGTH and closes: the page answers (400)
    as soon as the input ends, and mails nothing."""
    subject = f"short {uuid.uuid4().hex}"
    body = _body(_fields(subject))
    settings = _settings(tmp_path, mail_store.port, CONTENT_LENGTH=str(len(body) + 5000))
    started = time.monotonic()
    status, _ = page(settings, body)
    assert status == 400
    assert time.monotonic() - started < 5
    time.sleep(0.5)
    assert not [m for m in mail_store.messages() if m.subject == subject]


def test_the_form_carries_a_token_the_page_accepts(page, tmp_path, mail_store):
    status, form = page(_settings(tmp_path, mail_store.port), b"", method="GET")
    assert status == 200
    token = re.search(r'name="csrf_token" value="([^"]+)"', form).group(1)
    assert form_token.valid(SECRET.encode(), token, time.time(), 7200)
    assert '<option value="office">office</option>' in form
    assert "{{" not in form


def test_a_failed_send_keeps_nothing_and_says_why(page, tmp_path):
    from support.free_port import free_port

    refused = free_port()
    status, shown = page(_settings(tmp_path, refused), _body(_fields("fails")))
    assert status == 200 and 'id="send-result" class="failed">3<' in shown, shown
    # The visitor reads what happened; the owner's details hold the cause.
    assert "Your message could not be sent" in shown and 'id="not-kept"' in shown, shown
    assert "<li>notes.txt (10 bytes)</li>" in shown, shown
    last_error = re.search(r'id="last-error">([^<]*)<', shown).group(1)
    assert last_error.startswith(f"connecting to 127.0.0.1:{refused}: connection refused"), shown
    assert list((tmp_path / "uploads").iterdir()) == []


def test_a_token_answers_one_post_a_second_gets_the_first_ones_page(page, mail_store, tmp_path):
    subject = f"twice {uuid.uuid4().hex}"
    body = _body(_fields(subject))
    # Four posts from one address: more than the default budget lets through.
    settings = _settings(tmp_path, mail_store.port, LETTERDOVE_RATE_LIMIT="none")
    # A double click: both posts at once; whichever claims the token mails, the other waits
    # for its page.
    with ThreadPoolExecutor(2) as pool:
        first, second = pool.map(lambda _: page(settings, body), range(2))
    assert first[0] == 200 and 'id="send-result" class="ok">0<' in first[1], first
    assert second == first, "\n".join(difflib.unified_diff(first[1].splitlines(),
                                                            second[1].splitlines(), lineterm=""))
    # A reload long after answers the same page again.
    assert page(settings, body) == first
    time.sleep(0.5)
    assert [mail.subject for mail in mail_store.messages()].count(subject) == 1
    # Another form's token (each one is its own, even within a second) mails again.
    third = page(settings, _body(_fields(subject)))
    assert third[0] == 200 and 'id="send-result" class="ok">0<' in third[1]
    assert len(mail_store.wait_for_count(2, lambda m: m.subject == subject)) == 2
    assert list((tmp_path / "uploads").iterdir()) == []
    records = tmp_path / "component" / "letterdove-form-tokens"
    assert records.stat().st_mode & 0o777 == 0o700
    assert all(record.stat().st_mode & 0o777 == 0o600 for record in records.iterdir())


def test_the_dkim_settings_sign_the_mail(page, mail_store, tmp_path):
    from support.dkim_keys import dkim_missing, dkimpy_results, make_keys
    if dkim_missing():
        pytest.skip(dkim_missing())
    keys = make_keys(tmp_path)
    record = keys["ed"][1].encode()

    class Records:  # dkimpy asks this instead of a DNS server
        @staticmethod
        def dnsfunc(name, timeout=5):
            return record if name.rstrip(b".") == b"ed._domainkey.example.org" else None

    subject = f"signed {uuid.uuid4().hex}"
    status, shown = page(_settings(tmp_path, mail_store.port, LETTERDOVE_DKIM_DOMAIN="example.org",
                                   LETTERDOVE_DKIM_SELECTOR="ed",
                                   LETTERDOVE_DKIM_KEY_FILE=str(keys["ed"][0])),
                         _body(_fields(subject)))
    assert status == 200 and 'id="send-result" class="ok">0<' in shown, shown
    mail = mail_store.wait_for(lambda mail: mail.subject == subject)
    assert dkimpy_results(mail.raw, Records) == [True]
