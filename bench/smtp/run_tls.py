#!/usr/bin/python3
"""SMTP clients over STARTTLS side by side on 127.0.0.1, against one neutral server that keeps
nothing (bench/smtp/tls_sink.cpp, target letterdove_tls_sink), with test certificates that the
clients verify (TLS 1.3, the same authority for everyone).

    /usr/bin/python3 bench/smtp/run_tls.py [--build build/release] [--count 200] [--repeat 5]

(a) one message with a 64 MiB attachment: Letterdove in plain text and over STARTTLS,
    nodemailer over STARTTLS, and `curl --ssl-reqd --upload-file` of the composed message (no
    composing: the transfer floor over the same TLS); wall time and wire MB/s.
(b) COUNT messages with one 100 KiB attachment, a new connection and TLS session each:
    messages per second, Letterdove beside nodemailer.
The clients of a figure run interleaved, one run each in turn, so that a busy machine slows
them alike; figures are medians of --repeat runs. Needs the openssl command, curl, and node with
npm (`npm ci` runs here when node_modules is missing).
"""

import argparse
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests"))
sys.path.insert(0, str(HERE))

from run import prepare, timed  # noqa: E402
from support.test_certificates import TestCertificates  # noqa: E402


def start_sink(build, certificates, *options):
    """The TLS sink with `options` (tls_sink.cpp lists them) and the port it listens on."""
    sink = subprocess.Popen(
        [str(build / "bench" / "smtp" / "letterdove_tls_sink"),
         str(certificates.cert("localhost")), str(certificates.key("localhost")), *options],
        stdout=subprocess.PIPE, text=True)
    line = sink.stdout.readline()
    if not line.startswith("ready "):
        sink.kill()
        raise RuntimeError("the TLS sink did not start")
    return sink, int(line.split()[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build" / "release"), type=Path)
    parser.add_argument("--count", type=int, default=200, help="messages per run in (b)")
    parser.add_argument("--repeat", type=int, default=5, help="runs per figure")
    args = parser.parse_args()
    if not (HERE / "node_modules" / "nodemailer").is_dir():
        subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=HERE, check=True)
    client = str(args.build / "bench" / "smtp" / "letterdove_smtp_client")

    with tempfile.TemporaryDirectory(prefix="letterdove-tls-bench-") as temp:
        folder = Path(temp)
        certificates = TestCertificates(folder / "certificates")
        ca = str(certificates.ca)
        attachments, emls = prepare(folder)
        sink, port = start_sink(args.build, certificates)
        try:
            big, big_eml = attachments["64 MiB"], emls["64 MiB"]
            large = {
                "Letterdove plain": [client, str(port), "1", str(big)],
                "Letterdove STARTTLS": [client, str(port), "1", str(big), "1", ca],
                "nodemailer STARTTLS": ["node", str(HERE / "nodemailer_client.js"), str(port),
                                        "1", str(big), ca],
                "curl --ssl-reqd (floor)": [
                    "curl", "-sS", "--ssl-reqd", "--cacert", ca, "smtp://127.0.0.1:%d" % port,
                    "--mail-from", "sender@letterdove.test", "--mail-rcpt",
                    "rcpt@letterdove.test", "--upload-file", str(big_eml)],
            }
            small = attachments["100 KiB"]
            many = {
                "Letterdove STARTTLS": [client, str(port), str(args.count), str(small), "1", ca],
                "nodemailer STARTTLS": ["node", str(HERE / "nodemailer_client.js"), str(port),
                                        str(args.count), str(small), ca],
            }
            walls = {name: [] for name in large}
            rates = {name: [] for name in many}
            for _ in range(args.repeat):
                for name, command in large.items():
                    walls[name].append(timed(command, folder)[0])
                for name, command in many.items():
                    wall, _, output = timed(command, folder)
                    seconds = next((float(w[8:]) for w in output.split()
                                    if w.startswith("seconds=")), wall)
                    rates[name].append(args.count / seconds)
                print("round done", file=sys.stderr)
        finally:
            sink.kill()
            sink.wait()
        wire = big_eml.stat().st_size

    print()
    print("(a) one message with a 64 MiB attachment (%.1f MB composed), median of %d"
          % (wire / 1e6, args.repeat))
    print("%-26s %10s %10s" % ("client", "wall s", "wire MB/s"))
    medians = {name: statistics.median(values) for name, values in walls.items()}
    for name, wall in medians.items():
        print("%-26s %10.3f %10.0f" % (name, wall, wire / wall / 1e6))
    print()
    print("(b) %d messages with a 100 KiB attachment, a new TLS session each, median of %d"
          % (args.count, args.repeat))
    rate = {name: statistics.median(values) for name, values in rates.items()}
    for name, value in rate.items():
        print("%-26s %10.1f msg/s" % (name, value))
    print()
    plain, tls = medians["Letterdove plain"], medians["Letterdove STARTTLS"]
    checks = [
        ("(a) STARTTLS vs plain (target <= 1.3x)", tls / plain, tls / plain <= 1.3),
        ("(a) vs nodemailer (target: ahead)", medians["nodemailer STARTTLS"] / tls,
         tls < medians["nodemailer STARTTLS"]),
        ("(a) vs curl --ssl-reqd (target: ahead)", medians["curl --ssl-reqd (floor)"] / tls,
         tls < medians["curl --ssl-reqd (floor)"]),
        ("(b) msg/s vs nodemailer", rate["Letterdove STARTTLS"] / rate["nodemailer STARTTLS"],
         True),
    ]
    for text, ratio, met in checks:
        print("%-44s %6.2fx  %s" % (text, ratio, "met" if met else "MISSED"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
