"""The null-client recipe of examples/deploy/postfix-null-client run as written: a private
Postfix on 127.0.0.1 from the recipe's main.cf and master.cf, with only what ties it to one
machine replaced (the provider's name and port, the authorities' file, the password file's path
and the listening port; every replaced text must be in the recipe) and the folders of a private
instance added. It relays to the provider, a private submission Postfix that takes mail only
inside TLS and from authenticated senders and delivers into Dovecot, read back over IMAP.
Pages hand mail to the null client over SMTP on 127.0.0.1 and through its sendmail."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import uuid
from pathlib import Path

import pytest

from deploy_sites import recipe
from support.free_port import free_port, port_property, wait_for_port
from support.test_certificates import TestCertificates, openssl_missing
from support.test_credentials import TEST_PASSWORD, TEST_USER

ROOT = Path(__file__).resolve().parents[2]
RECIPE = ROOT / "examples" / "deploy" / "postfix-null-client"
POSTFIX = "/usr/sbin/postfix"
POSTQUEUE = "/usr/sbin/postqueue"
SENDMAIL = "/usr/sbin/sendmail"
# How long the provider stays away while the pages keep sending; a longer run may ask for the
# whole minute.
PROVIDER_DOWN_SECONDS = float(os.environ.get("LETTERDOVE_PROVIDER_DOWN_SECONDS", "5"))
MESSAGES_WHILE_DOWN = 10  # through each of the two ways in


class NullClient:
    """The recipe as a private instance relaying to the provider at [localhost]:`provider_port`."""

    def __init__(self, provider_port, ca_file):
        self.provider_port = provider_port
        self.ca_file = ca_file
        self.folder = None
        self.port = None

    @property
    def config(self):
        return self.folder / "config"

    def _postfix(self, *arguments):
        return subprocess.run([POSTFIX, "-c", str(self.config), *arguments], capture_output=True,
                              text=True, timeout=60)

    def start(self):
        self.folder = Path(tempfile.mkdtemp(prefix="letterdove-null-client-"))
        self.folder.chmod(0o755)  # Postfix's daemons run as postfix
        self.config.mkdir()
        (self.folder / "queue").mkdir()
        (self.folder / "data").mkdir()
        shutil.chown(self.folder / "data", "postfix", "postfix")
        self.port = free_port()
        passwords = self.config / "sasl_passwd"
        passwords.write_text("[localhost]:%d %s:%s\n"
                             % (self.provider_port, TEST_USER, TEST_PASSWORD))
        passwords.chmod(0o600)
        main_cf = recipe(RECIPE / "main.cf", [
            ("[smtp.provider.example]:587", "[localhost]:%d" % self.provider_port),
            ("/etc/ssl/certs/ca-certificates.crt", str(self.ca_file)),
            ("/etc/postfix/sasl_passwd", str(passwords)),
        ])
        instance = {
            "queue_directory": self.folder / "queue",
            "data_directory": self.folder / "data",
            "maillog_file_prefixes": self.folder,
            "maillog_file": self.folder / "maillog",
            "syslog_name": "postfix-null-client",
        }
        for key in instance:
            assert "\n%s =" % key not in main_cf, "the recipe sets %s itself" % key
        main_cf += "".join("%s = %s\n" % item for item in instance.items())
        (self.config / "main.cf").write_text(main_cf)
        (self.config / "master.cf").write_text(recipe(
            RECIPE / "master.cf", [("127.0.0.1:25 inet", "127.0.0.1:%d inet" % self.port)]))
        for step in (("check",), ("start",)):
            done = self._postfix(*step)
            if done.returncode != 0:
                raise RuntimeError("null client %s: %s%s%s"
                                   % (step[0], done.stdout, done.stderr, self.log()))
        if not wait_for_port(self.port, 30):
            raise RuntimeError("the null client does not listen: " + self.log())
        return self

    def log(self):
        path = self.folder / "maillog"
        return path.read_text(errors="replace") if path.exists() else ""

    def queued(self):
        """How many messages wait in the queue."""
        listed = subprocess.run([POSTQUEUE, "-c", str(self.config), "-j"], capture_output=True,
                                text=True, timeout=30)
        return sum(1 for line in listed.stdout.splitlines() if line.startswith("{") and
                   json.loads(line))

    def flush(self):
        subprocess.run([POSTQUEUE, "-c", str(self.config), "-f"], capture_output=True, timeout=30)

    def stop(self):
        if self.folder is None:
            return
        self._postfix("stop")
        pid_file = self.folder / "queue" / "pid" / "master.pid"
        deadline = time.monotonic() + 10
        while pid_file.exists() and time.monotonic() < deadline:
            try:
                os.kill(int(pid_file.read_text().split()[0]), 0)
            except (ProcessLookupError, ValueError, IndexError):
                break
            time.sleep(0.05)
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder = None


@pytest.fixture(scope="module")
def provider(tmp_path_factory):
    from support.mailbox_server import mailbox_server_missing
    from support.submission_server import SubmissionServer

    reason = mailbox_server_missing() or openssl_missing()
    if reason:
        pytest.skip(reason)
    certificates = TestCertificates(tmp_path_factory.mktemp("provider-certificates"))
    server = SubmissionServer(certificates.cert("localhost"), certificates.key("localhost"),
                              users={TEST_USER.split("@")[0]: TEST_PASSWORD, "ann": "secret"},
                              name="provider")
    try:
        server.start()
    except RuntimeError as error:
        pytest.fail(str(error))
    server.certificates = certificates
    yield server
    server.stop()


@pytest.fixture(scope="module")
def null_client(provider):
    client = NullClient(provider.starttls_port, provider.certificates.ca)
    try:
        client.start()
    except RuntimeError as error:
        client.stop()
        pytest.fail(str(error))
    yield client
    client.stop()


@pytest.fixture
def pages(null_client, monkeypatch):
    """A sender as a page of the node makes one, by way of "smtp" or "sendmail"."""
    import letterdove

    monkeypatch.setenv("MAIL_CONFIG", str(null_client.config))

    def page(transport):
        ld = letterdove.CreateObject("Zentrovale.Letterdove")
        ld.Transport = transport
        ld.SendmailPath = SENDMAIL
        ld.Port = port_property(null_client.port)
        ld.TimeOutSpan = 10
        return ld
    return page


def _send(page, transport, subject):
    ld = page(transport)
    rc = ld.SendMail("127.0.0.1", "ann@example.test", "Ann", "web@example.org", "Web", subject,
                     "Sent by way of the node's mail server.", "", "")
    assert rc == 0, (transport, rc, ld.ServerResponse)


def _counts(provider, token):
    counts = {}
    for message in provider.dovecot.fetch_all("ann"):
        for line in message.split(b"\r\n"):
            if line.startswith(b"Subject: ") and token.encode() in line:
                counts[line] = counts.get(line, 0) + 1
    return counts


def test_pages_mail_through_the_null_client_to_the_provider(pages, provider, null_client):
    token = uuid.uuid4().hex
    for transport in ("smtp", "sendmail"):
        _send(pages, transport, "%s %s" % (token, transport))
    arrived = provider.dovecot.wait_for("ann", lambda _: len(_counts(provider, token)) == 2)
    assert arrived is not None, null_client.log()[-3000:] + provider.logs()[-3000:]
    # Level "secure": the chain and the provider's name were checked.
    assert "Verified TLS connection established to localhost" in null_client.log()
    assert TEST_PASSWORD not in null_client.log()


def test_the_queue_keeps_mail_while_the_provider_is_away(pages, provider, null_client):
    token = uuid.uuid4().hex
    provider.postfix.halt()
    try:
        for number in range(MESSAGES_WHILE_DOWN):
            for transport in ("smtp", "sendmail"):
                _send(pages, transport, "%s %s %d" % (token, transport, number))
        deadline = time.monotonic() + PROVIDER_DOWN_SECONDS
        while time.monotonic() < deadline:
            time.sleep(0.5)
        assert not _counts(provider, token), "delivered while the provider was away"
        assert null_client.queued() == 2 * MESSAGES_WHILE_DOWN, null_client.log()[-3000:]
    finally:
        provider.postfix.resume()
    null_client.flush()
    everything = 2 * MESSAGES_WHILE_DOWN
    arrived = provider.dovecot.wait_for(
        "ann", lambda _: sum(_counts(provider, token).values()) >= everything, timeout=60)
    assert arrived is not None, null_client.log()[-3000:]
    time.sleep(1)  # a second copy of any would have arrived by now
    counts = _counts(provider, token)
    assert len(counts) == everything and set(counts.values()) == {1}, counts
    assert null_client.queued() == 0
