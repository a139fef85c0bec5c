"""A private Postfix instance on 127.0.0.1 for tests: its own config_directory, queue and port.

It accepts mail for any recipient from loopback and relays every message to a local SMTP server
(the mail store), where the test reads it. Extra main.cf settings choose the flavour, e.g.
{"smtpd_forbid_bare_newline": "reject", "smtpd_forbid_bare_newline_exclusions": ""}.
With `lmtp_domain` set, mail for that domain is delivered instead over LMTP to the socket
`private_socket(LMTP_SOCKET)` inside its queue, where a private Dovecot listens
(support/dovecot_instance.py): `prepare()` makes the queue's folders first, so that Dovecot can
be started on them before Postfix starts.
Starting and stopping need root, as Postfix's own `postfix start` does.
"""

import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from support.free_port import free_port, wait_for_port

POSTFIX = "/usr/sbin/postfix"

# The LMTP socket's name inside the queue's private/ folder.
LMTP_SOCKET = "dovecot-lmtp"

# Only the services a relaying instance needs; none chrooted, so nothing must be copied into
# the queue folder.
MASTER_CF = """\
127.0.0.1:{port} inet n - n - - smtpd
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
lmtp      unix  -       -       n       -       -       lmtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
"""

BASE_SETTINGS = {
    "compatibility_level": "3.6",
    "inet_interfaces": "127.0.0.1",
    "inet_protocols": "ipv4",
    "myhostname": "postfix.letterdove.test",
    "mynetworks": "127.0.0.0/8",
    # Nothing is local: every recipient is relayed to the store.
    "mydestination": "",
    "local_recipient_maps": "",
    "alias_maps": "",
    "alias_database": "",
    "smtpd_relay_restrictions": "permit_mynetworks, reject",
    "smtp_dns_support_level": "disabled",
    "smtp_tls_security_level": "none",
    "message_size_limit": "0",
    "mailbox_size_limit": "0",
    # By default Postfix adds Date and Message-Id for loopback clients; the tests must see the
    # message as the client composed it.
    "local_header_rewrite_clients": "",
    "biff": "no",
    "maillog_file_prefixes": "{dir}",
    "maillog_file": "{dir}/maillog",
}


def postfix_missing():
    """Why a private Postfix cannot run here, or None."""
    if not os.access(POSTFIX, os.X_OK):
        return "postfix is not installed"
    if os.geteuid() != 0:
        return "a private Postfix instance needs root"
    return None


class PostfixInstance:
    # `services`: further master.cf lines (another listener, tlsmgr), appended as given.
    def __init__(self, relay_port=None, settings=None, name="postfix", start_timeout=30,
                 lmtp_domain=None, services=()):
        self.services = list(services)
        self.folder = None
        self.relay_port = relay_port
        self.settings = dict(settings or {})
        self.name = name
        self.start_timeout = start_timeout
        self.lmtp_domain = lmtp_domain
        self.port = None

    @property
    def config_directory(self):
        return self.folder / "config"

    def _postfix(self, *args, check=True):
        return subprocess.run([POSTFIX, "-c", str(self.config_directory), *args],
                              capture_output=True, text=True, timeout=60, check=check)

    def log(self):
        """What the instance logged so far (its maillog_file)."""
        path = self.folder / "maillog"
        return path.read_text(errors="replace") if path.exists() else ""

    def private_socket(self, name):
        """The path of a socket called `name` in the queue's private/ folder (after prepare())."""
        return self.folder / "queue" / "private" / name

    def prepare(self):
        """Writes the configuration and makes the queue's folders; start() calls it when needed."""
        # Postfix's daemons drop to the postfix user, which must reach the queue and data
        # folders: a private test folder (mode 0700) would lock them out.
        self.folder = Path(tempfile.mkdtemp(prefix="letterdove-%s-" % self.name))
        self.folder.chmod(0o755)
        self.port = free_port()
        config = self.config_directory
        config.mkdir()
        for sub in ("queue", "data"):
            (self.folder / sub).mkdir(exist_ok=True)
        shutil.chown(self.folder / "data", "postfix", "postfix")
        settings = dict(BASE_SETTINGS)
        settings.update({
            "queue_directory": str(self.folder / "queue"),
            "data_directory": str(self.folder / "data"),
            "syslog_name": "postfix-" + self.name,
        })
        if self.relay_port is not None:
            settings["relayhost"] = "[127.0.0.1]:%d" % self.relay_port
        if self.lmtp_domain:
            settings.update({
                "mydestination": self.lmtp_domain,
                "local_transport": "lmtp:unix:private/" + LMTP_SOCKET,
            })
        settings.update(self.settings)
        main_cf = "".join("%s = %s\n" % (key, value.format(dir=self.folder))
                          for key, value in settings.items())
        (config / "main.cf").write_text(main_cf)
        (config / "master.cf").write_text(
            MASTER_CF.format(port=self.port) + "".join(line + "\n" for line in self.services))
        # `postfix check` makes the queue's folders (private/ among them) with their owners.
        checked = self._postfix("check", check=False)
        if checked.returncode != 0:
            why = checked.stdout + checked.stderr
            self.stop()
            raise RuntimeError("postfix %s: check failed: %s" % (self.name, why))
        return self

    def start(self):
        if self.folder is None:
            self.prepare()
        started = self._postfix("start", check=False)
        if started.returncode != 0 or not wait_for_port(self.port, self.start_timeout):
            why = started.stdout + started.stderr + self.log()
            self.stop()
            raise RuntimeError("postfix %s did not start: %s" % (self.name, why))
        return self

    def halt(self):
        """Stops the server but keeps its folder, queue included: resume() starts it again."""
        self._stop_master()

    def resume(self):
        """Starts a halted server again on the same port."""
        started = self._postfix("start", check=False)
        if started.returncode != 0 or not wait_for_port(self.port, self.start_timeout):
            raise RuntimeError("postfix %s did not start again: %s"
                               % (self.name, started.stdout + started.stderr + self.log()))

    def stop(self):
        if self.folder is None:
            return
        if (self.config_directory / "main.cf").exists():
            self._stop_master()
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder = None

    def _stop_master(self):
        pid_file = self.folder / "queue" / "pid" / "master.pid"
        try:
            master = int(pid_file.read_text().split()[0])
        except (OSError, ValueError, IndexError):
            master = None
        if self._postfix("stop", check=False).returncode != 0:
            self._postfix("abort", check=False)
        # `postfix stop` returns before master has let go of its port and children (and the
        # pid file stays behind), so wait for the process itself.
        deadline = time.monotonic() + 10
        while master and time.monotonic() < deadline:
            try:
                os.kill(master, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)
