"""A private mail submission service as a provider runs one: Postfix taking mail only inside
TLS (smtpd_tls_security_level = encrypt) and only from authenticated senders
(smtpd_tls_auth_only, SASL through the private Dovecot's auth socket), on a STARTTLS port and a
second implicit-TLS port (smtpd_tls_wrappermode), delivering mail for example.test over LMTP
into that Dovecot, whose IMAP hands it back. Both ports use the given certificate and key.
"""

from support.free_port import free_port
from support.mailbox_server import MailboxServer

AUTH_SOCKET = "auth"


class SubmissionServer(MailboxServer):
    def __init__(self, cert, key, users, name="submission"):
        self.implicit_port = free_port()
        settings = {
            "smtpd_tls_cert_file": str(cert),
            "smtpd_tls_key_file": str(key),
            "smtpd_tls_security_level": "encrypt",
            "smtpd_tls_auth_only": "yes",
            "smtpd_sasl_auth_enable": "yes",
            "smtpd_sasl_type": "dovecot",
            "smtpd_sasl_path": "private/" + AUTH_SOCKET,
            "smtpd_relay_restrictions": "permit_sasl_authenticated, reject",
            "smtpd_recipient_restrictions": "permit_sasl_authenticated, reject",
            "smtputf8_enable": "yes",
            "tls_random_source": "dev:/dev/urandom",
        }
        services = [
            "127.0.0.1:%d inet n - n - - smtpd -o smtpd_tls_wrappermode=yes" % self.implicit_port,
            "tlsmgr    unix  -       -       n       1000?   1       tlsmgr",
        ]
        super().__init__(users, settings, name, services=services, auth_socket=AUTH_SOCKET)

    @property
    def starttls_port(self):
        return self.postfix.port

    def logs(self):
        """Everything both servers logged so far."""
        return self.postfix.log() + (self.dovecot.log() if self.dovecot else "")
