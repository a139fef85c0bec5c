"""Real SMTP servers on 127.0.0.1 for the mail tests, started once per test run, beside the
mail_store of tests/conftest.py:

- postfix_bare_newline: Postfix refusing any bare line end (smtpd_forbid_bare_newline = reject,
  with no exclusions: by default loopback is exempt);
- postfix_mx: Postfix with a mail exchanger's HELO rules;
- smtp_sink: Postfix's smtp-sink, which keeps nothing.
Both Postfix instances relay what they accept to a store of their own (postfix_store), where the
tests read it. A fixture skips its tests only when the server's package is missing.
"""

import pytest

from support.postfix_instance import PostfixInstance, postfix_missing
from support.running_servers import serve_mail_store, started
from support.smtp_sink import SmtpSink, smtp_sink_missing

BARE_NEWLINE_RULES = {
    "smtpd_forbid_bare_newline": "reject",
    "smtpd_forbid_bare_newline_exclusions": "",
}
MX_HELO_RULES = {
    "smtpd_helo_required": "yes",
    "smtpd_helo_restrictions": "reject_invalid_helo_hostname, reject_non_fqdn_helo_hostname",
}


@pytest.fixture(scope="session")
def postfix_store(tmp_path_factory):
    yield from serve_mail_store(tmp_path_factory, "postfix_store")


def _postfix(store, settings, name):
    reason = postfix_missing()
    if reason:
        pytest.skip(reason)
    return started(PostfixInstance(store.port, settings, name=name))


@pytest.fixture(scope="session")
def postfix_bare_newline(postfix_store):
    instance = _postfix(postfix_store, BARE_NEWLINE_RULES, "bare-newline")
    yield instance
    instance.stop()


@pytest.fixture(scope="session")
def postfix_mx(postfix_store):
    instance = _postfix(postfix_store, MX_HELO_RULES, "mx")
    yield instance
    instance.stop()


@pytest.fixture(scope="session")
def smtp_sink():
    reason = smtp_sink_missing()
    if reason:
        pytest.skip(reason)
    sink = started(SmtpSink())
    yield sink
    sink.stop()


@pytest.fixture(scope="session")
def letterdove():
    """The Python binding; its import failing is a failure, not a reason to skip."""
    import letterdove as binding
    return binding


@pytest.fixture(scope="session")
def certs(tmp_path_factory):
    """A test authority and its leaves (support/test_certificates.py), made once per run."""
    from support.test_certificates import TestCertificates, openssl_missing
    reason = openssl_missing()
    if reason:
        pytest.skip(reason)
    return TestCertificates(tmp_path_factory.mktemp("certs"))
