"""A fresh Debian system in a folder: what a new machine has before anything of ours is on it.

`debootstrap --variant=minbase` makes the base once per build folder (build/chroot/base, kept
between runs of the test command and made anew when its stamp is missing); each user of it
gets a copy of its own, so what one test installs never reaches another. Commands run inside
through `unshare --mount` + `chroot`: /proc and /dev are mounted in a mount namespace of the
command's own, so no mount outlives the command, whatever happens to it. The network is the
machine's own (the package mirror for apt, 127.0.0.1 for the servers the tests run outside).
"""

import fcntl
import os
import shutil
import subprocess
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BASE = ROOT / "build" / "chroot" / "base"
STAMP = BASE.parent / "base.done"
SUITE = "bookworm"
# Nothing the packages bring may start as a service inside the copy.
POLICY_RC_D = "#!/bin/sh\nexit 101\n"


def _mirror():
    """The machine's own Debian mirror (the only one it reaches), from its apt sources."""
    for sources in sorted(Path("/etc/apt/sources.list.d").glob("*.sources")):
        for line in sources.read_text().splitlines():
            if line.startswith("URIs:") and "security" not in line:
                return line.split()[1]
    listing = Path("/etc/apt/sources.list")
    if listing.exists():
        for line in listing.read_text().splitlines():
            words = line.split()
            if len(words) > 2 and words[0] == "deb" and "security" not in words[1]:
                return words[1]
    return "http://deb.debian.org/debian"


def missing():
    """Why no fresh system can be made here, or None."""
    if os.geteuid() != 0:
        return "making a fresh system needs root (debootstrap, chroot)"
    for tool in ("debootstrap", "unshare", "chroot"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    return None


def base_system(timeout=900):
    """The folder of the base system, made once (under a lock: tests may ask at once)."""
    BASE.parent.mkdir(parents=True, exist_ok=True)
    with open(BASE.parent / "base.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not STAMP.exists():
            shutil.rmtree(BASE, ignore_errors=True)
            started = time.monotonic()
            done = subprocess.run(["debootstrap", "--variant=minbase", SUITE, str(BASE),
                                   _mirror()], capture_output=True, text=True, timeout=timeout)
            if done.returncode != 0:
                raise RuntimeError("debootstrap failed:\n" + done.stdout[-4000:] +
                                   done.stderr[-4000:])
            STAMP.write_text(f"{time.monotonic() - started:.0f} s\n")
    return BASE


class FreshSystem:
    """A copy of the base system in `folder`, with apt ready and services kept from starting."""

    def __init__(self, folder):
        self.root = Path(folder)

    def create(self):
        base = base_system()
        if self.root.exists():
            shutil.rmtree(self.root)
        subprocess.run(["cp", "-a", "--reflink=auto", str(base), str(self.root)], check=True)
        policy = self.root / "usr/sbin/policy-rc.d"
        policy.write_text(POLICY_RC_D)
        policy.chmod(0o755)
        shutil.copy("/etc/resolv.conf", self.root / "etc/resolv.conf")
        return self

    def path(self, inside):
        """The host's path of a path inside the system."""
        return self.root / str(inside).lstrip("/")

    def command(self, script, user=None):
        """The argument vector that runs the shell `script` inside (as `user` when given)."""
        inner = script if user is None else f"exec su -s /bin/sh -c {_quote(script)} {user}"
        mounts = (f"mount -t proc proc {self.root}/proc && "
                  f"mount --rbind /dev {self.root}/dev && "
                  f"exec chroot {self.root} /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "
                  f"HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive /bin/sh -c "
                  f"{_quote(inner)}")
        return ["unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", mounts]

    def run(self, script, timeout=900, check=True, user=None):
        """Runs `script` inside and answers the completed process (output as text)."""
        started = time.monotonic()
        done = subprocess.run(self.command(script, user), capture_output=True, text=True,
                              timeout=timeout)
        done.seconds = time.monotonic() - started
        if check and done.returncode != 0:
            raise AssertionError(f"inside the fresh system: {script}\nexit {done.returncode}\n"
                                 f"{done.stdout[-6000:]}{done.stderr[-6000:]}")
        return done

    def apt_install(self, *packages, timeout=1200):
        """apt-get install inside, from the mirror; `packages` may name .deb files inside."""
        return self.run("apt-get update -qq && apt-get install -y -qq --no-install-recommends "
                        + " ".join(_quote(package) for package in packages), timeout=timeout)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def _quote(text):
    return "'" + str(text).replace("'", "'\\''") + "'"
