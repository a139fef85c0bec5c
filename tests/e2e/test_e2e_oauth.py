"""XOAUTH2 with the component's own token, as sites use it: 32 CGI processes of the example page
racing with an empty token cache make one token request between them, and 32 more none; the
WSGI page, the command-line tool and the README's two provider snippets (the providers' names
pointed at the tests' own token endpoint and SMTP servers) send with it."""

import os
import re
import subprocess
import sys
import uuid
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from support.test_credentials import (TEST_CLIENT_ID, TEST_CLIENT_SECRET, TEST_REFRESH_TOKEN,
                                      TEST_USER)
from test_e2e_pages import _body, _fields, _settings, run_cgi, run_wsgi

ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture
def peers(oauth_servers):
    return oauth_servers


@pytest.fixture
def secret_files():
    """The client secret and refresh token in files outside build/ (the test command searches
    every file there for them), removed afterwards."""
    import shutil
    import tempfile
    folder = Path(tempfile.mkdtemp(prefix="letterdove-oauth-"))
    (folder / "secret").write_text(TEST_CLIENT_SECRET + "\n")
    (folder / "refresh").write_text(TEST_REFRESH_TOKEN + "\n")
    yield folder
    shutil.rmtree(folder)


def _oauth_settings(folder, peers):
    return _settings(folder, peers.store.port,
                     LETTERDOVE_SMTP_HOST="127.0.0.1", LETTERDOVE_SMTP_SECURITY="starttls",
                     LETTERDOVE_SMTP_USER=TEST_USER, LETTERDOVE_SMTP_CA_FILE=peers.ca,
                     LETTERDOVE_OAUTH_TOKEN_URL=peers.endpoint.url,
                     LETTERDOVE_OAUTH_CLIENT_ID=TEST_CLIENT_ID,
                     LETTERDOVE_OAUTH_CLIENT_SECRET=TEST_CLIENT_SECRET,
                     LETTERDOVE_OAUTH_REFRESH_TOKEN=TEST_REFRESH_TOKEN,
                     LETTERDOVE_OAUTH_SCOPE="https://mail.google.com/",
                     # The races post 32 times from one client: past the page's own budget.
                     LETTERDOVE_RATE_LIMIT="none")


def _race(build_dir, settings, count):
    subjects = [f"race {uuid.uuid4().hex}" for _ in range(count)]
    with ThreadPoolExecutor(max_workers=count) as pool:
        answers = list(pool.map(
            lambda subject: run_cgi(build_dir, settings, _body(_fields(subject))), subjects))
    return subjects, answers


def test_32_racing_cgi_processes_make_one_token_request(build_dir, peers, tmp_path):
    peers.endpoint.reset()
    settings = _oauth_settings(tmp_path, peers)
    for round_, want_requests in ((1, 1), (2, 1)):
        subjects, answers = _race(build_dir, settings, 32)
        for status, page in answers:
            assert status == 200 and 'id="send-result" class="ok">0<' in page, page
        assert peers.endpoint.token_requests == want_requests, f"round {round_}"
        stored = peers.store.wait_for_count(32, lambda mail: mail.subject in subjects)
        assert len(stored) == 32
    assert len(list((tmp_path / "component").glob("LDOAuthToken-*.cache"))) == 1


def test_the_wsgi_page_sends_with_a_token(build_dir, peers, tmp_path, monkeypatch):
    monkeypatch.delenv("LETTERDOVE_DIR", raising=False)
    peers.endpoint.reset()
    subject = f"wsgi {uuid.uuid4().hex}"
    status, page = run_wsgi(build_dir, _oauth_settings(tmp_path, peers), _body(_fields(subject)))
    assert status == 200 and 'id="send-result" class="ok">0<' in page, page
    assert peers.endpoint.grants == ["refresh_token"]
    assert peers.store.wait_for(lambda mail: mail.subject == subject)


def _cli(build_dir, peers, folder, *extra, env=None):
    return subprocess.run(
        [str(build_dir / "examples" / "letterdove"), "send", "--host", "127.0.0.1",
         "--port", str(peers.store.port), "--security", "starttls", "--ca-file", peers.ca,
         "--user", TEST_USER, "--auth", "XOAUTH2", "--timeout", "5",
         "--oauth-token-url", peers.endpoint.url, "--oauth-client-id", TEST_CLIENT_ID,
         "--from", "cron@example.test", "--to", "ops@example.test", *extra],
        capture_output=True, timeout=60,
        env=dict(os.environ, LETTERDOVE_DIR=str(folder), **(env or {})))


def test_the_command_line_tool_sends_with_a_token(build_dir, peers, tmp_path, secret_files):
    peers.endpoint.reset()
    # Client credentials, the secret from the environment.
    sent = _cli(build_dir, peers, tmp_path, "--oauth-scope",
                "https://outlook.office365.com/.default", "--subject", "cli app",
                env={"LETTERDOVE_OAUTH_SECRET": TEST_CLIENT_SECRET})
    assert sent.returncode == 0, sent.stderr
    assert b"OAuth2: token fetched from 127.0.0.1:" in sent.stderr, sent.stderr
    # A refresh token, both secrets from files.
    sent = _cli(build_dir, peers, tmp_path, "--oauth-scope", "https://mail.google.com/",
                "--oauth-secret-file", str(secret_files / "secret"),
                "--oauth-refresh-token-file", str(secret_files / "refresh"),
                "--subject", "cli delegated")
    assert sent.returncode == 0, sent.stderr
    assert peers.endpoint.grants == ["client_credentials", "refresh_token"]
    # A revoked refresh token: 19 and the endpoint's error, never the token.
    peers.endpoint.revoke(TEST_REFRESH_TOKEN)
    for cache in tmp_path.glob("LDOAuthToken-*.cache"):
        cache.unlink()
    sent = _cli(build_dir, peers, tmp_path, "--oauth-scope", "https://mail.google.com/",
                "--oauth-secret-file", str(secret_files / "secret"),
                "--oauth-refresh-token-file", str(secret_files / "refresh"))
    assert sent.returncode == 19
    assert b"error invalid_grant" in sent.stderr and TEST_REFRESH_TOKEN.encode() not in sent.stderr
    # Secrets on the command line are refused before anything is sent.
    for option in ("--oauth-secret", "--oauth-refresh-token"):
        refused = _cli(build_dir, peers, tmp_path, option, "x")
        assert refused.returncode == 64 and b"never taken from the command line" in refused.stderr


def _readme_oauth_snippets():
    text = (ROOT / "README.md").read_text()
    blocks = re.findall(r"<!-- needs: [^>]* -->\n```python\n(.*?)```\n", text, re.S)
    return [block for block in blocks if "OAuthTokenUrl" in block]


@pytest.mark.parametrize("provider", ["microsoft", "google"])
def test_the_readme_provider_snippets_send(peers, tmp_path, provider):
    [snippet] = [block for block in _readme_oauth_snippets()
                 if ("login.microsoftonline.com" in block) == (provider == "microsoft")]
    peers.endpoint.reset()
    base = f"https://127.0.0.1:{peers.endpoint.port}/"
    store = peers.store if provider == "microsoft" else peers.implicit_store
    for real, ours in [("https://login.microsoftonline.com/", base),
                       ("https://oauth2.googleapis.com/", base),
                       ("smtp.office365.com", "127.0.0.1"), ("smtp.gmail.com", "127.0.0.1"),
                       ("ld.Port = 587", f"ld.Port = {store.port}"),
                       ("ld.Port = 465", f"ld.Port = {store.port}"),
                       ("web@example.org", TEST_USER)]:
        snippet = snippet.replace(real, ours)
    environment = dict(os.environ, PYTHONPATH=str(ROOT / "python"), LETTERDOVE_DIR=str(tmp_path),
                       SSL_CERT_FILE=peers.ca,  # the system's store, as far as OpenSSL knows
                       M365_TENANT_ID="contoso.onmicrosoft.com", M365_CLIENT_ID=TEST_CLIENT_ID,
                       M365_CLIENT_SECRET=TEST_CLIENT_SECRET, GOOGLE_CLIENT_ID=TEST_CLIENT_ID,
                       GOOGLE_CLIENT_SECRET=TEST_CLIENT_SECRET,
                       GOOGLE_REFRESH_TOKEN=TEST_REFRESH_TOKEN)
    run = subprocess.run([sys.executable, "-c", snippet], capture_output=True, text=True,
                         timeout=60, cwd=tmp_path, env=environment)
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith("0 token fetched from 127.0.0.1:"), run.stdout + run.stderr
    grant = "client_credentials" if provider == "microsoft" else "refresh_token"
    assert peers.endpoint.grants == [grant]
