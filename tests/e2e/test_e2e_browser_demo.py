"""Headless Chromium uses the demo as a new user would: it uploads a file through the form
twice, and follows the result page's link to the received message. The first result page is
kept as build/results/demo_result_page.png."""

import json
import random
import re
import shutil
import signal
import subprocess
from pathlib import Path

RESULTS = Path(__file__).resolve().parents[2] / "build" / "results"


def test_browser_uploads_through_the_demo_and_sees_the_message(demo, playwright_core, tmp_path):
    base_url, folder, _ = demo
    upload = tmp_path / "report 1.txt"
    upload.write_bytes(b"\r\nquarterly figures\r\n" + random.Random(1).randbytes(300000))
    screenshot = tmp_path / "demo_result_page.png"
    run = subprocess.run(["node", str(playwright_core / "submit_demo_form.js"), base_url,
                          str(upload), str(screenshot)],
                         capture_output=True, text=True, timeout=240)
    assert run.returncode == 0, run.stderr
    shown = json.loads(run.stdout)
    RESULTS.mkdir(parents=True, exist_ok=True)
    shutil.copy(screenshot, RESULTS / "demo_result_page.png")

    first, second, message = shown["first"], shown["second"], shown["message"]
    assert (first["attach_result"], first["send_result"]) == ("0", "0"), first
    assert first["file_name"] == "report 1.txt", first
    assert first["attachments"] == "report 1.txt", first
    assert first["message_link"], first
    assert message is not None
    assert message["attachments"] == [{"name": "report 1.txt", "size": upload.stat().st_size}]
    assert "Subject" in message["headers"] and "first upload" in message["headers"]
    assert "Here is the file." in message["text"]
    assert (folder / "uploads" / "report 1.txt").read_bytes() == upload.read_bytes()

    # The name is taken now: the second save goes under a time-stamped name.
    assert (second["attach_result"], second["send_result"]) == ("0", "0"), second
    assert re.fullmatch(r"report 1\d+\.txt", second["attachments"]), second
    assert (folder / "uploads" / second["attachments"]).read_bytes() == upload.read_bytes()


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
