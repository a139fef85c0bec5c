"""Runs scripts/mail_store.py (aiosmtpd) as a child process and reads what it stored."""

import email
import email.policy
import json
import os
import select
import shutil
import subprocess
import time
from pathlib import Path

from support.child_process import stop_child

MAIL_STORE = Path(__file__).resolve().parents[2] / "scripts" / "mail_store.py"
# aiosmtpd is Debian's package: it is importable only by Debian's own interpreter.
PYTHON = "/usr/bin/python3"


def aiosmtpd_missing():
    """Why the store cannot run here, or None."""
    if not os.access(PYTHON, os.X_OK):
        return PYTHON + " is missing"
    probe = subprocess.run([PYTHON, "-c", "import aiosmtpd"], capture_output=True)
    return "python3-aiosmtpd is not installed" if probe.returncode else None


class StoredMail:
    """One message as the store received it, with its envelope."""

    def __init__(self, eml_path):
        self.raw = eml_path.read_bytes()
        self.envelope = json.loads(eml_path.with_suffix(".json").read_text())
        self.message = email.message_from_bytes(self.raw, policy=email.policy.compat32)

    @property
    def rcpt_tos(self):
        return self.envelope["rcpt_tos"]

    @property
    def subject(self):
        return self.message["Subject"]


class MailStoreServer:
    # `script` and `arguments`: another store program and its options (tls_mail_store.py).
    def __init__(self, folder, start_timeout=20, script=MAIL_STORE, arguments=()):
        self.folder = Path(folder)
        self.start_timeout = start_timeout
        self.script = Path(script)
        self.arguments = list(arguments)
        self.process = None
        self.port = None
        # A stored message never changes: each is read and parsed once (the store of a whole
        # run holds hundreds, some of them large).
        self._parsed = {}

    def start(self):
        self.folder.mkdir(parents=True, exist_ok=True)
        self.process = subprocess.Popen(
            [PYTHON, str(self.script), "--host", "127.0.0.1", "--port", "0",
             "--dir", str(self.folder), *self.arguments],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # The line "ready HOST PORT" comes once the socket listens; a failing start closes stdout.
        ready, _, _ = select.select([self.process.stdout], [], [], self.start_timeout)
        line = self.process.stdout.readline() if ready else ""
        if not line.startswith("ready "):
            self.stop()
            raise RuntimeError("mail store did not start: " + line + self.process.stderr.read())
        self.port = int(line.split()[2])
        return self

    def stop(self):
        stop_child(self.process)

    def clear(self):
        """Forgets every stored message."""
        self._parsed.clear()
        for entry in self.folder.iterdir():
            if entry.is_dir():
                shutil.rmtree(entry)
            else:
                entry.unlink()

    def messages(self):
        """Every complete message stored so far, in the order of arrival."""
        paths = sorted(self.folder.glob("*.json"))
        for path in paths:
            if path not in self._parsed:
                self._parsed[path] = StoredMail(path.with_suffix(".eml"))
        return [self._parsed[path] for path in paths]

    def wait_for(self, predicate, timeout=20):
        """Waits until one stored message satisfies `predicate`; returns it, or None on expiry."""
        deadline = time.monotonic() + timeout
        while True:
            found = [mail for mail in self.messages() if predicate(mail)]
            if found or time.monotonic() > deadline:
                return found[0] if found else None
            time.sleep(0.05)

    def wait_for_count(self, count, predicate, timeout=30):
        """Waits until at least `count` stored messages satisfy `predicate` (the store is shared
        by the whole run, so counting every message would stop early); returns those."""
        deadline = time.monotonic() + timeout
        while True:
            found = [mail for mail in self.messages() if predicate(mail)]
            if len(found) >= count or time.monotonic() > deadline:
                return found
            time.sleep(0.05)
