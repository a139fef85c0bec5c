"""VirusScanner: uploads streamed to a private clamd (its Unix socket and TCP) before they are
saved or queued; malware refused with its signature logged; a scanner that cannot scan refuses
the file unless ScanRequired is 0."""

import io
import socket
import threading
import time
import zipfile

import pytest

import letterdove
from support.clamd_instance import SIGNATURE, ClamdInstance, clamd_missing
from support.real_files import EICAR
from upload.test_file_policy import multipart, page

CHUNK = 1 << 20  # the component's INSTREAM chunk


@pytest.fixture(scope="module")
def clamd():
    reason = clamd_missing()
    if reason:
        pytest.skip(reason)
    instance = ClamdInstance()
    try:
        instance.start()
    except RuntimeError as error:
        pytest.fail(str(error))
    yield instance
    instance.remove()


@pytest.fixture
def component_dir(tmp_path_factory, monkeypatch):
    folder = tmp_path_factory.mktemp("component")
    folder.chmod(0o700)
    monkeypatch.setenv("LETTERDOVE_DIR", str(folder))
    return folder


def upload_log(component_dir):
    path = component_dir / "LDErrors.log"
    return path.read_text(errors="replace") if path.exists() else ""


def eicar_zip():
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("readme.txt", b"nothing to see\n")
        archive.writestr("docs/test.com", EICAR)
    return data.getvalue()


INFECTED = [
    ("EICAR in a .txt", "notes.txt", b"Dear staff,\n" + EICAR + b"\nregards\n"),
    ("EICAR inside a ZIP", "docs.zip", eicar_zip()),
    ("EICAR across a chunk boundary", "big.bin", b"\0" * (CHUNK - 30) + EICAR + b"\0" * 100),
]


@pytest.mark.parametrize("transport", ["unix", "tcp"])
@pytest.mark.parametrize("label,name,data", INFECTED, ids=[c[0] for c in INFECTED])
def test_malware_is_refused_with_its_signature_logged(clamd, component_dir, tmp_path, transport,
                                                      label, name, data):
    ld = page(multipart([(name, data)]))
    ld.VirusScanner = clamd.unix_address if transport == "unix" else clamd.tcp_address
    assert ld.AttachFile("doc", str(tmp_path)) == 7
    assert list(tmp_path.iterdir()) == [] and ld.ShowAttachments == ""
    assert "%s holds %s.UNOFFICIAL; refused" % (name, SIGNATURE) in upload_log(component_dir)


def test_clean_files_are_saved_and_forwarded_files_scanned_too(clamd, component_dir, tmp_path):
    ld = page(multipart([("a.txt", b"clean text\n"), ("b.txt", EICAR)]))
    ld.VirusScanner = clamd.unix_address
    assert [ld.AttachFileAt("doc", i, str(tmp_path)) for i in range(2)] == [0, 7]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.txt"]

    (tmp_path / "kept.com").write_bytes(EICAR)
    ld.ForwardAttachment = 1
    assert ld.AttachFile("kept.com", str(tmp_path)) == 7
    assert ld.AttachFile("a.txt", str(tmp_path)) == 0
    assert ld.ShowAttachments == "a.txt,a.txt"


def test_a_stopped_scanner_refuses_unless_scanning_is_optional(component_dir, tmp_path):
    reason = clamd_missing()
    if reason:
        pytest.skip(reason)
    stopped = ClamdInstance().start()
    stopped.stop()
    try:
        for address in (stopped.unix_address, stopped.tcp_address, "tcp:127.0.0.1:notaport",
                        "clamd.ctl"):
            ld = page(multipart([("a.txt", b"clean text\n")]))
            ld.VirusScanner = address
            assert ld.AttachFile("doc", str(tmp_path)) == 8, address
            assert list(tmp_path.iterdir()) == []
            ld.ScanRequired = 0
            assert ld.AttachFile("doc", str(tmp_path)) == 0, address
            (tmp_path / "a.txt").unlink()
        log = upload_log(component_dir)
        assert log.count("a.txt not scanned (") == 8
        assert log.count("kept, ScanRequired is 0") == 4
    finally:
        stopped.remove()


class PlayedScanner:
    """A Unix socket that reads a whole zINSTREAM and answers `reply` (None: never answers)."""

    def __init__(self, path, reply):
        self.reply = reply
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(str(path))
        self.listener.listen(4)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        connection, _ = self.listener.accept()
        with connection:
            data = b""
            while not data.endswith(b"\0\0\0\0"):
                got = connection.recv(65536)
                if not got:
                    return
                data += got
            if self.reply is None:
                time.sleep(5)
                return
            connection.sendall(self.reply)


@pytest.mark.parametrize("reply", [b"INSTREAM size limit exceeded. ERROR\0",
                                   b"stream: lstat() failed: No such file. ERROR\0",
                                   b"garbage without an end", None],
                         ids=["size limit", "error reply", "no verdict", "silence"])
def test_a_scanner_without_a_verdict_gives_8_within_TimeOutSpan(component_dir, tmp_path, reply):
    PlayedScanner(tmp_path / "played.ctl", reply)
    ld = page(multipart([("a.txt", b"clean text\n")]))
    ld.VirusScanner = "unix:%s" % (tmp_path / "played.ctl")
    ld.TimeOutSpan = 2
    began = time.monotonic()
    assert ld.AttachFile("doc", str(tmp_path)) == 8
    assert time.monotonic() - began < 4
    assert not (tmp_path / "a.txt").exists()


def test_a_stream_over_clamd_s_limit_is_not_scanned(component_dir, tmp_path):
    reason = clamd_missing()
    if reason:
        pytest.skip(reason)
    small = ClamdInstance(stream_max="1M").start()
    try:
        ld = page(multipart([("big.bin", b"\0" * (3 * CHUNK))]))
        ld.VirusScanner = small.unix_address
        assert ld.AttachFile("doc", str(tmp_path)) == 8
        assert "size limit" in upload_log(component_dir)
    finally:
        small.remove()


def test_a_64_mib_clean_file_is_scanned_within_its_time(clamd, component_dir, tmp_path):
    data = bytes(range(256)) * (64 * 4096)
    ld = page(multipart([("large.bin", data)]))
    ld.VirusScanner = clamd.unix_address
    ld.TimeOutSpan = 60
    began = time.monotonic()
    assert ld.AttachFile("doc", str(tmp_path)) == 0
    assert time.monotonic() - began < 60
    assert (tmp_path / "large.bin").stat().st_size == len(data)
