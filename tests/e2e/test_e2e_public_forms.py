"""The lighttpd recipe with its public-form settings as written (the allowed types, the budget,
the honeypot) and a private clamd in place of Debian's: 32 visitors at once, each from its own
loopback address, get exactly the budget's mails across the CGI processes; files are saved and
mailed only when their bytes are what their names say and clamd finds nothing; a trapped post,
by curl or by a bot in Chromium, answers exactly the page a sent one does."""

import json
import re
import subprocess
import uuid
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from deploy_sites import Lighttpd, curl, form_token_of, server_missing
from support.clamd_instance import SIGNATURE, ClamdInstance, clamd_missing
from support.real_files import EICAR, make_real_files, tools_missing
from support.running_servers import started

CLIENTS = 32
POSTS_PER_CLIENT = 4
PER_ADDRESS, NODE = 3, 60
SCREENSHOTS = Path(__file__).resolve().parents[2] / "build" / "screenshots"


def _shown(page, element_id):
    found = re.search(rf'id="{element_id}"[^>]*>([^<]*)<', page)
    return found.group(1) if found else None


@pytest.fixture(scope="module")
def public_site(installed_site, mail_store, tmp_path_factory):
    for reason in (server_missing("lighttpd"), clamd_missing()):
        if reason:
            pytest.skip(reason)
    clamd = ClamdInstance()
    try:
        clamd.start()
    except RuntimeError as error:
        pytest.fail(str(error))
    # The recipe's own settings but the scanner's socket and a node budget the test can reach.
    settings = {"LETTERDOVE_VIRUS_SCANNER": clamd.unix_address,
                "LETTERDOVE_RATE_LIMIT": f"{PER_ADDRESS}/300,{NODE}/300"}
    server = started(Lighttpd(tmp_path_factory.mktemp("public-lighttpd"), installed_site,
                              mail_store.port, settings=settings))
    yield server
    server.stop()
    clamd.remove()


@pytest.fixture
def site(public_site):
    """The site with a budget no earlier test used up."""
    (public_site.data / "component" / "LDSubmissions.state").unlink(missing_ok=True)
    return public_site


def _post(server, address, fields, files=()):
    arguments = ["--interface", address]
    for name, value in fields.items():
        arguments += ["-F", f"{name}={value}"]
    for path in files:
        arguments += ["-F", f"upload=@{path}"]
    return curl(server.url("cgi"), *arguments)


def test_the_budget_holds_exactly_for_32_visitors_at_once(site, mail_store):
    run = uuid.uuid4().hex[:8]

    def visitor(n):
        address = f"127.0.0.{n + 2}"
        # Each post with a form of its own: a form's token answers one post.
        return [(address, *_post(site, address, {
            "csrf_token": form_token_of(site.url("cgi")), "to": "office",
            "subject": f"budget {run} {address} {k}", "message": "hello"}))
            for k in range(POSTS_PER_CLIENT)]

    with ThreadPoolExecutor(max_workers=CLIENTS) as pool:
        answers = [answer for answers in pool.map(visitor, range(CLIENTS)) for answer in answers]
    # Every post, mailed or withheld, got the page a sent one gets.
    for address, status, page in answers:
        assert status == 200 and "<title>Your message was sent</title>" in page, page + site.log()
        assert (_shown(page, "send-result"), _shown(page, "attach-result")) == ("0", "4"), page

    mails = mail_store.wait_for_count(
        NODE, lambda m: (m.subject or "").startswith(f"budget {run} "))
    assert len(mails) == NODE, f"{len(mails)} mails for a node budget of {NODE}"
    per_address = {}
    for mail in mails:
        address = mail.subject.split()[2]
        per_address[address] = per_address.get(address, 0) + 1
    assert max(per_address.values()) <= PER_ADDRESS, per_address
    # Each visitor's fourth post is over its own budget; the other refusals are the node's.
    log = (site.data / "component" / "LDErrors.log").read_text(errors="replace")
    assert log.count(" withheld, CheckSubmission 1 ") == CLIENTS, log
    assert log.count(" withheld, CheckSubmission 2 ") == \
        CLIENTS * POSTS_PER_CLIENT - CLIENTS - NODE, log
    print(f"{CLIENTS} visitors x {POSTS_PER_CLIENT} posts: {len(mails)} mailed, "
          f"{log.count('CheckSubmission 1')} over their address's budget, "
          f"{log.count('CheckSubmission 2')} over the node's")


def test_files_are_judged_by_their_bytes_and_scanned(site, mail_store, tmp_path):
    reason = tools_missing()
    if reason:
        pytest.skip(reason)
    files = make_real_files(tmp_path / "files")
    eicar = tmp_path / "notes.txt"
    eicar.write_bytes(b"Dear staff,\n" + EICAR + b"\n")
    large = tmp_path / "large.pdf"
    large.write_bytes(files["pdf"].read_bytes() + b"\0" * (10 * 1024 * 1024))
    cases = [("a real PDF", files["pdf"], "0", "application/pdf"),
             ("a PDF over the recipe's MaxFileBytes", large, "4", None),
             ("a program named .pdf", files["ELF named .pdf"], "6", None),
             ("a PNG named .pdf", files["PNG named .pdf"], "6", None),
             ("EICAR in a text", eicar, "7", None)]
    for n, (label, path, want, mailed_as) in enumerate(cases):
        subject = f"file {uuid.uuid4().hex}"
        status, page = _post(site, f"127.0.1.{n + 1}", {
            "csrf_token": form_token_of(site.url("cgi")), "to": "office", "subject": subject,
            "message": label}, [path])
        assert status == 200 and _shown(page, "attach-result") == want, label + page
        assert _shown(page, "upload-status") == ("6" if path == large else "0"), label + page
        mail = mail_store.wait_for(lambda m, s=subject: m.subject == s)
        attached = {part.get_filename(): part for part in mail.message.walk()
                    if part.get_filename()}
        if mailed_as:
            assert attached[path.name].get_content_type() == mailed_as, label
            assert attached[path.name].get_payload(decode=True) == path.read_bytes(), label
        else:
            assert attached == {}, label
    assert list(site.uploads.iterdir()) == []
    assert f"notes.txt holds {SIGNATURE}.UNOFFICIAL; refused" in \
        (site.data / "component" / "LDErrors.log").read_text(errors="replace")


def test_a_trapped_post_answers_the_page_a_sent_one_does(site, mail_store):
    token = form_token_of(site.url("cgi"))
    fields = {"csrf_token": token, "to": "office", "name": "Ann", "email": "ann@visitor.example",
              "subject": f"trap {uuid.uuid4().hex}", "message": "hello"}
    _, sent = _post(site, "127.0.2.1", fields)
    _, trapped = _post(site, "127.0.2.2", dict(fields, website="http://spam.example"))
    assert trapped == sent and "<title>Your message was sent</title>" in sent
    mails = mail_store.wait_for_count(1, lambda m: m.subject == fields["subject"])
    assert len(mails) == 1 and mails[0].message["Reply-To"] == "ann@visitor.example"


def test_chromium_as_people_and_as_a_bot(site, mail_store, playwright_core, tmp_path):
    reason = tools_missing()
    if reason:
        pytest.skip(reason)
    files = make_real_files(tmp_path / "files")
    run = uuid.uuid4().hex[:8]
    posts = [
        {"name": "a-pdf", "file": str(files["pdf"]), "subject": f"person {run} pdf",
         "trap": False},
        {"name": "a-program-named-pdf", "file": str(files["ELF named .pdf"]),
         "subject": f"person {run} elf", "trap": False},
        {"name": "a-bot", "file": str(files["pdf"]), "subject": f"bot {run}", "trap": True},
    ]
    SCREENSHOTS.mkdir(parents=True, exist_ok=True)
    job = tmp_path / "job.json"
    job.write_text(json.dumps({"url": site.url("cgi"), "screenshots": str(SCREENSHOTS),
                               "posts": posts}))
    done = subprocess.run(["node", str(playwright_core / "submit_public_forms.js"), str(job)],
                          capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stderr
    pdf, elf, bot = json.loads(done.stdout)
    assert (pdf["attach_result"], pdf["send_result"]) == ("0", "0"), pdf
    assert (elf["attach_result"], elf["send_result"]) == ("6", "0"), elf
    # The bot sees what the person with the same file saw: a sent post, its file taken.
    assert (bot["title"], bot["attach_result"], bot["send_result"]) == \
        ("Your message was sent", "0", "0"), bot
    assert bot["html"].replace(f"bot {run}", "") == pdf["html"].replace(f"person {run} pdf", "")
    mails = mail_store.wait_for_count(2, lambda m: run in (m.subject or ""))
    assert sorted(m.subject for m in mails) == [f"person {run} elf", f"person {run} pdf"]
    pdf_mail = next(m for m in mails if m.subject.endswith("pdf"))
    parts = [p for p in pdf_mail.message.walk() if p.get_filename()]
    assert [(p.get_filename(), p.get_content_type()) for p in parts] == \
        [("letter.pdf", "application/pdf")]
    assert not any(m.subject == f"bot {run}" for m in mail_store.messages())
    assert list(site.uploads.iterdir()) == []


def test_a_trapped_plain_form_answers_the_page_a_sent_one_does(site, mail_store):
    token = form_token_of(site.url("cgi"))
    fields = ["csrf_token=" + token, "to=office", "name=Ann", "email=ann%40visitor.example",
              f"subject=plain+{uuid.uuid4().hex}", "message=hello+%26+bye"]
    _, sent = curl(site.url("cgi"), "--interface", "127.0.3.1", "--data", "&".join(fields))
    _, trapped = curl(site.url("cgi"), "--interface", "127.0.3.2",
                      "--data", "&".join(fields + ["website=http%3A%2F%2Fspam.example"]))
    assert trapped == sent and "<title>Your message was sent</title>" in sent, sent
    subject = fields[4].split("=")[1].replace("+", " ")
    mails = mail_store.wait_for_count(1, lambda m: m.subject == subject)
    assert len(mails) == 1 and "hello & bye" in mails[0].raw.decode(errors="replace")
