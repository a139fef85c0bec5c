"""When the server cannot store a request body (a full disk under the spool, a memory limit of
the process) the intake answers UploadStatus 7, not 5, which blames the visitor; and the
upload error log does not grow without end."""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

import letterdove

BOUNDARY = "store-boundary"
CTYPE = "multipart/form-data; boundary=" + BOUNDARY


def body(file_size):
    return (("--%s\r\nContent-Disposition: form-data; name=\"first\"\r\n\r\nkept\r\n"
             "--%s\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big.bin\"\r\n\r\n"
             % (BOUNDARY, BOUNDARY)).encode() + b"\xab" * file_size +
            ("\r\n--%s--\r\n" % BOUNDARY).encode())


@pytest.fixture
def small_tmpfs():
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root")
    folder = tempfile.mkdtemp(prefix="letterdove-full-")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0700", "tmpfs", folder],
                             capture_output=True)
    if mounted.returncode != 0:
        os.rmdir(folder)
        pytest.skip("no tmpfs can be mounted here: %s" % mounted.stderr.decode().strip())
    yield Path(folder)
    subprocess.run(["umount", folder], check=True)
    os.rmdir(folder)


def test_a_full_disk_under_the_spool_answers_7(small_tmpfs, monkeypatch):
    monkeypatch.setenv("LETTERDOVE_DIR", str(small_tmpfs))
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    assert ld.OnStartPage(letterdove.RequestContext(
        {"REQUEST_METHOD": "POST", "CONTENT_TYPE": CTYPE}, body(4 << 20))) == 0
    assert ld.UploadStatus == 7
    assert ld.GetValue("first") == "kept"
    assert letterdove.describe("UploadStatus", 7).startswith("the server could not store")
    ld.OnEndPage()


CHILD = r"""
import os, resource, sys
import letterdove
size = int(sys.argv[1])
with open("/proc/self/status") as status:
    vm = [int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize")][0]
# Room for what the process has and a little more, not for the mapped body.
resource.setrlimit(resource.RLIMIT_AS, (vm + size // 4, vm + size // 4))
ld = letterdove.CreateObject("Zentrovale.Letterdove")
print(ld.OnStartPage(letterdove.CgiContext()), ld.UploadStatus, flush=True)
"""


def test_a_memory_limit_of_the_process_answers_7(tmp_path):
    size = 256 << 20
    path = tmp_path / "body"
    with open(path, "wb") as out:
        out.write(body(0)[:-len("\r\n--%s--\r\n" % BOUNDARY)])
        out.write(b"\xab" * size)
        out.write(("\r\n--%s--\r\n" % BOUNDARY).encode())
    environ = dict(os.environ, REQUEST_METHOD="POST", CONTENT_TYPE=CTYPE,
                   CONTENT_LENGTH=str(path.stat().st_size), LETTERDOVE_DIR=str(tmp_path))
    with open(path, "rb") as stdin:
        done = subprocess.run([sys.executable, "-c", CHILD, str(size)], stdin=stdin,
                              capture_output=True, env=environ, timeout=120)
    assert done.stdout.split() == [b"0", b"7"], (done.stdout, done.stderr[-2000:])


def test_the_upload_error_log_is_capped_at_10_mib(tmp_path, monkeypatch):
    monkeypatch.setenv("LETTERDOVE_DIR", str(tmp_path))
    log = tmp_path / "LDErrors.log"
    log.write_bytes(b"old line\r\n" * ((10 << 20) // 10))
    log.chmod(0o600)
    (tmp_path / "LDErrors.log.1").write_bytes(b"older")

    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    ld.MaxRequestBytes = 10
    assert ld.OnStartPage(letterdove.RequestContext(
        {"REQUEST_METHOD": "POST", "CONTENT_TYPE": CTYPE}, body(100))) == 0
    assert ld.UploadStatus == 3  # noted in the log
    assert (tmp_path / "LDErrors.log.1").stat().st_size == 10 << 20
    assert 0 < log.stat().st_size < 1000
    assert (log.stat().st_mode & 0o777) == 0o600
    assert b"MaxRequestBytes" in log.read_bytes()
    # Below the cap it only grows.
    assert ld.OnStartPage(letterdove.RequestContext(
        {"REQUEST_METHOD": "POST", "CONTENT_TYPE": CTYPE}, body(100))) == 0
    assert log.read_bytes().count(b"MaxRequestBytes") == 2
