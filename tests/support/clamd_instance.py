"""A private clamd for tests: its configuration, a signature database made here (the EICAR test
string as a custom body signature, nothing downloaded), its log and its Unix socket under a
folder of its own, and a TCP listener on 127.0.0.1 on a free port."""

import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from support.child_process import stop_child
from support.free_port import free_port, wait_for_port
from support.real_files import EICAR

CLAMD = "/usr/sbin/clamd"
SIGNATURE = "Letterdove.Test.EICAR"

CONFIG = """\
Foreground yes
LocalSocket {dir}/clamd.ctl
LocalSocketMode 666
TCPSocket {port}
TCPAddr 127.0.0.1
DatabaseDirectory {dir}/db
LogFile {dir}/clamd.log
LogTime yes
PidFile {dir}/clamd.pid
TemporaryDirectory {dir}/tmp
StreamMaxLength 128M
MaxScanSize 256M
MaxFileSize 128M
MaxThreads 4
"""


def clamd_missing():
    """Why a clamd cannot run here, or None."""
    return None if os.access(CLAMD, os.X_OK) else CLAMD + " is missing (clamav-daemon)"


class ClamdInstance:
    def __init__(self, stream_max="128M"):
        self.dir = Path(tempfile.mkdtemp(prefix="ld-clamd-"))
        # Pages run by a web server as www-data reach the socket in it.
        self.dir.chmod(0o755)
        self.port = None
        self.process = None
        self.stream_max = stream_max

    @property
    def unix_address(self):
        return "unix:%s/clamd.ctl" % self.dir

    @property
    def tcp_address(self):
        return "tcp:127.0.0.1:%d" % self.port

    def start(self, timeout=60):
        (self.dir / "db").mkdir(exist_ok=True)
        (self.dir / "tmp").mkdir(exist_ok=True)
        # Target 0 (any file), offset * (anywhere): found in a text, an archive's member, a stream.
        (self.dir / "db" / "letterdove-test.ndb").write_text(
            "%s:0:*:%s\n" % (SIGNATURE, EICAR.hex()))
        self.port = free_port()
        config = CONFIG.format(dir=self.dir, port=self.port).replace(
            "StreamMaxLength 128M", "StreamMaxLength " + self.stream_max)
        (self.dir / "clamd.conf").write_text(config)
        self.process = subprocess.Popen([CLAMD, "--config-file=%s" % (self.dir / "clamd.conf")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if not wait_for_port(self.port, timeout, alive=lambda: self.process.poll() is None):
            error = self.process.stderr.read().decode(errors="replace") if \
                self.process.poll() is not None else "no listener in time"
            self.stop()
            raise RuntimeError("clamd did not start: " + error[-2000:])
        deadline = time.monotonic() + timeout
        while not (self.dir / "clamd.ctl").exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        return self

    def stop(self):
        if self.process is not None:
            stop_child(self.process)
            self.process = None

    def remove(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def log(self):
        path = self.dir / "clamd.log"
        return path.read_text(errors="replace") if path.exists() else ""
