#!/usr/bin/python3
"""Many messages over STARTTLS and AUTH, side by side on 127.0.0.1, against the neutral TLS
server (bench/smtp/tls_sink.cpp, target letterdove_tls_sink) offering AUTH and PIPELINING, with
test certificates the clients verify.

    /usr/bin/python3 bench/smtp/run_batch.py [--build build/release] [--count 1000] [--repeat 3]

(a) COUNT messages with one 100 KiB attachment: Letterdove over one kept connection
    (KeepConnection 1), Letterdove with a new connection, TLS session and AUTH each, and
    nodemailer's pool (`pool: true`, one connection never renewed): messages per second,
    medians of --repeat interleaved runs.
(b) From the server's counts: round trips for MAIL FROM, RCPT TO and DATA per message over the
    kept connection, with and without PIPELINING; handshakes that resumed a TLS session in the
    new-connection runs.
(c) A server that closes the connection after every 10 messages: every message sent once (the
    server's count equals the client's), each closed session replaced by a new one.
Needs the openssl command and node with npm (`npm ci` runs here when node_modules is missing).
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests"))
sys.path.insert(0, str(HERE))

from run import prepare, timed  # noqa: E402
from run_tls import start_sink  # noqa: E402
from support.test_certificates import TestCertificates  # noqa: E402

USER = "bench@letterdove.test"
PASSWORD = "bench-password"


def stats(port):
    """The sink's counts so far, over a plain connection of its own (counted too)."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        stream = connection.makefile("rwb")
        stream.readline()
        stream.write(b"XSTATS\r\n")
        stream.flush()
        words = stream.readline().decode().split()[1:]
        stream.write(b"QUIT\r\n")
        stream.flush()
    return {key: int(value) for key, value in (word.split("=") for word in words)}


def difference(after, before):
    return {key: after[key] - before[key] for key in after}


def seconds_of(output, wall):
    return next((float(w[8:]) for w in output.split() if w.startswith("seconds=")), wall)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build" / "release"), type=Path)
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    if not (HERE / "node_modules" / "nodemailer").is_dir():
        subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=HERE, check=True)
    client = str(args.build / "bench" / "smtp" / "letterdove_smtp_client")
    os.environ["LETTERDOVE_PASSWORD"] = PASSWORD
    count = str(args.count)

    with tempfile.TemporaryDirectory(prefix="letterdove-batch-bench-") as temp:
        folder = Path(temp)
        certificates = TestCertificates(folder / "certificates")
        ca = str(certificates.ca)
        attachments, _ = prepare(folder)
        small = str(attachments["100 KiB"])
        sink, port = start_sink(args.build, certificates, "--auth", "--pipelining")
        plain_sink, plain_port = start_sink(args.build, certificates, "--auth")
        closing_sink, closing_port = start_sink(args.build, certificates, "--auth",
                                                "--pipelining", "--close-after", "10")
        runs = {
            "Letterdove kept connection": [client, str(port), count, small, "1", ca, "1", USER],
            "Letterdove new connections": [client, str(port), count, small, "1", ca, "0", USER],
            "nodemailer pool": ["node", str(HERE / "nodemailer_client.js"), str(port), count,
                                small, ca, "pool", USER],
        }
        rates = {name: [] for name in runs}
        counts = {name: [] for name in runs}
        resumed = []
        try:
            for _ in range(args.repeat):
                for name, command in runs.items():
                    before = stats(port)
                    wall, _, output = timed(command, folder)
                    counts[name].append(difference(stats(port), before))
                    rates[name].append(args.count / seconds_of(output, wall))
                    if name == "Letterdove new connections":
                        resumed.append(next(int(w[8:]) for w in output.split()
                                            if w.startswith("resumed=")))
                print("round done", file=sys.stderr)
            before = stats(plain_port)
            timed([client, str(plain_port), count, small, "1", ca, "1", USER], folder)
            without_pipelining = difference(stats(plain_port), before)
            before = stats(closing_port)
            _, _, closing_output = timed(
                [client, str(closing_port), count, small, "1", ca, "1", USER], folder)
            closing = difference(stats(closing_port), before)
        finally:
            for process in (sink, plain_sink, closing_sink):
                process.kill()
                process.wait()

    print()
    print("(a) %d messages with a 100 KiB attachment over STARTTLS and AUTH, median of %d"
          % (args.count, args.repeat))
    rate = {name: statistics.median(values) for name, values in rates.items()}
    for name, value in rate.items():
        print("%-30s %10.1f msg/s" % (name, value))
    kept = counts["Letterdove kept connection"][-1]
    fresh = counts["Letterdove new connections"][-1]
    pool = counts["nodemailer pool"][-1]
    print()
    print("(b) per message, from the server's counts (last run; XSTATS' own connections left out)")
    print("%-30s %6s %9s %8s %12s" % ("client", "conns", "handshks", "resumed", "round trips"))
    for name, seen in (("Letterdove kept connection", kept),
                       ("Letterdove kept, no PIPELINING", without_pipelining),
                       ("Letterdove new connections", fresh), ("nodemailer pool", pool)):
        print("%-30s %6d %9d %8d %12.2f" % (name, seen["connections"] - 1, seen["handshakes"],
                                            seen["resumed"],
                                            seen["round_trips"] / max(1, seen["messages"])))
    print("resumed TLS sessions of the new connections, as the client saw them: %s of %d"
          % (", ".join(map(str, resumed)), args.count))
    print()
    print("(c) a server closing the session after every 10 messages: client %s; server took %d "
          "messages on %d connections" % (closing_output.strip(), closing["messages"],
                                         closing["connections"] - 1))
    print()
    checks = [
        ("(a) kept vs new connections (target >= 5x)",
         rate["Letterdove kept connection"] / rate["Letterdove new connections"],
         rate["Letterdove kept connection"] >= 5 * rate["Letterdove new connections"]),
        ("(a) kept vs nodemailer pool (target: ahead)",
         rate["Letterdove kept connection"] / rate["nodemailer pool"],
         rate["Letterdove kept connection"] > rate["nodemailer pool"]),
        ("(b) round trips with PIPELINING (target 1)",
         kept["round_trips"] / max(1, kept["messages"]),
         kept["round_trips"] == kept["messages"]),
        ("(c) every message once (server count / sent)",
         closing["messages"] / args.count, closing["messages"] == args.count),
    ]
    for text, ratio, met in checks:
        print("%-46s %6.2fx  %s" % (text, ratio, "met" if met else "MISSED"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
