"""The token a form carries to show that this site served it: "<expiry>.<nonce>.<signature>",
where the expiry is a time in seconds since the epoch, the nonce 16 random hexadecimal digits
that make every form's token its own, and the signature HMAC-SHA-256 of "<expiry>.<nonce>"
under the site's secret, in hexadecimal (the same tokens as the C++ page's). A page on another
site cannot make one without the secret."""

import hashlib
import hmac
import secrets

# Binds the signature to its use, so that no other value signed with the secret passes.
_PURPOSE = b"letterdove-upload-form."
_NONCE_DIGITS = 16


def _signature(secret, signed):
    return hmac.new(secret, _PURPOSE + signed.encode(), hashlib.sha256).hexdigest()


def issue(secret, now, lifetime):
    signed = f"{int(now) + lifetime}.{secrets.token_hex(_NONCE_DIGITS // 2)}"
    return f"{signed}.{_signature(secret, signed)}"


def valid(secret, token, now, lifetime):
    """Whether `token` was issued with `secret` and is neither expired at `now` nor further
    ahead than `lifetime`; the signature is compared in constant time."""
    expiry, _, rest = token.partition(".")
    nonce, dot, given = rest.partition(".")
    if not secret or not dot or not expiry.isascii() or not expiry.isdigit() or len(expiry) > 18:
        return False
    if len(nonce) != _NONCE_DIGITS or any(c not in "0123456789abcdef" for c in nonce):
        return False
    if not int(now) <= int(expiry) <= int(now) + lifetime:
        return False
    return hmac.compare_digest(given.encode("ascii", "replace"),
                               _signature(secret, f"{expiry}.{nonce}").encode())
