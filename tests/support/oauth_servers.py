"""The real peers of the XOAUTH2 tests, started together: the OAuth2 token endpoint
(oauth_token_endpoint.py) with a certificate of the tests' authority, two more endpoints whose
certificates must be refused (another name; self-signed), and aiosmtpd requiring AUTH (PLAIN or
XOAUTH2) with STARTTLS (`store`) and on implicit TLS (`implicit_store`), whose XOAUTH2 asks the
endpoint whether a bearer token is active."""

import secrets
import shutil
import tempfile
from pathlib import Path

from support.mail_store_server import MailStoreServer, aiosmtpd_missing
from support.oauth_token_endpoint import OAuthTokenEndpoint
from support.test_certificates import TestCertificates, openssl_missing
from support.test_credentials import TEST_USER

TLS_STORE = Path(__file__).resolve().parent / "tls_mail_store.py"


def oauth_servers_missing():
    """Why the peers cannot run here, or None."""
    try:
        import oauthlib  # noqa: F401
    except ImportError:
        return "python3-oauthlib is not installed"
    return openssl_missing() or aiosmtpd_missing()


class OAuthServers:
    """`endpoint`, `wrong_name` and `self_signed` token endpoints, the SMTP `store` and the
    `certificates`; started by start(), stopped by stop()."""

    def __init__(self, folder):
        self.folder = Path(folder)
        self.certificates = TestCertificates(self.folder / "certificates")
        self.endpoint = OAuthTokenEndpoint(self.certificates.cert("localhost"),
                                           self.certificates.key("localhost"))
        self.wrong_name = OAuthTokenEndpoint(self.certificates.cert("other_name"),
                                             self.certificates.key("other_name"))
        self.self_signed = OAuthTokenEndpoint(self.certificates.cert("self_signed"),
                                              self.certificates.key("self_signed"))
        # PLAIN's password is nobody's: only XOAUTH2 can succeed. It lies outside build/.
        self._secret_folder = Path(tempfile.mkdtemp(prefix="letterdove-oauth-"))
        (self._secret_folder / "password").write_text(secrets.token_hex(16))
        self.store = None
        self.implicit_store = None

    @property
    def ca(self):
        return str(self.certificates.ca)

    def start(self):
        for endpoint in (self.endpoint, self.wrong_name, self.self_signed):
            endpoint.start()
        self.store = self._store("store", "--starttls").start()
        self.implicit_store = self._store("implicit-store", "--implicit").start()
        return self

    def _store(self, name, mode):
        introspect = f"https://127.0.0.1:{self.endpoint.port}/introspect"
        return MailStoreServer(
            self.folder / name, script=TLS_STORE,
            arguments=["--cert", str(self.certificates.cert("localhost")),
                       "--key", str(self.certificates.key("localhost")), mode,
                       "--user", TEST_USER,
                       "--password-file", str(self._secret_folder / "password"),
                       "--mechanisms", "PLAIN,XOAUTH2", "--bearer-check", introspect,
                       "--bearer-check-ca", self.ca])

    def stop(self):
        for store in (self.store, self.implicit_store):
            if store is not None:
                store.stop()
        for endpoint in (self.endpoint, self.wrong_name, self.self_signed):
            endpoint.stop()
        shutil.rmtree(self._secret_folder, ignore_errors=True)

    def auth_attempts(self):
        """The store's record of AUTH attempts: [{"mechanism", "user", "ok"}]."""
        import json
        path = self.store.folder / "auth.jsonl"
        return [json.loads(line) for line in path.read_text().splitlines()] if path.exists() else []
