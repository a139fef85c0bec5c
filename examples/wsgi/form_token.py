"""The token a form carries to show that this site served it: "<expiry>.<signature>", where the
expiry is a time in seconds since the epoch and the signature is HMAC-SHA-256 of it under the
site's secret, in hexadecimal (the same tokens as the C++ page's). A page on another site cannot
make one without the secret."""

import hashlib
import hmac

# Binds the signature to its use, so that no other value signed with the secret passes.
_PURPOSE = b"letterdove-upload-form."


def _signature(secret, expiry):
    return hmac.new(secret, _PURPOSE + expiry.encode(), hashlib.sha256).hexdigest()


def issue(secret, now, lifetime):
    expiry = str(int(now) + lifetime)
    return f"{expiry}.{_signature(secret, expiry)}"


def valid(secret, token, now, lifetime):
    """Whether `token` was issued with `secret` and is neither expired at `now` nor further
    ahead than `lifetime`; the signature is compared in constant time."""
    expiry, dot, given = token.partition(".")
    if not secret or not dot or not expiry.isascii() or not expiry.isdigit() or len(expiry) > 18:
        return False
    if not int(now) <= int(expiry) <= int(now) + lifetime:
        return False
    return hmac.compare_digest(given.encode("ascii", "replace"),
                               _signature(secret, expiry).encode())
