"""The demo as a new user meets it: headless Chromium uploads a file through the form twice and
reads the result page (the session log, the message as received); the page answers only its
own host name; --help answers at once, a busy port in one line with nothing left running, and
Ctrl-C stops the page and its mail store. Screenshots of the form and the first result page
are kept as build/screenshots/demo-form.png and demo-result.png."""

import json
import random
import socket
import subprocess
import sys
import time
import signal
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCREENSHOTS = ROOT / "build" / "screenshots"
sys.path.insert(0, str(ROOT / "examples" / "demo"))
import demo_server  # noqa: E402


def test_browser_uploads_through_the_demo_and_sees_the_message(demo, playwright_core, tmp_path):
    base_url, folder, _ = demo
    upload = tmp_path / "report 1.txt"
    # Text, as its name says (the demo's page takes a .txt only when its bytes are text), in
    # Latin-1: it goes in base64, and the viewer shows its size as it is.
    words = random.Random(1).choices(["figures", "quarter", "résumé", "1234", "\r\n"], k=40000)
    upload.write_bytes(b"\r\nquarterly figures\r\n" + " ".join(words).encode("latin-1"))
    SCREENSHOTS.mkdir(parents=True, exist_ok=True)
    run = subprocess.run(["node", str(playwright_core / "submit_demo_form.js"), base_url,
                          str(upload), str(SCREENSHOTS)],
                         capture_output=True, text=True, timeout=240)
    assert run.returncode == 0, run.stderr
    shown = json.loads(run.stdout)

    first, second, linked = shown["first"], shown["second"], shown["linked"]
    assert (first["attach_result"], first["send_result"]) == ("0", "0"), first
    assert first["file_name"] == "report 1.txt", first
    assert first["attachments"] == "report 1.txt", first
    # GenerateLog 2: the whole dialogue, the server's replies included.
    for shown_mail in (first, second):
        log = shown_mail["session_log"]
        assert "Established the connection on Port" in log and "ServerResponse:250" in log, log
        # The shown log is this mail's whole session: from its start to its end.
        lines = log.strip().splitlines()
        assert "Log Started" in lines[0] and "Log Ends" in lines[-1], log
    message = first["message"]
    assert message is not None, first
    assert message["attachments"] == [{"name": "report 1.txt", "size": upload.stat().st_size}]
    assert "first upload" in message["headers"] and "user@demo.example" in message["headers"]
    assert "Here is the file." in message["text"]
    # The HTML alternative as a reader shows it, in a frame that may run nothing.
    assert first["html_part"]["sandbox"] == "", first["html_part"]
    assert "Sent through the website form by Demo User" in first["html_part"]["text"], first
    assert linked == {"status": 200, "title": linked["title"]} and "Received" in linked["title"]
    # The upload is deleted once it is mailed, so the second one takes the same name.
    assert list((folder / "uploads").iterdir()) == []
    assert (second["attach_result"], second["send_result"]) == ("0", "0"), second
    assert second["attachments"] == "report 1.txt", second


def test_the_demo_answers_only_its_own_host(demo):
    base_url, _, _ = demo
    port = base_url.rstrip("/").rsplit(":", 1)[1]
    for host, want in ((f"127.0.0.1:{port}", "200"), (f"localhost:{port}", "200"),
                       (f"rebind.attacker.example:{port}", "421"), ("127.0.0.1", "421")):
        for path in ("", "messages"):
            status = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                     "-H", f"Host: {host}", base_url + path],
                                    capture_output=True, text=True, timeout=30).stdout
            assert status == want, (host, path, status)


def _processes_naming(text):
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and text in (entry / "cmdline").read_bytes().decode(
                    errors="replace"):
                found.append(int(entry.name))
        except OSError:
            pass
    return found


def test_a_busy_port_is_one_line_and_leaves_nothing_running(demo, tmp_path):
    folder = tmp_path / "busy-demo"
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        port = holder.getsockname()[1]
        run = subprocess.run([str(ROOT / "scripts" / "demo"), "--port", str(port), "--folder",
                              str(folder)], capture_output=True, text=True, timeout=120)
    assert run.returncode != 0
    assert run.stderr.strip() == f"port {port} is in use; try --port 0", run.stderr
    assert _processes_naming(str(folder)) == []


def test_help_answers_at_once():
    started = time.monotonic()
    run = subprocess.run([str(ROOT / "scripts" / "demo"), "--help"], capture_output=True,
                         text=True, timeout=30)
    assert run.returncode == 0 and "--smtp HOST[:PORT]" in run.stdout, run.stdout + run.stderr
    assert time.monotonic() - started < 5


@pytest.mark.parametrize("text,want", [
    ("mail.example.org", ("mail.example.org", 25)),
    ("mail.example.org:2525", ("mail.example.org", 2525)),
    ("[::1]", ("::1", 25)),
    ("[::1]:587", ("::1", 587)),
    ("mail.example.org:0", None),
    ("mail.example.org:70000", None),
    ("mail.example.org:smtp", None),
    ("", None),
])
def test_smtp_option_means_port_25_unless_given(text, want):
    if want is None:
        with pytest.raises(Exception):
            demo_server.parse_smtp(text)
    else:
        assert demo_server.parse_smtp(text) == want


def test_ctrl_c_stops_the_demo_and_its_mail_store(demo):
    _, folder, process = demo
    children = subprocess.run(["pgrep", "-P", str(process.pid)], capture_output=True, text=True)
    store_pids = [int(pid) for pid in children.stdout.split()]
    assert store_pids, "the demo runs no mail store"
    process.send_signal(signal.SIGINT)
    assert process.wait(timeout=15) == 0
    for pid in store_pids:
        assert not Path(f"/proc/{pid}").exists() or \
            Path(f"/proc/{pid}/stat").read_text().split()[2] == "Z", f"mail store {pid} still runs"


def test_the_shown_session_log_hides_credentials():
    log = ("ZentrovaleMail: 10:00:00  Sending AUTH command.\r\r\n\tServerResponse:334 VXNlcm5hbWU6\r\n"
           ".\r\nAUTH PLAIN AGFubkBleGFtcGxlLm9yZwBzM2NyM3Q=\r\n\r\n334 UGFzc3dvcmQ6\r\n"
           "czNjcjN0\r\nZentrovaleMail: 10:00:01  Sending MAIL FROM command.\r\n")
    shown = demo_server.readable_log(log)
    assert "AGFubkBleGFtcGxlLm9yZwBzM2NyM3Q=" not in shown and "czNjcjN0" not in shown, shown
    assert "AUTH PLAIN (hidden)" in shown and "Sending MAIL FROM command." in shown
    assert "\r" not in shown and "\n\n" not in shown
