"""A private Dovecot instance for tests: mailboxes in a temporary folder, read back over IMAP.

Everything lies under a folder of its own: the configuration file, base_dir (its sockets),
state_dir, the log and the users' Maildirs; instance_name is its own too, so it never meets the
system's Dovecot (which need not be configured or running). It listens on 127.0.0.1 only:

- IMAP on a free port (`imap_port`), implicit IMAPS switched off;
- LMTP on a unix socket at `lmtp_socket`, when one is given: a path inside a Postfix queue's
  private/ folder (mode 0600, owner postfix), where Postfix's lmtp client delivers;
- an auth socket for Postfix's SASL (smtpd_sasl_type = dovecot) at `auth_socket`, when one is
  given (mode 0660, owner postfix);
- TLS with the given certificate and key (`ssl = required`) when `ssl_cert` is given, otherwise
  none. Dovecot counts a connection whose two ends have the same address as secured, so IMAP
  logins on 127.0.0.1 work without STARTTLS either way; what TLS a Postfix in front demands is
  Postfix's own setting.

Every user of `users` (name -> password) logs in with that password; any recipient address is
delivered into the mailbox of its local part (a static userdb, uid nobody), so mail to
ann@example.test is read by logging in as "ann"; with `known_users_only` only the users' own
addresses are, and LMTP refuses the others. Starting and stopping need root.
"""

import grp
import imaplib
import pwd
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from support.child_process import stop_child
from support.free_port import free_port, wait_for_port

DOVECOT = "/usr/sbin/dovecot"

CONFIG = """\
instance_name = {instance}
base_dir = {dir}/run
state_dir = {dir}/state
log_path = {dir}/dovecot.log
info_log_path = {dir}/dovecot.log
protocols = imap{lmtp_protocol}
listen = 127.0.0.1
default_internal_user = dovecot
default_login_user = dovenull
auth_mechanisms = plain login
disable_plaintext_auth = {plaintext_refused}
ssl = {ssl}
{ssl_files}
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%n {dir}/users
}}
{userdb}
mail_location = maildir:~/Maildir
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {imap_port}
  }}
  inet_listener imaps {{
    port = 0
  }}
}}
{lmtp_service}
service auth {{
{auth_listener}
}}
"""

# Any recipient has a mailbox; or, with known_users_only, only the users of the passwd file
# (LMTP refuses every other recipient, so the sending Postfix bounces the mail).
ANY_USER_DB = """\
userdb {{
  driver = static
  args = uid=nobody gid=nogroup home={dir}/mail/%n allow_all_users=yes
}}"""
KNOWN_USER_DB = """\
userdb {{
  driver = passwd-file
  args = username_format=%n {dir}/userdb
}}"""

LMTP_SERVICE = """\
protocol lmtp {{
  auth_username_format = %Ln
}}
service lmtp {{
  unix_listener {path} {{
    mode = 0600
    user = postfix
    group = postfix
  }}
}}"""

AUTH_LISTENER = """\
  unix_listener {path} {{
    mode = 0660
    user = postfix
    group = postfix
  }}"""


def dovecot_missing():
    """Why a private Dovecot cannot run here, or None."""
    if not os.access(DOVECOT, os.X_OK):
        return "dovecot is not installed (Debian packages dovecot-core dovecot-imapd dovecot-lmtpd)"
    if not Path("/usr/lib/dovecot/lmtp").exists():
        return "dovecot's LMTP server is not installed (Debian package dovecot-lmtpd)"
    if os.geteuid() != 0:
        return "a private Dovecot instance needs root"
    return None


class DovecotInstance:
    def __init__(self, users=None, lmtp_socket=None, auth_socket=None, ssl_cert=None,
                 ssl_key=None, name="dovecot", start_timeout=30, known_users_only=False):
        self.known_users_only = known_users_only
        self.users = dict(users or {"ann": "secret"})
        self.lmtp_socket = Path(lmtp_socket) if lmtp_socket else None
        self.auth_socket = Path(auth_socket) if auth_socket else None
        self.ssl_cert = ssl_cert
        self.ssl_key = ssl_key
        self.name = name
        self.start_timeout = start_timeout
        self.folder = None
        self.imap_port = None
        self._process = None

    def log(self):
        """What the instance logged so far."""
        path = self.folder / "dovecot.log" if self.folder else None
        return path.read_text(errors="replace") if path and path.exists() else ""

    def _config(self):
        ssl_files = ""
        if self.ssl_cert:
            ssl_files = "ssl_cert = <%s\nssl_key = <%s" % (self.ssl_cert, self.ssl_key)
        return CONFIG.format(
            instance="letterdove-" + self.folder.name,
            dir=self.folder,
            lmtp_protocol=" lmtp" if self.lmtp_socket else "",
            plaintext_refused="yes" if self.ssl_cert else "no",
            ssl="required" if self.ssl_cert else "no",
            ssl_files=ssl_files,
            userdb=(KNOWN_USER_DB if self.known_users_only else ANY_USER_DB).format(
                dir=self.folder),
            imap_port=self.imap_port,
            lmtp_service=LMTP_SERVICE.format(path=self.lmtp_socket) if self.lmtp_socket else "",
            auth_listener=AUTH_LISTENER.format(path=self.auth_socket) if self.auth_socket else "")

    def start(self):
        # Dovecot's own processes run as dovecot, dovenull and nobody, and must reach the folder.
        self.folder = Path(tempfile.mkdtemp(prefix="letterdove-%s-" % self.name))
        self.folder.chmod(0o755)
        for sub in ("run", "state", "mail"):
            (self.folder / sub).mkdir()
        shutil.chown(self.folder / "mail", "nobody", "nogroup")
        users = self.folder / "users"
        users.write_text("".join("%s:{PLAIN}%s\n" % item for item in self.users.items()))
        users.chmod(0o640)
        shutil.chown(users, "root", "dovecot")
        if self.known_users_only:
            # passwd(5) lines: name, no password, uid and gid of nobody, the Maildir's home.
            ids = (pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid)
            (self.folder / "userdb").write_text("".join(
                "%s::%d:%d::%s::\n" % (name, ids[0], ids[1], self.folder / "mail" / name)
                for name in self.users))
        self.imap_port = free_port()
        config = self.folder / "dovecot.conf"
        config.write_text(self._config())
        self._process = subprocess.Popen([DOVECOT, "-F", "-c", str(config)],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        alive = lambda: self._process.poll() is None  # noqa: E731
        ready = wait_for_port(self.imap_port, self.start_timeout, alive)
        sockets = [path for path in (self.lmtp_socket, self.auth_socket) if path]
        deadline = time.monotonic() + self.start_timeout
        while ready and alive() and not all(path.exists() for path in sockets):
            if time.monotonic() > deadline:
                ready = False
            time.sleep(0.05)
        if not ready or not alive():
            stop_child(self._process)
            why = self._process.stderr.read().decode(errors="replace") + self.log()
            self.stop()
            raise RuntimeError("dovecot %s did not start: %s" % (self.name, why))
        return self

    def stop(self):
        if self._process is not None:
            stop_child(self._process)
            self._process.stderr.close()
            self._process = None
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None

    def imap(self, user):
        """A logged-in IMAP client (imaplib) for `user`; the caller logs out."""
        client = imaplib.IMAP4("127.0.0.1", self.imap_port, timeout=20)
        client.login(user, self.users[user])
        return client

    def fetch_all(self, user, mailbox="INBOX"):
        """Every message in `user`'s mailbox as the bytes IMAP hands back, oldest first."""
        client = self.imap(user)
        try:
            client.select(mailbox, readonly=True)
            _, found = client.search(None, "ALL")
            messages = []
            for number in found[0].split():
                _, data = client.fetch(number, "(BODY.PEEK[])")
                messages.append(data[0][1])
            return messages
        finally:
            client.logout()

    def wait_for_messages(self, user, count, timeout=30):
        """Waits until `user`'s INBOX holds at least `count` messages and returns them all."""
        return self.wait_for(user, lambda messages: len(messages) >= count,
                             timeout) or self.fetch_all(user)

    def wait_for(self, user, predicate, timeout=30):
        """Waits until `predicate` holds for the list of every message in `user`'s INBOX (the
        mailbox may be shared by several tests); returns that list, or None on expiry."""
        deadline = time.monotonic() + timeout
        while True:
            messages = self.fetch_all(user)
            if predicate(messages):
                return messages
            if time.monotonic() > deadline:
                return None
            time.sleep(0.1)
