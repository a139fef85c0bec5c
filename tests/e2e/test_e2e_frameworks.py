"""The upload page as Flask and Django applications under gunicorn and as a Starlette
application under uvicorn: headless Chromium sends a file through each, and it arrives
byte-identical at the configured recipient, the saved upload gone and a cross-site post refused;
under uvicorn the event loop keeps answering other requests while a 60 MiB upload is taken."""

import os
import random
import secrets
import subprocess
import time
import uuid
from pathlib import Path

import pytest

from deploy_sites import curl, form_token_of
from support.child_process import stop_child
from support.free_port import free_port, wait_for_port
from test_e2e_deploy import use_forms_in_chromium
import visitor_session

ROOT = Path(__file__).resolve().parents[2]
FRAMEWORKS = ROOT / "examples" / "frameworks"
PYTHON = "/usr/bin/python3"

# name: (the Debian module that must be there, the server's command line after the port)
APPS = {
    "flask": ("flask", lambda port: [PYTHON, "-m", "gunicorn", "--chdir", str(FRAMEWORKS),
                                     "-b", f"127.0.0.1:{port}", "flask_app:app"]),
    "django": ("django", lambda port: [PYTHON, "-m", "gunicorn", "--chdir", str(FRAMEWORKS),
                                       "-b", f"127.0.0.1:{port}", "django_app:application"]),
    "starlette": ("starlette", lambda port: [PYTHON, "-m", "uvicorn", "--app-dir",
                                             str(FRAMEWORKS), "--host", "127.0.0.1", "--port",
                                             str(port), "--no-access-log",
                                             "starlette_app:app"]),
}


class FrameworkApp:
    """One example app under its server, with folders of its own and the mail store's port."""

    def __init__(self, name, folder, build_dir, smtp_port):
        self.name, self.folder = name, Path(folder)
        module, command = APPS[name]
        probe = subprocess.run([PYTHON, "-c", f"import {module}, gunicorn, uvicorn"],
                               capture_output=True)
        if probe.returncode != 0:
            pytest.skip(f"{module} is missing (scripts/debian-packages.txt lists it)")
        self.port = free_port()
        self.uploads = self.folder / "uploads"
        component = self.folder / "component"
        component.mkdir(mode=0o700, parents=True)
        environment = dict(
            os.environ, PYTHONPATH=str(ROOT / "python"),
            LETTERDOVE_LIBRARY=str(build_dir / "libletterdove.so"),
            LETTERDOVE_RECIPIENTS="office=office@example.org,sales=sales@example.org",
            LETTERDOVE_FROM="forms@example.org", LETTERDOVE_FORM_SECRET=secrets.token_hex(32),
            LETTERDOVE_SMTP_PORT=str(smtp_port), LETTERDOVE_SMTP_TIMEOUT="5",
            LETTERDOVE_UPLOAD_DIR=str(self.uploads), LETTERDOVE_DIR=str(component),
            # Any type, no limit per file and no budget: these tests post many files of random
            # bytes from one address; the page's 64 MiB per post still holds.
            LETTERDOVE_ALLOWED_TYPES="none", LETTERDOVE_MAX_FILE_BYTES="0",
            LETTERDOVE_RATE_LIMIT="none", LETTERDOVE_ORIGIN=f"http://127.0.0.1:{self.port}")
        self.log = open(self.folder / "server.log", "wb")
        self.process = subprocess.Popen(command(self.port), stdout=self.log,
                                        stderr=subprocess.STDOUT, env=environment)
        if not wait_for_port(self.port, 30, lambda: self.process.poll() is None):
            self.stop()
            pytest.fail(f"{name} did not start: {(self.folder / 'server.log').read_text()}")

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}/"

    def stop(self):
        stop_child(self.process)
        self.log.close()


@pytest.fixture(scope="module")
def apps(tmp_path_factory, build_dir, mail_store):
    running = {}

    def get(name):
        if name not in running:
            running[name] = FrameworkApp(name, tmp_path_factory.mktemp(name), build_dir,
                                         mail_store.port)
        return running[name]
    yield get
    for app in running.values():
        app.stop()


def test_chromium_mails_an_upload_through_each_framework(apps, mail_store, playwright_core,
                                                        tmp_path):
    sites = [(f"framework-{name}", apps(name).url, apps(name).url + "upload_mail",
              apps(name).uploads) for name in APPS]
    use_forms_in_chromium(sites, mail_store, playwright_core, tmp_path)


def test_uvicorns_loop_answers_while_a_60_mib_upload_is_taken(apps, mail_store, tmp_path):
    app = apps("starlette")
    upload = tmp_path / "large.bin"
    upload.write_bytes(random.Random(6).randbytes(60 * 1024 * 1024))
    subject = f"large through starlette {uuid.uuid4().hex}"
    token = form_token_of(app.url)
    # curl sends it at a pace that keeps the upload going for a few seconds.
    sending = subprocess.Popen(
        ["curl", "-sS", "--max-time", "120", "-o", str(tmp_path / "answer.html"), "-w",
         "%{http_code}", "--limit-rate", "25M", "-F", f"csrf_token={token}", "-F", "to=office",
         "-F", f"subject={subject}", "-F", f"upload=@{upload}", app.url + "upload_mail"],
        stdout=subprocess.PIPE, text=True)
    waits = []
    while sending.poll() is None:
        started = time.monotonic()
        status, _ = curl(app.url, "--max-time", "5")
        waits.append(time.monotonic() - started)
        assert status == 200
        time.sleep(0.05)
    assert sending.stdout.read() == "200", (tmp_path / "answer.html").read_text()
    assert len(waits) >= 10, waits  # the upload took long enough to be measured
    print(f"{len(waits)} requests during the upload; the slowest took {max(waits):.3f} s")
    assert max(waits) < 0.2, sorted(waits)[-5:]
    mail = mail_store.wait_for(lambda mail: mail.subject == subject, timeout=60)
    assert mail is not None
    attached = [part.get_payload(decode=True) for part in mail.message.walk()
                if part.get_filename() == "large.bin"]
    assert attached == [upload.read_bytes()]


def test_a_visitor_double_clicks_sends_too_much_and_meets_a_failing_server(
        apps, mail_store, playwright_core, tmp_path, tmp_path_factory, build_dir):
    """The page as a visitor meets it in Chromium (visitor_session says what it must show)."""
    app = apps("flask")
    failing = FrameworkApp("flask", tmp_path_factory.mktemp("failing"), build_dir, free_port())
    try:
        shown, photo = visitor_session.visit(playwright_core, tmp_path, app.url, failing.url)
        uploads_left = list(failing.uploads.iterdir())
    finally:
        failing.stop()
    visitor_session.check(shown, photo, mail_store, uploads_left)
