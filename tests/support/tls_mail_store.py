#!/usr/bin/python3
"""aiosmtpd with TLS and AUTH, keeping every message it receives as scripts/mail_store.py does:

    /usr/bin/python3 tests/support/tls_mail_store.py --dir DIR --cert C --key K \
        (--starttls | --implicit) [--user NAME --password-file FILE] [--mechanisms PLAIN,LOGIN]
        [--size BYTES]

--starttls: STARTTLS offered and required before anything else (aiosmtpd's require_starttls),
AUTH only inside TLS, and required before MAIL; --implicit: TLS from the first byte (as on port
465). --mechanisms limits the AUTH mechanisms offered (PLAIN, LOGIN, XOAUTH2; XOAUTH2 takes the
password as the bearer token). --size sets the SIZE the server announces and enforces.
--bearer-check URL (with --bearer-check-ca PEM): XOAUTH2 takes a bearer token only when the
token endpoint's introspection (RFC 7662, support/oauth_token_endpoint.py) calls it active.
Every AUTH attempt is appended to DIR/auth.jsonl as {"mechanism", "user", "ok"}, never with a
credential. Prints "ready HOST PORT" once it listens; runs until SIGTERM or SIGINT.
"""

import argparse
import asyncio
import base64
import json
import os
import ssl
import sys
import urllib.parse
import urllib.request
from pathlib import Path

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
from mail_store import DATA_SIZE_LIMIT, StoreHandler, serve  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from support.test_credentials import TEST_RESOURCE_CLIENT_ID, TEST_RESOURCE_SECRET  # noqa: E402


def introspected_active(url, ca_file, token):
    """Whether the token endpoint calls `token` active (RFC 7662), asked as the SMTP server's
    own client."""
    request = urllib.request.Request(
        url, data=urllib.parse.urlencode({"token": token.decode("ascii", "replace")}).encode(),
        headers={"Content-Type": "application/x-www-form-urlencoded",
                 "Authorization": "Basic " + base64.b64encode(
                     f"{TEST_RESOURCE_CLIENT_ID}:{TEST_RESOURCE_SECRET}".encode()).decode()})
    context = ssl.create_default_context(cafile=ca_file)
    try:
        with urllib.request.urlopen(request, context=context, timeout=10) as answer:
            return json.load(answer).get("active") is True
    except Exception:
        return False

MECHANISMS = ("PLAIN", "LOGIN", "XOAUTH2")


class AuthStoreHandler(StoreHandler):
    """The store, with an XOAUTH2 mechanism beside aiosmtpd's PLAIN and LOGIN."""

    def __init__(self, folder, user, password, bearer_check=None):
        super().__init__(folder)
        self.user = user
        self.password = password
        self.bearer_check = bearer_check  # (introspection URL, CA file), or None

    def record(self, mechanism, user, ok):
        with open(os.path.join(self.folder, "auth.jsonl"), "a") as log:
            log.write(json.dumps({"mechanism": mechanism, "user": user, "ok": ok}) + "\n")

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode("utf-8", "replace")
        ok = auth_data.login == self.user and auth_data.password == self.password
        self.record(mechanism, login, ok)
        return AuthResult(success=ok, handled=False)

    async def auth_XOAUTH2(self, server, args):
        if len(args) < 2:
            return AuthResult(success=False, handled=False)
        try:
            fields = base64.b64decode(args[1], validate=True).split(b"\x01")
            user = fields[0].removeprefix(b"user=")
            token = fields[1].removeprefix(b"auth=Bearer ")
        except Exception:
            return AuthResult(success=False, handled=False)
        if self.bearer_check:
            active = await asyncio.get_running_loop().run_in_executor(
                None, introspected_active, *self.bearer_check, token)
            ok = user == self.user and active
        else:
            ok = user == self.user and token == self.password
        self.record("XOAUTH2", user.decode("utf-8", "replace"), ok)
        if ok:
            return AuthResult(success=True, auth_data=LoginPassword(user, b""))
        # The mechanism's error challenge; the client answers it with an empty line.
        await server.challenge_auth(b'{"status":"401"}')
        return AuthResult(success=False, handled=False, message="535 5.7.8 token refused")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--starttls", action="store_true")
    mode.add_argument("--implicit", action="store_true")
    parser.add_argument("--user", default="")
    parser.add_argument("--password-file", default="")
    parser.add_argument("--mechanisms", default="PLAIN,LOGIN")
    parser.add_argument("--size", type=int, default=DATA_SIZE_LIMIT)
    parser.add_argument("--bearer-check", default="")
    parser.add_argument("--bearer-check-ca", default="")
    args = parser.parse_args()

    os.makedirs(args.dir, exist_ok=True)
    password = Path(args.password_file).read_bytes() if args.password_file else b""
    bearer_check = (args.bearer_check, args.bearer_check_ca) if args.bearer_check else None
    handler = AuthStoreHandler(args.dir, args.user.encode(), password, bearer_check)
    offered = set(args.mechanisms.split(","))
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    options = dict(
        data_size_limit=args.size, hostname="tls-store.localhost",
        authenticator=handler.authenticate, auth_required=bool(args.user),
        auth_exclude_mechanism=[m for m in MECHANISMS if m not in offered])
    if args.starttls:
        options.update(tls_context=context, require_starttls=True, auth_require_tls=True)
    else:
        # aiosmtpd cannot see the outer TLS of an implicit-TLS listener.
        options.update(auth_require_tls=False)

    return serve(lambda: SMTP(handler, **options), args.host, args.port,
                 ssl=context if args.implicit else None)

if __name__ == "__main__":
    sys.exit(main())
