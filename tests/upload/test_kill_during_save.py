"""A page process killed (SIGKILL, as a worker time-out sends it) at random moments while
AttachFile saves a large upload: the target folder then holds no file or the whole file, never
a part of it under the upload's name.
"""

import os
import random
import signal
import subprocess
import sys
import time
from pathlib import Path

BOUNDARY = "kill-boundary"
# Large enough that a save takes tens of milliseconds here; LETTERDOVE_KILL_SAVE_MIB=2048 runs
# the full-size case by hand.
SIZE = int(os.environ.get("LETTERDOVE_KILL_SAVE_MIB", 96)) << 20
RUNS = int(os.environ.get("LETTERDOVE_KILL_SAVE_RUNS", 100))

CHILD = r"""
import os, sys
import letterdove
ld = letterdove.CreateObject("Zentrovale.Letterdove")
assert ld.OnStartPage(letterdove.CgiContext()) == 0, "intake"
assert ld.GetFileSize("f") == int(sys.argv[2]), ld.GetFileSize("f")
print("saving", flush=True)
rc = ld.AttachFile("f", sys.argv[1])
print("saved", rc, flush=True)
"""


def make_body(path):
    head = ("--%s\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big.bin\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" % BOUNDARY).encode()
    block = os.urandom(1 << 20)
    with open(path, "wb") as out:
        out.write(head)
        for _ in range(SIZE >> 20):
            out.write(block)
        out.write(("\r\n--%s--\r\n" % BOUNDARY).encode())
    return block


def start_child(body, folder, work):
    environ = dict(os.environ, REQUEST_METHOD="POST", LETTERDOVE_DIR=str(work),
                   CONTENT_TYPE="multipart/form-data; boundary=" + BOUNDARY,
                   CONTENT_LENGTH=str(body.stat().st_size))
    stdin = open(body, "rb")
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(folder), str(SIZE)],
                             stdin=stdin, stdout=subprocess.PIPE, env=environ)
    stdin.close()
    assert child.stdout.readline().strip() == b"saving"
    return child


def test_a_kill_during_the_save_leaves_no_file_or_the_whole_file(tmp_path):
    body = tmp_path / "body"
    block = make_body(body)
    work = tmp_path / "work"
    work.mkdir()

    # How long one save takes, to spread the kills over it.
    folder = tmp_path / "timed"
    folder.mkdir()
    child = start_child(body, folder, work)
    started = time.monotonic()
    assert child.stdout.readline().split() == [b"saved", b"0"]
    took = time.monotonic() - started
    child.wait()

    rng = random.Random(9)
    outcomes = {"none": 0, "whole": 0, "finished first": 0}
    for run in range(RUNS):
        folder = tmp_path / ("run%d" % run)
        folder.mkdir()
        child = start_child(body, folder, work)
        time.sleep(rng.uniform(0, took))
        finished = child.poll() is not None
        child.send_signal(signal.SIGKILL)
        child.wait()
        child.stdout.close()
        names = os.listdir(folder)
        if not names:
            outcomes["none"] += 1
        else:
            assert names == ["big.bin"], names
            saved = folder / "big.bin"
            assert saved.stat().st_size == SIZE, (run, saved.stat().st_size)
            with open(saved, "rb") as f:
                assert f.read(1 << 20) == block
                f.seek(SIZE - (1 << 20))
                assert f.read() == block
            outcomes["finished first" if finished else "whole"] += 1
        for name in names:
            (folder / name).unlink()
    print("save takes %.3f s; after %d kills: %r" % (took, RUNS, outcomes))
    # Most kills must land inside the save for the run to prove anything.
    assert outcomes["none"] >= RUNS // 3, outcomes
    assert sum(outcomes.values()) == RUNS
