"""A real OAuth2 token endpoint for the XOAUTH2 tests: python3-oauthlib's Server (RFC 6749:
client credentials and refresh-token grants; RFC 7662 introspection for the SMTP server)
behind http.server and ssl on 127.0.0.1, with a certificate of the tests' own authority.

    endpoint = OAuthTokenEndpoint(cert, key).start()
    endpoint.url                      # https://127.0.0.1:PORT/tenant/oauth2/v2.0/token
    endpoint.token_requests           # token requests answered (or stalled) so far
    endpoint.expires_in = 305         # the lifetime of tokens issued from now on
    endpoint.revoke(TEST_REFRESH_TOKEN); endpoint.expire_access_tokens()
    endpoint.stall = True             # read requests, never answer them
    endpoint.stop()

Any path ending in /token takes grants; /introspect takes the SMTP server's questions. The
clients, refresh tokens and their scopes are those of support/test_credentials.py; every access
token issued begins with TEST_TOKEN_PREFIX, so that the test command can search every file for
them. Nothing is logged: no request line, no credential.
"""

import base64
import hmac
import itertools
import secrets
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from oauthlib.oauth2 import RequestValidator, Server

from support.test_credentials import (TEST_CLIENT_ID, TEST_CLIENT_SECRET, TEST_REFRESH_TOKEN,
                                      TEST_RESOURCE_CLIENT_ID, TEST_RESOURCE_SECRET,
                                      TEST_TOKEN_PREFIX)

SCOPES = ["https://outlook.office365.com/.default", "offline_access",
          "https://outlook.office.com/SMTP.Send", "https://mail.google.com/"]
# How long a stalled request is held (the endpoint's stop ends it sooner).
STALL_SECONDS = 120


class _Client:
    def __init__(self, client_id):
        self.client_id = client_id


class _Validator(RequestValidator):
    def __init__(self, endpoint):
        self.endpoint = endpoint

    # Clients: the page's (both grants) and the SMTP server's (introspection only).
    def client_authentication_required(self, request, *args, **kwargs):
        return True

    def authenticate_client(self, request, *args, **kwargs):
        client_id, secret = request.client_id, request.client_secret
        authorization = request.headers.get("Authorization", "")
        if authorization.startswith("Basic "):
            decoded = base64.b64decode(authorization[6:]).decode()
            client_id, _, secret = (urllib.parse.unquote_plus(part)
                                    for part in decoded.partition(":"))
        known = self.endpoint.clients.get(client_id or "")
        if known is None or not hmac.compare_digest((secret or "").encode(), known.encode()):
            return False
        request.client = _Client(client_id)
        request.client_id = client_id
        return True

    def authenticate_client_id(self, client_id, request, *args, **kwargs):
        return False

    def validate_grant_type(self, client_id, grant_type, client, request, *args, **kwargs):
        return (client_id == TEST_CLIENT_ID and
                grant_type in ("client_credentials", "refresh_token"))

    def validate_scopes(self, client_id, scopes, client, request, *args, **kwargs):
        return all(scope in SCOPES for scope in scopes)

    def get_default_scopes(self, client_id, request, *args, **kwargs):
        return [SCOPES[0]]

    # Refresh tokens are not rotated: the page keeps the one it was given, as with the
    # providers, until it is revoked.
    def validate_refresh_token(self, refresh_token, client, request, *args, **kwargs):
        with self.endpoint.lock:
            owner = self.endpoint.refresh_tokens.get(refresh_token)
        return owner == client.client_id

    def get_original_scopes(self, refresh_token, request, *args, **kwargs):
        return SCOPES

    def rotate_refresh_token(self, request):
        return False

    def save_bearer_token(self, token, request, *args, **kwargs):
        with self.endpoint.lock:
            self.endpoint.access_tokens[token["access_token"]] = (
                time.time() + token["expires_in"], request.client_id, request.grant_type)

    # Introspection (RFC 7662), asked by the SMTP server.
    def introspect_token(self, token, token_type_hint, request, *args, **kwargs):
        with self.endpoint.lock:
            issued = self.endpoint.access_tokens.get(token)
        if issued is None or issued[0] <= time.time():
            return None
        return {"client_id": issued[1], "exp": int(issued[0])}


class OAuthTokenEndpoint:
    __test__ = False

    def __init__(self, cert, key, path="/tenant/oauth2/v2.0/token"):
        self.cert, self.key, self.path = str(cert), str(key), path
        self.clients = {TEST_CLIENT_ID: TEST_CLIENT_SECRET,
                        TEST_RESOURCE_CLIENT_ID: TEST_RESOURCE_SECRET}
        self.lock = threading.Lock()
        self.refresh_tokens = {}
        self.access_tokens = {}   # token -> (expiry, client, grant)
        self.expires_in = 3600
        self.stall = False
        self.token_requests = 0
        self.grants = []          # the grant type of each token request, in order
        self._counter = itertools.count(1)
        self._stopped = threading.Event()
        self._server = None
        self.reset()

    def reset(self):
        """Forgets every token and count; the page's refresh token is valid again."""
        with self.lock:
            self.refresh_tokens = {TEST_REFRESH_TOKEN: TEST_CLIENT_ID}
            self.access_tokens.clear()
            self.grants.clear()
            self.token_requests = 0
            self.expires_in = 3600
            self.stall = False

    def revoke(self, refresh_token):
        with self.lock:
            self.refresh_tokens.pop(refresh_token, None)

    def expire_access_tokens(self):
        """Every token issued so far is expired for the SMTP server (the endpoint's clock
        moved past their lifetime), whatever the page's cache believes."""
        with self.lock:
            self.access_tokens = {token: (0, *rest)
                                  for token, (_, *rest) in self.access_tokens.items()}

    def issued_tokens(self):
        with self.lock:
            return list(self.access_tokens)

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def url(self):
        return f"https://127.0.0.1:{self.port}{self.path}"

    def _token(self, request):
        return f"{TEST_TOKEN_PREFIX}{next(self._counter):04d}{secrets.token_hex(12)}"

    def start(self):
        oauth = Server(_Validator(self), token_expires_in=lambda request: self.expires_in,
                       token_generator=self._token)
        endpoint = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode("utf-8", "replace")
                uri = f"https://127.0.0.1:{endpoint.port}{self.path}"
                headers = dict(self.headers)
                if self.path.endswith("/token"):
                    with endpoint.lock:
                        endpoint.token_requests += 1
                        endpoint.grants.append(
                            urllib.parse.parse_qs(body).get("grant_type", [""])[0])
                        stall = endpoint.stall
                    if stall:
                        endpoint._stopped.wait(STALL_SECONDS)
                        self.close_connection = True
                        return
                    answer = oauth.create_token_response(uri, "POST", body, headers)
                elif self.path == "/introspect":
                    answer = oauth.create_introspect_response(uri, "POST", body, headers)
                else:
                    answer = ({"Content-Type": "application/json"}, '{"error":"not_found"}', 404)
                response_headers, response_body, status = answer
                data = (response_body or "").encode()
                self.send_response(status)
                for name, value in response_headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(self.cert, self.key)

        class TlsServer(ThreadingHTTPServer):
            daemon_threads = True

            def get_request(self):
                sock, address = self.socket.accept()
                # The handshake runs in the request's thread: a client that stalls it holds
                # only its own.
                return context.wrap_socket(sock, server_side=True,
                                           do_handshake_on_connect=False), address

            def handle_error(self, request, client_address):
                pass  # a refused handshake is what some tests want

        self._server = TlsServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self._server.serve_forever, daemon=True).start()
        return self

    def stop(self):
        if self._server is not None:
            self._stopped.set()
            self._server.shutdown()
            self._server.server_close()
            self._server = None
