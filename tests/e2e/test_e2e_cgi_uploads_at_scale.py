"""The C++ CGI page under lighttpd (its deployment recipe) taking many uploads at once (curl),
headless Chromium choosing several files in one <input type=file multiple>, and a page killed
mid-upload: every file mailed byte-identical, nothing of the spool ever in the component's
folder, no saved upload left behind."""

import json
import os
import random
import re
import subprocess
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from deploy_sites import form_token_of


def _shown(page, element_id):
    found = re.search(rf'id="{element_id}"[^>]*>([^<]*)<', page)
    return found.group(1) if found else None


@pytest.fixture
def cgi_server(deploy_server):
    return deploy_server("lighttpd")


def _post(server, token, subject, upload):
    answer = subprocess.run(
        ["curl", "-sS", "--max-time", "240", "-F", f"csrf_token={token}", "-F", "to=office",
         "-F", f"subject={subject}", "-F", "message=Attached.",
         "-F", f"upload=@{upload}", server.url("cgi")],
        capture_output=True, timeout=300)
    return answer.returncode, answer.stdout.decode("utf-8", "replace") + answer.stderr.decode()


class FolderWatch:
    """Lists a folder over and over while the uploads run: every name ever seen in it."""

    def __init__(self, folder):
        self.folder, self.seen, self._stop = folder, set(), threading.Event()
        self._thread = threading.Thread(target=self._watch)

    def _watch(self):
        while not self._stop.is_set():
            self.seen.update(os.listdir(self.folder))
            self._stop.wait(0.005)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *_):
        self._stop.set()
        self._thread.join()


def test_64_large_and_200_small_uploads_at_once(cgi_server, mail_store, tmp_path):
    rng = random.Random(12)
    jobs = []  # (subject, path, content, name the page was given)
    for i in range(64):
        path = tmp_path / f"large-{i}" / f"large{i}.bin"
        jobs.append((f"large {i}", path, rng.randbytes(5 * 1024 * 1024)))
    for i in range(200):
        # Half of the small ones share one name: their saves race for it.
        name = "same.bin" if i % 2 == 0 else f"small{i}.bin"
        jobs.append((f"small {i}", tmp_path / f"small-{i}" / name, rng.randbytes(rng.randint(1, 20000))))
    for _, path, content in jobs:
        path.parent.mkdir()
        path.write_bytes(content)

    component = cgi_server.data / "component"
    # A form's token answers one post: each post carries the token of a form of its own.
    tokens = [form_token_of(cgi_server.url("cgi")) for _ in jobs]
    with FolderWatch(component) as watch, ThreadPoolExecutor(max_workers=264) as pool:
        answers = list(pool.map(lambda job, token: _post(cgi_server, token, job[0], job[1]),
                                jobs, tokens))

    for (subject, path, content), (code, page) in zip(jobs, answers):
        assert code == 0, f"{subject}: {page}"
        assert (_shown(page, "upload-status"), _shown(page, "attach-result"),
                _shown(page, "send-result")) == ("0", "0", "0"), f"{subject}: {page}"
    # The logs, and the page's record of the tokens it took; the spool files have no names.
    assert watch.seen <= {"LDErrors.log", "ZentrovaleMail.Log", "letterdove-form-tokens"}, \
        watch.seen
    # Each saved upload was deleted once it was mailed (ClearAttachments).
    assert list(cgi_server.uploads.iterdir()) == []

    # SendMail answered 0 only once the store had kept the message: all of them are there.
    subjects = {job[0] for job in jobs}
    mails = [mail for mail in mail_store.messages() if mail.subject in subjects]
    assert sorted(mail.subject for mail in mails) == sorted(subjects)
    by_subject = {mail.subject: mail for mail in mails}
    # A sample of the large ones (decoding all adds nothing) and every one that raced for the
    # name same.bin: no save lost its file to another.
    for subject, path, content in jobs[:64:16] + [job for job in jobs if job[1].name == "same.bin"]:
        parts = [p for p in by_subject[subject].message.walk() if p.get_filename()]
        assert [p.get_payload(decode=True) for p in parts] == [content], subject


def test_chromium_sends_three_files_of_one_field(cgi_server, mail_store, playwright_core,
                                                 tmp_path):
    rng = random.Random(3)
    files = {"one.txt": b"first file\r\n", "two.bin": rng.randbytes(70000),
             "three.pdf": b"%PDF-1.4 " + rng.randbytes(3000)}
    paths = []
    for name, content in files.items():
        (tmp_path / name).write_bytes(content)
        paths.append(str(tmp_path / name))
    subject = "three files from chromium"
    run = subprocess.run(["node", str(playwright_core / "submit_files_form.js"),
                          cgi_server.url("cgi"), subject, *paths],
                         capture_output=True, text=True, timeout=240)
    assert run.returncode == 0, run.stderr
    shown = json.loads(run.stdout)
    assert shown["file_count"] == "3" and shown["upload_status"] == "0", shown
    assert (shown["attach_result"], shown["send_result"]) == ("0", "0"), shown
    assert shown["attachments"].split(",") == list(files), shown

    mail = mail_store.wait_for(lambda mail: mail.subject == subject)
    assert mail is not None
    got = {p.get_filename(): p.get_payload(decode=True) for p in mail.message.walk()
           if p.get_filename()}
    assert got == files


def test_a_page_killed_mid_upload_leaves_nothing(build_dir, tmp_path):
    component, uploads = tmp_path / "component", tmp_path / "uploads"
    component.mkdir()
    uploads.mkdir()
    half = b"--b\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"x.bin\"\r\n\r\n" + \
        random.Random(9).randbytes(3 << 20)
    env = dict(os.environ, REQUEST_METHOD="POST", CONTENT_TYPE="multipart/form-data; boundary=b",
               CONTENT_LENGTH=str(2 * len(half)), LETTERDOVE_DIR=str(component),
               LETTERDOVE_UPLOAD_DIR=str(uploads), LETTERDOVE_RECIPIENTS="office=o@example.org",
               LETTERDOVE_FROM="forms@example.org", LETTERDOVE_FORM_SECRET="k" * 32,
               LETTERDOVE_ORIGIN="http://127.0.0.1", HTTP_HOST="127.0.0.1")
    page = subprocess.Popen([str(build_dir / "examples" / "upload_mail")], stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, env=env)
    try:
        page.stdin.write(half)
        page.stdin.flush()
        # The body is half in: the page holds it, and the folder shows nothing of it.
        def holds_spool():
            return any(os.readlink(f"/proc/{page.pid}/fd/{fd}").startswith(str(component))
                       for fd in os.listdir(f"/proc/{page.pid}/fd"))
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not holds_spool():
            time.sleep(0.01)
        assert holds_spool(), "the page never opened its spool"
        assert os.listdir(component) == []
    finally:
        page.kill()
        page.wait()
    assert os.listdir(component) == [] and os.listdir(uploads) == []
