"""Each form token answers one post: the first post with a token claims it and keeps the page it
answered; a second post with the same token (a double click, a reload, the back button) gets
that page again and mails nothing. The records lie in a folder of their own inside the
component's private folder and go once their token has expired.

    <folder>/<sha256 of the token>.claim   made (O_EXCL) by the post that claims the token
    <folder>/<sha256 of the token>.page    its answer: the status line, a line end, the page
"""

import hashlib
import os
import time

# How often a second post looks whether the first one has answered.
_LOOK_EVERY = 0.1


class UsedTokens:
    def __init__(self, folder, lifetime):
        self.folder = folder
        self.lifetime = lifetime

    def _path(self, token, suffix):
        return os.path.join(self.folder, hashlib.sha256(token.encode()).hexdigest() + suffix)

    def claim(self, token, now=None):
        """True for the first post with `token`; False when another post claimed it."""
        self._forget_expired(time.time() if now is None else now)
        try:
            descriptor = os.open(self._path(token, ".claim"),
                                 os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
        except FileExistsError:
            return False
        os.close(descriptor)
        return True

    def keep(self, token, status, page):
        """Keeps the claiming post's answer for the posts after it."""
        path = self._path(token, ".page")
        # It holds what the visitor sent: readable by the page's user only, as the claim is.
        descriptor = os.open(path + ".part",
                             os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
        with open(descriptor, "w", encoding="utf-8", errors="surrogateescape",
                  newline="") as file:
            file.write(status + "\n" + page)
        os.replace(path + ".part", path)

    def answer(self, token, wait):
        """(status, page) the claiming post answered, waited for up to `wait` seconds while it
        still sends; None when it has not answered by then."""
        deadline = time.monotonic() + wait
        path = self._path(token, ".page")
        while True:
            try:
                with open(path, encoding="utf-8", errors="surrogateescape",
                          newline="") as file:
                    status, _, page = file.read().partition("\n")
                    return status, page
            except FileNotFoundError:
                if time.monotonic() >= deadline:
                    return None
                time.sleep(_LOOK_EVERY)

    def _forget_expired(self, now):
        # A token lives at most `lifetime` seconds from its issue: its records are kept as long.
        try:
            names = os.listdir(self.folder)
        except FileNotFoundError:
            return
        for name in names:
            path = os.path.join(self.folder, name)
            try:
                if os.lstat(path).st_mtime < now - self.lifetime:
                    os.unlink(path)
            except FileNotFoundError:
                pass
