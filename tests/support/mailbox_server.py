"""A private Postfix that delivers into a private Dovecot over LMTP: mail sent to
<user>@example.test on `postfix.port` is read back over IMAP from `dovecot`."""

from support.dovecot_instance import DovecotInstance, dovecot_missing
from support.postfix_instance import LMTP_SOCKET, PostfixInstance, postfix_missing

DOMAIN = "example.test"


def mailbox_server_missing():
    """Why Postfix into Dovecot cannot run here, or None."""
    return postfix_missing() or dovecot_missing()


class MailboxServer:
    # `services`: further master.cf lines; `auth_socket`: the name of a SASL socket Dovecot
    # opens in Postfix's queue for smtpd_sasl_path (none when empty).
    # `known_users_only`: Dovecot refuses recipients other than `users` (the mail bounces).
    def __init__(self, users=None, postfix_settings=None, name="mailbox", services=(),
                 auth_socket="", known_users_only=False):
        self.known_users_only = known_users_only
        self.users = dict(users or {"ann": "secret", "bob": "secret"})
        self.postfix = PostfixInstance(settings=postfix_settings, name=name, lmtp_domain=DOMAIN,
                                       services=services)
        self.auth_socket = auth_socket
        self.dovecot = None

    def start(self):
        # Dovecot puts its LMTP socket into Postfix's queue, so the queue is made first and
        # Postfix starts last, when the socket is there.
        try:
            self.postfix.prepare()
            self.dovecot = DovecotInstance(
                users=self.users,
                lmtp_socket=self.postfix.private_socket(LMTP_SOCKET),
                auth_socket=(self.postfix.private_socket(self.auth_socket)
                             if self.auth_socket else None),
                name=self.postfix.name + "-dovecot",
                known_users_only=self.known_users_only).start()
            self.postfix.start()
        except Exception:
            self.stop()
            raise
        return self

    def stop(self):
        self.postfix.stop()
        if self.dovecot is not None:
            self.dovecot.stop()
            self.dovecot = None
