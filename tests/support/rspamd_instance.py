"""A private rspamd on 127.0.0.1 that scores messages with its local rules only: its own
folders and port, the modules that ask the network (SPF, DKIM, DMARC, RBLs, fuzzy, DCC, ...)
switched off, and its DNS pointed at a dead loopback port. Asked with `rspamc symbols`.
Starting needs root (rspamd drops to its _rspamd user)."""

import os
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from support.child_process import stop_child
from support.free_port import free_port

RSPAMD = "/usr/bin/rspamd"
RSPAMC = "/usr/bin/rspamc"
CONFIG = "/etc/rspamd/rspamd.conf"

NETWORK_MODULES = [
    "spf", "dkim", "dmarc", "rbl", "surbl", "fuzzy_check", "dcc", "asn", "neural", "ratelimit",
    "greylist", "replies", "reputation", "history_redis", "mx_check", "rspamd_update",
    "url_redirector", "phishing", "arc", "bimi", "dkim_signing", "milter_headers", "redis",
]


def rspamd_missing():
    """Why a private rspamd cannot run here, or None."""
    if not (os.access(RSPAMD, os.X_OK) and os.access(RSPAMC, os.X_OK)):
        return "rspamd is not installed (Debian package rspamd)"
    if os.geteuid() != 0:
        return "a private rspamd needs root"
    return None


class RspamdInstance:
    """`dkim_nameserver` ("127.0.0.1:PORT"): the dkim module checks signatures, asking that
    server (and only it) for the key records."""

    def __init__(self, start_timeout=90, dkim_nameserver=None):
        self.start_timeout = start_timeout
        self.dkim_nameserver = dkim_nameserver
        self.folder = None
        self.port = None
        self._process = None

    def start(self):
        self.folder = Path(tempfile.mkdtemp(prefix="letterdove-rspamd-"))
        self.folder.chmod(0o755)
        for sub in ("db", "run", "log"):
            (self.folder / sub).mkdir()
            shutil.chown(self.folder / sub, "_rspamd", "_rspamd")
        local = self.folder / "local"
        (local / "override.d").mkdir(parents=True)
        (local / "local.d").mkdir()
        self.port = free_port()
        overrides = {
            "worker-normal.inc": 'bind_socket = "127.0.0.1:%d";\ncount = 1;\n' % self.port,
            "worker-controller.inc": "enabled = false;\n",
            "worker-proxy.inc": "enabled = false;\n",
            # Nothing answers there: every lookup fails at once instead of leaving the machine.
            "options.inc": 'dns {\n  nameserver = ["127.0.0.1:9"];\n  timeout = 0.2s;\n'
                           "  retransmits = 1;\n}\n",
        }
        for name, text in overrides.items():
            (local / "override.d" / name).write_text(text)
        for module in NETWORK_MODULES:
            if module == "dkim" and self.dkim_nameserver:
                continue
            (local / "local.d" / ("%s.conf" % module)).write_text("enabled = false;\n")
        if self.dkim_nameserver:
            overrides["options.inc"] = overrides["options.inc"].replace(
                "127.0.0.1:9", self.dkim_nameserver)
            (local / "override.d" / "options.inc").write_text(overrides["options.inc"])
            (local / "local.d" / "dkim.conf").write_text("check_local = true;\ncheck_authed = true;\n")
        self._process = subprocess.Popen(
            [RSPAMD, "-f", "-u", "_rspamd", "-g", "_rspamd", "-c", CONFIG,
             "--var=DBDIR=%s" % (self.folder / "db"), "--var=RUNDIR=%s" % (self.folder / "run"),
             "--var=LOGDIR=%s" % (self.folder / "log"), "--var=LOCAL_CONFDIR=%s" % local],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # It listens before its rules are compiled: ready once a scan answers.
        deadline = time.monotonic() + self.start_timeout
        while time.monotonic() < deadline and self._process.poll() is None:
            try:
                self.symbols(b"Subject: probe\r\n\r\nprobe\r\n")
                return self
            except (RuntimeError, subprocess.TimeoutExpired):
                time.sleep(0.5)
        log = (self.folder / "log" / "rspamd.log")
        why = log.read_text(errors="replace")[-2000:] if log.exists() else ""
        self.stop()
        raise RuntimeError("rspamd did not start: " + why)

    def stop(self):
        if self._process is not None:
            stop_child(self._process)
            self._process = None
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None

    def symbols(self, message):
        """(score, {symbol: score}) of `message` (bytes)."""
        score, rules, _ = self.scan(message)
        return score, rules

    def scan(self, message):
        """(score, {symbol: score}, {symbol: [option, ...]}) of `message` (bytes)."""
        done = subprocess.run([RSPAMC, "-h", "127.0.0.1:%d" % self.port, "-t", "10", "symbols"],
                              input=message, capture_output=True, timeout=30)
        text = done.stdout.decode(errors="replace")
        score = re.search(r"^Score: (-?[0-9.]+)", text, re.M)
        if done.returncode != 0 or not score:
            raise RuntimeError("rspamc failed: " + text + done.stderr.decode(errors="replace"))
        found = list(re.finditer(r"^Symbol: (\w+) \((-?[0-9.]+)\)(?:\[(.*)\])?$", text, re.M))
        rules = {m.group(1): float(m.group(2)) for m in found}
        options = {m.group(1): [o.strip() for o in m.group(3).split(",")] if m.group(3) else []
                   for m in found}
        return float(score.group(1)), rules, options
