#!/usr/bin/python3
"""SMTP clients side by side on 127.0.0.1 against Postfix's smtp-sink, which keeps nothing.

    /usr/bin/python3 bench/smtp/run.py [--build build/release] [--count 300] [--repeat 5]

(a) COUNT messages with one 100 KiB attachment, a new connection each, one after another:
    messages per second.
(b) one message with a 5 MiB and one with a 64 MiB attachment: wall time, wire throughput (the
    size of the composed message over the wall time) and peak memory (maximum resident set).
Clients: Letterdove (bench/smtp/letterdove_client.cpp, target letterdove_smtp_client), Python's
smtplib + email.mime, npm's nodemailer, curl uploading an already-composed message (the
transfer floor), and Postfix's smtp-source (the ceiling: it composes nothing). Figures are
medians of --repeat runs. Needs root (smtp-sink -u), the Debian packages postfix, curl and
time, and node with npm (`npm ci` runs here when node_modules is missing).
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests"))

from support.smtp_sink import SmtpSink, smtp_sink_missing  # noqa: E402

PYTHON = "/usr/bin/python3"
TIME = "/usr/bin/time"
SMTP_SOURCE = "/usr/sbin/smtp-source"
SIZES = {"100 KiB": 100 * 1024, "5 MiB": 5 * 1024 * 1024, "64 MiB": 64 * 1024 * 1024}


def clients(build):
    """name -> function(port, count, attachment, eml) giving the command line."""
    letterdove = str(build / "bench" / "smtp" / "letterdove_smtp_client")
    return {
        "Letterdove": lambda port, count, att, eml: [letterdove, str(port), str(count), str(att)],
        "Python smtplib": lambda port, count, att, eml: [
            PYTHON, str(HERE / "python_client.py"), str(port), str(count), str(att)],
        "nodemailer": lambda port, count, att, eml: [
            "node", str(HERE / "nodemailer_client.js"), str(port), str(count), str(att)],
        "curl (floor)": lambda port, count, att, eml: [
            "/bin/sh", "-c", 'i=0; while [ "$i" -lt "$1" ]; do curl -sS smtp://127.0.0.1:$0 '
            "--mail-from sender@letterdove.test --mail-rcpt rcpt@letterdove.test "
            '--upload-file "$2" || exit 1; i=$((i+1)); done', str(port), str(count), str(eml)],
        # Postfix's own load generator, a message of the same size made up on the fly, one
        # session at a time: the fastest client there is here.
        "smtp-source (ceiling)": lambda port, count, att, eml: [
            SMTP_SOURCE, "-l", str(eml.stat().st_size), "-m", str(count), "-s", "1",
            "-f", "sender@letterdove.test", "-t", "rcpt@letterdove.test", "127.0.0.1:%d" % port],
    }


def timed(command, folder):
    """(wall seconds, peak resident KiB) of one run; raises when the command fails."""
    report = folder / "time.txt"
    # time(1) gives the peak memory; its wall clock has only 10 ms steps.
    start = time.perf_counter()
    done = subprocess.run([TIME, "-f", "%M", "-o", str(report), *command],
                          capture_output=True, text=True, timeout=600)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError("%s failed: %s%s" % (command[0], done.stdout, done.stderr))
    return wall, int(report.read_text().split()[-1]), done.stdout


def own_seconds(output, wall):
    """The seconds a client reports for its sends (without its own start-up), else `wall`."""
    for word in output.split():
        if word.startswith("seconds="):
            return float(word[len("seconds="):])
    return wall


def median_run(command, folder, repeat):
    runs = [timed(command, folder) for _ in range(repeat)]
    sends = statistics.median(own_seconds(out, wall) for wall, _, out in runs)
    wall = statistics.median(wall for wall, _, _ in runs)
    return sends, wall, max(peak for _, peak, _ in runs)


def prepare(folder):
    attachments, emls = {}, {}
    for label, size in SIZES.items():
        attachment = folder / ("attachment-%s.bin" % label.replace(" ", ""))
        with open(attachment, "wb") as f:
            left = size
            while left:
                chunk = os.urandom(min(left, 1 << 20))
                f.write(chunk)
                left -= len(chunk)
        attachments[label] = attachment
        emls[label] = attachment.with_suffix(".eml")
        subprocess.run([PYTHON, str(HERE / "python_client.py"), "--compose", str(attachment),
                        str(emls[label])], check=True)
    return attachments, emls


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build" / "release"), type=Path)
    parser.add_argument("--count", type=int, default=300, help="messages per run in (a)")
    parser.add_argument("--repeat", type=int, default=5, help="runs per figure")
    parser.add_argument("--only", action="append", help="run only these clients")
    args = parser.parse_args()

    reason = smtp_sink_missing()
    if reason:
        sys.exit(reason)
    if not (HERE / "node_modules" / "nodemailer").is_dir():
        subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=HERE, check=True)
    table = clients(args.build)
    if args.only:
        table = {name: make for name, make in table.items() if name in args.only}

    results = {}
    with tempfile.TemporaryDirectory(prefix="letterdove-smtp-bench-") as temp:
        folder = Path(temp)
        attachments, emls = prepare(folder)
        sink = SmtpSink().start()
        try:
            for name, make in table.items():
                att, eml = attachments["100 KiB"], emls["100 KiB"]
                sends, wall, _ = median_run(make(sink.port, args.count, att, eml), folder,
                                            args.repeat)
                row = {"rate": args.count / sends}
                for label in ("5 MiB", "64 MiB"):
                    _, wall, peak = median_run(
                        make(sink.port, 1, attachments[label], emls[label]), folder, args.repeat)
                    row[label] = (wall, emls[label].stat().st_size / wall / 1e6, peak / 1024)
                results[name] = row
                print("done:", name, file=sys.stderr)
        finally:
            sink.stop()

    print()
    print("(a) %d messages with one 100 KiB attachment, a new connection each" % args.count)
    print("(b) one message, wall time / wire MB/s / peak MiB (wire = the composed message)")
    print()
    print("%-22s %10s | %-26s | %-26s" % ("client", "(a) msg/s", "(b) 5 MiB", "(b) 64 MiB"))
    print("-" * 92)
    for name, row in results.items():
        cells = ["%7.3f s %7.0f MB/s %5.0f MiB" % row[label] for label in ("5 MiB", "64 MiB")]
        print("%-22s %10.1f | %s | %s" % (name, row["rate"], cells[0], cells[1]))
    if {"Letterdove", "nodemailer", "curl (floor)"} <= results.keys():
        ld, node, curl = results["Letterdove"], results["nodemailer"], results["curl (floor)"]
        print()
        checks = [
            ("(a) rate vs nodemailer (target >= 4x)", ld["rate"] / node["rate"], 4, True),
        ]
        for label in ("5 MiB", "64 MiB"):
            checks.append(("(b) %s throughput vs nodemailer (target >= 5x)" % label,
                           node[label][0] / ld[label][0], 5, True))
            checks.append(("(b) %s time vs curl (target <= 1.5x)" % label,
                           ld[label][0] / curl[label][0], 1.5, False))
        for text, ratio, target, at_least in checks:
            met = ratio >= target if at_least else ratio <= target
            print("%-52s %6.2fx  %s" % (text, ratio, "met" if met else "MISSED"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
