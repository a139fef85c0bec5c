"""Servers for session fixtures: a missing package skips their tests, a start that fails fails
them (a broken server or library must not pass as skipped)."""

import pytest

from support.mail_store_server import MailStoreServer, aiosmtpd_missing


def started(server):
    """Starts `server` and returns it; fails the requesting tests when it does not start."""
    try:
        server.start()
    except RuntimeError as error:
        pytest.fail(str(error))
    return server


def serve_mail_store(tmp_path_factory, name):
    """Yields a running mail store in a fresh folder called `name`; stops it afterwards."""
    reason = aiosmtpd_missing()
    if reason:
        pytest.skip(reason)
    store = started(MailStoreServer(tmp_path_factory.mktemp(name)))
    yield store
    store.stop()


def serve_rspamd(**options):
    """Yields a running private rspamd (support/rspamd_instance.py, with `options`); stops it
    afterwards. Skips when rspamd cannot run here."""
    from support.rspamd_instance import RspamdInstance, rspamd_missing
    reason = rspamd_missing()
    if reason:
        pytest.skip(reason)
    instance = started(RspamdInstance(**options))
    yield instance
    instance.stop()
