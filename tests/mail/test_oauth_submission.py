"""XOAUTH2 with a token SendMail gets itself: against a real OAuth2 token endpoint
(python3-oauthlib behind TLS with the tests' authority) and aiosmtpd requiring STARTTLS, whose
XOAUTH2 asks that endpoint whether the bearer token is active. One token request serves every
send while the token is valid; an expired token is refreshed once; a revoked refresh token, a
refusing, stalling or wrongly certified endpoint answer 19 with OAuthStatus saying why, and no
secret or token reaches a log, an answer or a file other than the token cache."""

import time
import uuid

import pytest

from support.free_port import port_property
from support.test_credentials import (TEST_CLIENT_ID, TEST_CLIENT_SECRET, TEST_REFRESH_TOKEN,
                                      TEST_TOKEN_PREFIX, TEST_USER)

SENDER = "sender@letterdove.test"
RECIPIENT = "rcpt@letterdove.test"
DELEGATED_SCOPE = "offline_access https://outlook.office.com/SMTP.Send"
APP_SCOPE = "https://outlook.office365.com/.default"


@pytest.fixture
def peers(oauth_servers):
    return oauth_servers


@pytest.fixture
def component_folder(tmp_path, monkeypatch, peers):
    """A fresh component folder (session log and token cache) under build/; a fresh endpoint."""
    monkeypatch.setenv("LETTERDOVE_DIR", str(tmp_path))
    peers.endpoint.reset()
    return tmp_path


def new_sender(letterdove, peers, refresh_token=TEST_REFRESH_TOKEN, url=None, **properties):
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    ld.Port = port_property(peers.store.port)
    ld.TimeOutSpan = 5
    ld.GenerateLog = 2
    ld.Security = 1
    ld.TlsCAFile = peers.ca
    ld.UserName = TEST_USER
    ld.OAuthTokenUrl = url or peers.endpoint.url
    ld.OAuthClientId = TEST_CLIENT_ID
    ld.OAuthClientSecret = TEST_CLIENT_SECRET
    if refresh_token:
        ld.OAuthRefreshToken = refresh_token
        ld.OAuthScope = DELEGATED_SCOPE
    else:
        ld.OAuthScope = APP_SCOPE
    for name, value in properties.items():
        setattr(ld, name, value)
    return ld


def send(ld, subject=None):
    subject = subject or "OAuth " + uuid.uuid4().hex
    return ld.SendMail("127.0.0.1", RECIPIENT, "Rcpt", SENDER, "Sender", subject, "Text\r\n",
                       "", ""), subject


def nothing_secret_in(blob, endpoint):
    if isinstance(blob, str):
        blob = blob.encode("utf-8", "surrogateescape")
    secrets = [TEST_CLIENT_SECRET, TEST_REFRESH_TOKEN, TEST_TOKEN_PREFIX, *endpoint.issued_tokens()]
    return [secret for secret in secrets if secret.encode() in blob]


@pytest.mark.parametrize("grant,refresh_token,auth_method", [
    ("refresh_token", TEST_REFRESH_TOKEN, ""),       # XOAUTH2 chosen because it is offered
    ("client_credentials", "", "XOAUTH2"),
], ids=["refresh-token-grant", "client-credentials"])  # the test's name never holds a secret
def test_one_token_request_serves_the_first_send_and_the_next_100(
        letterdove, peers, component_folder, grant, refresh_token, auth_method):
    ld = new_sender(letterdove, peers, refresh_token=refresh_token, AuthMethod=auth_method)
    rc, subject = send(ld)
    assert rc == 0, (ld.ServerResponse, ld.OAuthStatus)
    assert ld.OAuthStatus.startswith("token fetched from 127.0.0.1:"), ld.OAuthStatus
    assert peers.endpoint.grants == [grant]
    assert peers.store.wait_for(lambda mail: mail.subject == subject)
    for _ in range(100):
        rc, _ = send(ld)
        assert rc == 0, (ld.ServerResponse, ld.OAuthStatus)
    assert ld.OAuthStatus.startswith("token from the cache, valid for "), ld.OAuthStatus
    assert peers.endpoint.token_requests == 1
    # The cache file holds the token, and no secret of the page's.
    [cache] = component_folder.glob("LDOAuthToken-*.cache")
    assert cache.stat().st_mode & 0o777 == 0o600
    held = cache.read_bytes()
    assert peers.endpoint.issued_tokens()[0].encode() in held
    assert TEST_CLIENT_SECRET.encode() not in held and TEST_REFRESH_TOKEN.encode() not in held
    log = (component_folder / "ZentrovaleMail.Log").read_bytes()
    assert b"AUTH XOAUTH2 <hidden>" in log and b"OAuth2 token: token from the cache" in log
    assert nothing_secret_in(log, peers.endpoint) == []


def test_an_expired_token_is_refreshed_once(letterdove, peers, component_folder):
    # Tokens of 305 s are due 5 s after they are issued: the first send fetches, the next
    # within those seconds uses the cache, a send after them refreshes.
    peers.endpoint.expires_in = 305
    ld = new_sender(letterdove, peers)
    started_at = time.monotonic()
    assert send(ld)[0] == 0, ld.OAuthStatus
    assert send(ld)[0] == 0 and ld.OAuthStatus.startswith("token from the cache"), ld.OAuthStatus
    assert time.monotonic() - started_at < 4, "the second send came too late to prove the cache"
    time.sleep(max(0.0, 5.5 - (time.monotonic() - started_at)))
    assert send(ld)[0] == 0 and ld.OAuthStatus.startswith("token fetched"), ld.OAuthStatus
    assert send(ld)[0] == 0
    assert peers.endpoint.grants == ["refresh_token", "refresh_token"]


def test_a_cached_token_the_server_refuses_is_replaced_once(letterdove, peers, component_folder):
    ld = new_sender(letterdove, peers)
    assert send(ld)[0] == 0
    before = len(peers.auth_attempts())
    # The endpoint's clock passes the tokens' lifetime: the server refuses the cached one (334
    # with the error, then 535), SendMail gets a new token and authenticates with it.
    peers.endpoint.expire_access_tokens()
    rc, subject = send(ld)
    assert rc == 0, (ld.ServerResponse, ld.OAuthStatus)
    assert ld.OAuthStatus.startswith("token fetched"), ld.OAuthStatus
    assert [a["ok"] for a in peers.auth_attempts()[before:]] == [False, True]
    assert peers.endpoint.token_requests == 2
    # A token refused right after it was fetched is not fetched again: 17, one more request.
    peers.endpoint.expires_in = 0
    for path in component_folder.glob("LDOAuthToken-*.cache"):
        path.unlink()
    assert send(ld)[0] == 17
    assert peers.endpoint.token_requests == 3


def test_a_revoked_refresh_token_answers_19_with_the_endpoint_s_error(
        letterdove, peers, component_folder):
    peers.endpoint.revoke(TEST_REFRESH_TOKEN)
    before = len(peers.auth_attempts())
    ld = new_sender(letterdove, peers)
    rc, _ = send(ld)
    assert rc == 19
    assert ld.OAuthStatus.startswith(
        "the token endpoint refused the request: HTTP 400, error invalid_grant"), ld.OAuthStatus
    assert peers.auth_attempts()[before:] == []  # no AUTH was tried
    assert letterdove.describe("SendMail", 19).startswith("no OAuth2 token")
    log = (component_folder / "ZentrovaleMail.Log").read_text()
    assert "OAuth2 token: the token endpoint refused the request" in log
    assert nothing_secret_in(log + ld.OAuthStatus + ld.ServerResponse, peers.endpoint) == []


def test_a_wrong_client_secret_is_refused(letterdove, peers, component_folder):
    ld = new_sender(letterdove, peers, refresh_token="", OAuthClientSecret="not-the-secret")
    assert send(ld)[0] == 19
    assert "HTTP 401, error invalid_client" in ld.OAuthStatus, ld.OAuthStatus
    assert "not-the-secret" not in ld.OAuthStatus


@pytest.mark.parametrize("which,why", [
    ("wrong_name", "certificate"),    # signed by the authority, for another name
    ("self_signed", "certificate"),   # the right name, no trusted authority
])
def test_an_endpoint_with_a_wrong_certificate_gets_no_secret(
        letterdove, peers, component_folder, which, why):
    endpoint = getattr(peers, which)
    endpoint.reset()
    ld = new_sender(letterdove, peers, url=endpoint.url)
    rc, _ = send(ld)
    assert rc == 19
    assert ld.OAuthStatus.startswith("the token endpoint could not be reached: TLS failed"), \
        ld.OAuthStatus
    assert why in ld.OAuthStatus and "(nothing was sent)" in ld.OAuthStatus
    assert endpoint.token_requests == 0  # no request, so no client secret or refresh token


@pytest.mark.parametrize("where", ["answer", "handshake"])
def test_a_stalling_endpoint_answers_19_within_the_time_span(letterdove, peers,
                                                             component_folder, where):
    import socket
    listener = None
    if where == "answer":  # TLS and the request taken, no answer
        peers.endpoint.stall = True
        url = peers.endpoint.url
    else:  # the connection accepted, not a byte of TLS
        listener = socket.create_server(("127.0.0.1", 0))
        url = f"https://127.0.0.1:{listener.getsockname()[1]}/token"
    try:
        ld = new_sender(letterdove, peers, url=url, TimeOutSpan=3)
        started_at = time.monotonic()
        rc, _ = send(ld)
        elapsed = time.monotonic() - started_at
    finally:
        if listener:
            listener.close()
    assert rc == 19
    assert ld.OAuthStatus == "the token endpoint did not answer within 3 s", ld.OAuthStatus
    # The token request's own 3 s, and the SMTP steps before it on loopback.
    assert 3 <= elapsed < 4.5, elapsed
    assert peers.endpoint.token_requests == (1 if where == "answer" else 0)


def test_an_endpoint_that_cannot_be_reached_answers_19(letterdove, peers, component_folder):
    from support.free_port import free_port
    ld = new_sender(letterdove, peers, url=f"https://127.0.0.1:{free_port()}/token",
                    TimeOutSpan=2)
    assert send(ld)[0] == 19
    assert ld.OAuthStatus.startswith("the token endpoint could not be reached: no connection"), \
        ld.OAuthStatus
    ld = new_sender(letterdove, peers, url="http://127.0.0.1/token")
    assert send(ld)[0] == 19 and ld.OAuthStatus == "OAuthTokenUrl is not an https URL"
