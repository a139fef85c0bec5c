"""A newcomer follows the README on a fresh Debian system: the commands of "Building" as they
stand (apt-get, the build, the local mail store), then the Python snippet of "Use from Python"
for a first mail and the WSGI page's command of "Example pages" for a first upload. Only the
ports change (2525 and 8080 become free ones: the system shares this machine's network)."""

import re
import shutil
import subprocess
import time
import urllib.request
import uuid
from pathlib import Path

import pytest

from support import fresh_chroot
from support.free_port import free_port, wait_for_port

ROOT = Path(__file__).resolve().parents[2]
BLOCK = re.compile(r"```(\w*)\n(.*?)```\n", re.S)
# The checkout as a newcomer gets it: no build, no installed browser modules.
LEFT_OUT = shutil.ignore_patterns("build", "node_modules", ".git", "__pycache__", "*.pyi")


def _blocks(section, language):
    text = (ROOT / "README.md").read_text()
    start = text.index("\n## " + section + "\n")
    end = text.find("\n## ", start + 1)
    return [body for kind, body in BLOCK.findall(text[start:end]) if kind == language]


def _form_post(url, fields, file_name, content):
    boundary = "----newcomer" + uuid.uuid4().hex
    parts = [f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n'
             f"{value}\r\n".encode() for name, value in fields.items()]
    parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="upload"; '
                 f'filename="{file_name}"\r\nContent-Type: text/plain\r\n\r\n'
                 .encode() + content + b"\r\n")
    body = b"".join(parts) + f"--{boundary}--\r\n".encode()
    request = urllib.request.Request(url, data=body, method="POST", headers={
        "Content-Type": f"multipart/form-data; boundary={boundary}"})
    with urllib.request.urlopen(request, timeout=60) as answer:
        return answer.read().decode()


@pytest.fixture(scope="module")
def newcomer_system(tmp_path_factory):
    reason = fresh_chroot.missing()
    if reason:
        pytest.skip(reason)
    system = fresh_chroot.FreshSystem(tmp_path_factory.mktemp("newcomer") / "root").create()
    shutil.copytree(ROOT, system.path("/root/letterdove"), ignore=LEFT_OUT)
    yield system
    system.remove()


def test_the_readme_from_building_to_a_first_mail_and_a_first_upload(newcomer_system):
    system = newcomer_system
    smtp_port, web_port = free_port(), free_port()
    building, mail_store = _blocks("Building", "sh")
    started = time.monotonic()
    # The build as written; only its parallelism is held to what this shared machine allows.
    built = system.run("cd /root/letterdove && export CMAKE_BUILD_PARALLEL_LEVEL=4 && set -e && "
                       + building.replace("\n", " && ").rstrip("& "), timeout=2400)
    print(f"apt-get and the build on a fresh system: {built.seconds:.0f} s")
    store_command = mail_store.strip().replace("2525", str(smtp_port))
    assert store_command.endswith("&"), store_command
    snippet = _blocks("Use from Python", "python")[0].replace("2525", str(smtp_port))
    (system.path("/root/letterdove/first_mail.py")).write_text(snippet)
    page = next(block for block in _blocks("Example pages", "sh")
                if "examples/wsgi/upload_mail.py" in block)
    page = page.replace("2525", str(smtp_port)).replace("8080", str(web_port))
    page_lines = [line for line in page.replace("\\\n", " ").splitlines() if line.strip()]
    assert page_lines[0].startswith("/usr/bin/python3 scripts/mail_store.py"), page_lines
    # The store, the first mail and the page in one session inside; the page serves until the
    # upload is done, then everything inside ends with the session's processes.
    said = open(system.path("/root/session.out"), "wb")
    session = subprocess.Popen(system.command(
        # (cd on its own: "cd X && A &" would change the folder of the background job only)
        "cd /root/letterdove || exit 1; " + store_command + " sleep 2; "
        "PYTHONPATH=python /usr/bin/python3 first_mail.py > first_mail.out 2>&1; "
        + page_lines[1] + " > page.out 2>&1 & sleep 240"), stdout=said, stderr=said,
        start_new_session=True)
    try:
        assert wait_for_port(web_port, 120, lambda: session.poll() is None), \
            system.path("/root/session.out").read_text()
        first_mail = system.path("/root/letterdove/first_mail.out").read_text()
        assert first_mail.startswith("0 250"), first_mail
        with urllib.request.urlopen(f"http://127.0.0.1:{web_port}/", timeout=30) as form:
            token = re.search(r'name="csrf_token" value="([^"]+)"', form.read().decode()).group(1)
        # A text file: a type the page takes by default.
        content = b"the first upload of a newcomer\r\n" * 1000
        answer = _form_post(f"http://127.0.0.1:{web_port}/upload_mail",
                            {"csrf_token": token, "to": "office", "subject": "first upload",
                             "message": "from a newcomer"}, "first.txt", content)
        assert 'id="send-result" class="ok">0<' in answer, answer
    finally:
        import os
        import signal
        os.killpg(session.pid, signal.SIGTERM)
        session.wait(timeout=30)
        said.close()
    # Both mails in the store's temporary folder inside the fresh system.
    stored = [path.read_bytes() for path in system.path("/tmp").glob("letterdove-mails-*/*.eml")]
    assert len(stored) == 2, stored
    assert any(b"first upload" in mail and b"first.txt" in mail for mail in stored)
    print(f"README walk on a fresh system: {time.monotonic() - started:.0f} s in all")
