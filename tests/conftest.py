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
