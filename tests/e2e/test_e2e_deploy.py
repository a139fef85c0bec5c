"""Each deployment recipe of examples/deploy, run by its real server on 127.0.0.1 and driven
with curl as a visitor and as an attacker would: a 5 MiB upload arrives byte-identical at the
configured recipient, From is the site's and the visitor only Reply-To, the saved upload is
gone afterwards; posts that try to pick their own recipients or come without this site's token
or from another origin get 403 and mail nothing. Headless Chromium then uses each form as a
visitor does (the progress bar, the result page) while a page of another origin that makes it
post the form is refused."""

import html
import http.server
import json
import random
import re
import subprocess
import sys
import threading
import time
import uuid
from pathlib import Path

import pytest

from deploy_sites import SITES, Lighttpd, curl, form_token_of
from support.free_port import free_port
from support.running_servers import started
import visitor_session

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples" / "wsgi"))
import form_token  # noqa: E402

SITE_IDS = [f"{server}-{page}" for server, page in SITES]
# The browser's screenshots of each recipe's form and result page.
SCREENSHOTS = Path(__file__).resolve().parents[2] / "build" / "screenshots"


def _shown(page, element_id):
    found = re.search(rf'id="{element_id}"[^>]*>([^<]*)<', page)
    return found.group(1) if found else None


@pytest.fixture(params=SITES, ids=SITE_IDS)
def site(request, deploy_server):
    server_name, page = request.param
    server = deploy_server(server_name)
    return server, server.url(page)


def _post_url(url):
    return url if url.endswith("upload_mail") else url + "upload_mail"


def test_recipe_mails_a_5_mib_upload_to_the_configured_recipient(site, mail_store, tmp_path):
    server, url = site
    content = random.Random(5).randbytes(5 * 1024 * 1024)
    upload = tmp_path / "payload.bin"
    upload.write_bytes(content)
    subject = f"upload {uuid.uuid4().hex}"
    token = form_token_of(url)
    started = time.monotonic()
    status, page = curl(_post_url(url), "-F", f"csrf_token={token}", "-F", "to=sales",
                        "-F", "name=Ann Visitor", "-F", "email=ann@visitor.example",
                        "-F", "priority=1", "-F", f"subject={subject}",
                        "-F", "message=The file is attached.", "-F", f"upload=@{upload}")
    elapsed = time.monotonic() - started
    assert status == 200, page + server.log()
    assert (_shown(page, "attach-result"), _shown(page, "send-result")) == ("0", "0"), \
        page + server.log()
    assert _shown(page, "file-size") == str(len(content)), page
    # The relay's reply is the site's (its log), not the visitor's.
    assert _shown(page, "server-response") is None and "250 " not in page, page

    mail = mail_store.wait_for(lambda mail: mail.subject == subject)
    assert mail is not None, "the mail store received no such message"
    assert mail.rcpt_tos == ["sales@example.org"]
    assert mail.message["From"] == '"The example.org website" <forms@example.org>'
    assert mail.message["Reply-To"] == "ann@visitor.example"
    assert mail.message["X-Priority"].strip() == "1"
    attachments = [part for part in mail.message.walk() if part.get_filename()]
    assert [part.get_filename() for part in attachments] == ["payload.bin"]
    assert attachments[0].get_payload(decode=True) == content
    assert "Ann Visitor <ann@visitor.example>" in mail.message.as_string()
    # ClearAttachments: the saved upload is gone once it is mailed.
    assert list(server.uploads.iterdir()) == []
    print(f"{server.name} {url}: HTTP {status}, SendMail 0, {len(content)} bytes identical, "
          f"{elapsed:.2f} s")


def test_recipe_refuses_relay_and_cross_site_posts(site, mail_store, installed_site):
    server, url = site
    token = form_token_of(url)
    now = time.time()
    ninety = ",".join(f"victim{n}@example.net" for n in range(90))
    probes = [
        # name, extra curl arguments, fields
        ("recipients of the form's own", [], {"csrf_token": token, "to": ninety}),
        ("one address not configured", [], {"csrf_token": token, "to": "boss@example.net"}),
        ("no token", [], {}),
        ("a forged token", [], {"csrf_token": f"{int(now) + 600}.{'0' * 64}"}),
        ("an expired token", [],
         {"csrf_token": form_token.issue(installed_site.secret.encode(), now - 3 * 3600, 7200)}),
        ("another site's origin", ["-H", "Origin: http://attacker.example"],
         {"csrf_token": token}),
        ("a cross-site fetch", ["-H", "Sec-Fetch-Site: cross-site"], {"csrf_token": token}),
    ]
    for name, extra, fields in probes:
        subject = f"probe {uuid.uuid4().hex}"
        fields = {"subject": subject, "message": "probe", "cc": ninety,
                  "from": "ceo@victim.example", **fields}
        arguments = [*extra]
        for field, value in fields.items():
            arguments += ["-F", f"{field}={value}"]
        status, page = curl(_post_url(url), *arguments)
        assert status == 403, f"{name}: {status}\n{page}"
        assert _shown(page, "refused"), f"{name}: {page}"
        # The refusal comes before SendMail: a mail would already be in the store.
        assert not any(mail.subject == subject for mail in mail_store.messages()), name
    assert list(server.uploads.iterdir()) == []


class _AttackerSite:
    """A site on another origin whose pages post a form to a target as soon as they load, with
    a valid token of the target's own form: only the Origin check stands in their way."""

    def __init__(self):
        self.pages = {}
        pages = self.pages

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = pages.get(self.path, "not found").encode()
                self.send_response(200 if self.path in pages else 404)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, format, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def add(self, name, post_url, fields):
        inputs = "".join(f'<input type="hidden" name="{html.escape(key)}" '
                         f'value="{html.escape(value)}">' for key, value in fields.items())
        self.pages[f"/{name}"] = (
            '<!doctype html><meta charset="utf-8"><title>You won a prize</title>'
            f'<form id="f" method="post" action="{html.escape(post_url)}" '
            f'enctype="multipart/form-data">{inputs}</form>'
            "<script>document.getElementById('f').submit();</script>")
        return f"http://127.0.0.1:{self.server.server_port}/{name}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def use_forms_in_chromium(sites, mail_store, playwright_core, tmp_path):
    """Headless Chromium sends a 2 MiB file through the form of each site (name, form URL,
    the URL it posts to, its upload folder), and a page of another origin makes it post there
    too: each upload arrives byte-identical at the configured recipient, the saved upload is
    gone, and the foreign post is refused with 403 and mails nothing."""
    upload = tmp_path / "report 1.pdf"
    upload.write_bytes(b"%PDF-1.4\n" + random.Random(3).randbytes(2 * 1024 * 1024))
    SCREENSHOTS.mkdir(parents=True, exist_ok=True)
    attacker = _AttackerSite()
    targets = []
    try:
        for name, url, post_url, _ in sites:
            attack_subject = f"attack {uuid.uuid4().hex}"
            attack_url = attacker.add(name, post_url, {
                "csrf_token": form_token_of(url), "to": "office", "subject": attack_subject,
                "message": "sent by another site"})
            targets.append({"name": name, "url": url, "attack_url": attack_url,
                            "attack_subject": attack_subject})
        job = tmp_path / "job.json"
        job.write_text(json.dumps({"file": str(upload), "screenshots": str(SCREENSHOTS),
                                   "targets": targets}))
        run = subprocess.run(["node", str(playwright_core / "submit_site_forms.js"), str(job)],
                             capture_output=True, text=True, timeout=240)
    finally:
        attacker.close()
    assert run.returncode == 0, run.stderr
    for (_, _, _, uploads), target, shown in zip(sites, targets, json.loads(run.stdout)):
        name, form, attack = shown["name"], shown["form"], shown["attack"]
        assert (form["attach_result"], form["send_result"]) == ("0", "0"), (name, form)
        assert form["file_name"] == "report 1.pdf", (name, form)
        assert form["file_size"] == str(upload.stat().st_size), (name, form)
        assert form["progress"] == 1 and form["bar"] == "shown", (name, form)
        subject = f"browser upload through {name}"
        mail = mail_store.wait_for(lambda mail, subject=subject: mail.subject == subject)
        assert mail is not None, name
        assert mail.rcpt_tos == ["office@example.org"], name
        assert mail.message["Reply-To"] == "visitor@browser.example", name
        attached = [part.get_payload(decode=True) for part in mail.message.walk()
                    if part.get_filename() == "report 1.pdf"]
        assert attached == [upload.read_bytes()], name

        assert attack["status"] == 403 and attack["refused"], (name, attack)
        assert not any(mail.subject == target["attack_subject"]
                       for mail in mail_store.messages()), name
        assert list(uploads.iterdir()) == [], name


def test_chromium_uses_every_recipe_and_a_foreign_page_is_refused(deploy_server, mail_store,
                                                                  playwright_core, tmp_path):
    sites = []
    for (server_name, page), name in zip(SITES, SITE_IDS):
        server = deploy_server(server_name)
        url = server.url(page)
        sites.append((name, url, _post_url(url), server.uploads))
    use_forms_in_chromium(sites, mail_store, playwright_core, tmp_path)


def test_the_nginx_recipe_fails_loudly_beside_debians_default_site(tmp_path):
    """Debian's default site claims port 80 as its default server too: copied beside it, the
    recipe must make nginx refuse to start rather than answer its pages with 404."""
    default_site = Path("/etc/nginx/sites-available/default")
    if not default_site.exists():
        pytest.skip("nginx is not installed")
    from deploy_sites import DEPLOY, recipe

    port = free_port()
    enabled = tmp_path / "sites-enabled"
    enabled.mkdir()
    (enabled / "default").write_text(recipe(default_site, [
        ("listen 80 default_server;", f"listen 127.0.0.1:{port} default_server;"),
        ("listen [::]:80 default_server;", "")]))
    (enabled / "letterdove").write_text(recipe(DEPLOY / "nginx" / "letterdove.conf", [
        ("listen 80 default_server;", f"listen 127.0.0.1:{port} default_server;")]))
    config = tmp_path / "nginx.conf"
    config.write_text(f"pid {tmp_path}/nginx.pid;\nerror_log {tmp_path}/error.log;\n"
                      "events {}\nhttp {\n    access_log off;\n"
                      f"    include {enabled}/*;\n}}\n")
    checked = subprocess.run(["/usr/sbin/nginx", "-t", "-p", str(tmp_path), "-c", str(config),
                              "-e", str(tmp_path / "error.log")],
                             capture_output=True, text=True, timeout=30)
    assert checked.returncode != 0, checked.stderr
    assert "duplicate default server" in checked.stderr, checked.stderr
    (enabled / "default").unlink()
    checked = subprocess.run(["/usr/sbin/nginx", "-t", "-p", str(tmp_path), "-c", str(config),
                              "-e", str(tmp_path / "error.log")],
                             capture_output=True, text=True, timeout=30)
    assert checked.returncode == 0, checked.stderr


def test_chromium_sends_the_plain_contact_form_through_every_recipe(deploy_server, mail_store,
                                                                     playwright_core, tmp_path):
    """The form without enctype: what the visitor typed (&, =, +, %, non-ASCII, 100 kB of text)
    reaches the recipient as typed, through each recipe's page."""
    message = "Tom & Jerry = 1 + 1 % 100 ünïcödé ✓ 日本\n" + "Lorem ipsum dolor sit amet." * 3600
    targets = []
    for (server_name, page), name in zip(SITES, SITE_IDS):
        server = deploy_server(server_name)
        targets.append({"name": name, "url": server.url(page), "fields": {
            "name": "Zoë Müller-Smith & Co", "email": "zoe@visitor.example",
            "subject": f"contact form through {name} a+b=c 100%", "message": message}})
    job = tmp_path / "job.json"
    job.write_text(json.dumps({"targets": targets}))
    run = subprocess.run(["node", str(playwright_core / "submit_contact_form.js"), str(job)],
                         capture_output=True, text=True, timeout=240)
    assert run.returncode == 0, run.stderr
    for target, shown in zip(targets, json.loads(run.stdout)):
        # No file field at all: AttachFile answers 4, the mail goes with the text.
        assert shown["title"] == "Your message was sent", shown
        assert (shown["upload_status"], shown["send_result"],
                shown["attach_result"]) == ("0", "0", "4"), shown
        subject = target["fields"]["subject"]
        mail = mail_store.wait_for(lambda mail, subject=subject: mail.subject == subject)
        assert mail is not None, target["name"]
        assert mail.message["Reply-To"] == "zoe@visitor.example", target["name"]
        part = next(part for part in mail.message.walk()
                    if part.get_content_type() == "text/plain")
        text = part.get_payload(decode=True).decode(part.get_content_charset() or "utf-8")
        text = text.replace("\r\n", "\n")
        assert "Zoë Müller-Smith & Co <zoe@visitor.example>" in text, target["name"]
        assert message in text, target["name"]


def test_chromium_meets_the_cgi_page_as_a_visitor(deploy_server, installed_site, mail_store,
                                                  playwright_core, tmp_path, tmp_path_factory):
    """The C++ page under lighttpd as a visitor meets it in Chromium (visitor_session says what
    it must show)."""
    site = deploy_server("lighttpd")
    # The same recipe with a mail server that is not there.
    failing = started(Lighttpd(tmp_path_factory.mktemp("failing-lighttpd"), installed_site,
                               free_port()))
    try:
        shown, photo = visitor_session.visit(playwright_core, tmp_path, site.url("cgi"),
                                             failing.url("cgi"), name="cgi")
        uploads_left = list(failing.uploads.iterdir())
    finally:
        failing.stop()
    visitor_session.check(shown, photo, mail_store, uploads_left, name="cgi")
    assert list(site.uploads.iterdir()) == []
