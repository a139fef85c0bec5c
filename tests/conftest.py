"""Fixtures that tests in more than one folder use. Each server starts once per test run."""

import sys
from pathlib import Path

import pytest

# The folder that holds support/, whichever folder pytest was started from.
sys.path.insert(0, str(Path(__file__).resolve().parent))

from support.running_servers import serve_mail_store  # noqa: E402


@pytest.fixture(scope="session")
def mail_store(tmp_path_factory):
    """aiosmtpd storing every message as received (scripts/mail_store.py)."""
    yield from serve_mail_store(tmp_path_factory, "mail_store")


@pytest.fixture(scope="session")
def mailbox_server():
    """A private Postfix on 127.0.0.1 that delivers mail for example.test over LMTP into a
    private Dovecot, whose IMAP hands it back: `.postfix.port` takes mail, `.dovecot` reads it
    (users ann and bob, password "secret")."""
    from support.mailbox_server import MailboxServer, mailbox_server_missing

    reason = mailbox_server_missing()
    if reason:
        pytest.skip(reason)
    server = MailboxServer()
    try:
        server.start()
    except RuntimeError as error:
        pytest.fail(str(error))
    yield server
    server.stop()


@pytest.fixture(scope="session")
def oauth_servers(tmp_path_factory):
    """The XOAUTH2 tests' peers (support/oauth_servers.py): a real OAuth2 token endpoint, two
    with certificates to refuse, and aiosmtpd checking bearer tokens against the first."""
    from support.oauth_servers import OAuthServers, oauth_servers_missing
    from support.running_servers import started

    reason = oauth_servers_missing()
    if reason:
        pytest.skip(reason)
    servers = started(OAuthServers(tmp_path_factory.mktemp("oauth")))
    yield servers
    servers.stop()
