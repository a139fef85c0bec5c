"""A visitor's session with an upload page in headless Chromium
(tests/browser/use_page_as_visitor.js), and what it must show whichever page it meets: a
double click mails once (the button is disabled, the token answers one post) with the file
intact; a file over the limit is refused before a byte is sent; a failed send leaves nothing in
the upload folder and says so; and every page fits a 360 px screen."""

import json
import random
import subprocess
import time
from pathlib import Path

SCREENSHOTS = Path(__file__).resolve().parents[2] / "build" / "screenshots"


def visit(playwright_core, folder, url, failing_url, name=None):
    """Runs the session against `url` (a page that mails) and `failing_url` (the same page with
    a mail server that is not there); `name` tells its mails and screenshots from another
    session's. Answers what the browser saw and the file it sent."""
    photo = folder / "photo.jpg"
    photo.write_bytes(random.Random(7).randbytes(20 * 1024 * 1024))
    too_large = folder / "film.mp4"
    with open(too_large, "wb") as file:  # sparse: 200 MiB that cost no disk
        file.truncate(200 * 1024 * 1024)
    SCREENSHOTS.mkdir(parents=True, exist_ok=True)
    job = folder / "job.json"
    job.write_text(json.dumps({"url": url, "failing_url": failing_url, "file": str(photo),
                               "too_large": str(too_large), "screenshots": str(SCREENSHOTS),
                               **({"name": name} if name else {})}))
    run = subprocess.run(["node", str(playwright_core / "use_page_as_visitor.js"), str(job)],
                         capture_output=True, text=True, timeout=240)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout), photo


def check(shown, photo, mail_store, uploads_left, name=None):
    """What the session must have shown; `uploads_left` is what the failing page's upload
    folder held after it."""
    def subject(text):
        return f"{text} ({name})" if name else text

    assert shown["double_click"]["posts"] == 1, shown
    assert "reached us" in shown["double_click"]["outcome"], shown
    mail_store.wait_for_count(1, lambda m: m.subject == subject("double click"))
    time.sleep(1)  # a second mail would be on its way by now
    mailed = [m for m in mail_store.messages() if m.subject == subject("double click")]
    assert len(mailed) == 1
    assert [part.get_payload(decode=True) for part in mailed[0].message.walk()
            if part.get_filename() == photo.name] == [photo.read_bytes()]

    assert shown["too_large"]["posts"] == 0, shown
    assert "200.0 MiB together" in shown["too_large"]["said"], shown

    assert "did not take it" in shown["failed"]["outcome"], shown
    assert "not kept" in shown["failed"]["not_kept"], shown
    assert "connection refused" in shown["failed"]["last_error"], shown
    assert uploads_left == [], uploads_left
    assert not any(m.subject == subject("failing send") for m in mail_store.messages())

    assert all(width <= 360 for width in shown["widths"].values()), shown["widths"]
