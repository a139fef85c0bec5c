#!/usr/bin/python3
"""One message with a 64 MiB attachment, DKIM-signed (RSA 2048, and RSA with Ed25519) beside
unsigned, handed to a private Postfix that relays it to smtp-sink, and straight to smtp-sink;
rounds interleaved. Signing composes the message twice (once into the SHA-256 of the body, once
onto the wire) and never holds it whole: the figures are the time until Postfix accepted the
message and the client's peak resident memory.

    /usr/bin/python3 bench/smtp/signed_message.py [--build build/release] [--mib 64] [--repeat 5]

Target: signed within 1.35x of unsigned, peak memory no higher. Needs root (Postfix,
smtp-sink -u), the Debian packages postfix, openssl and time, and the target
letterdove_smtp_client.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests"))

from support.dkim_keys import make_keys  # noqa: E402
from support.postfix_instance import PostfixInstance, postfix_missing  # noqa: E402
from support.smtp_sink import SmtpSink, smtp_sink_missing  # noqa: E402

TIME = "/usr/bin/time"


def timed(command, environment):
    """(wall seconds, peak resident KiB) of one run; raises when the command fails."""
    with tempfile.NamedTemporaryFile() as report:
        done = subprocess.run([TIME, "-f", "%e %M", "-o", report.name, *command],
                              capture_output=True, env=environment)
        if done.returncode != 0:
            raise RuntimeError("%s failed: %s" % (command[0], (done.stdout + done.stderr)[-500:]))
        seconds = float(done.stdout.decode().split("seconds=")[1].split()[0])
        return seconds, int(Path(report.name).read_text().split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build" / "release"), type=Path)
    parser.add_argument("--mib", type=int, default=64)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    reason = smtp_sink_missing() or postfix_missing()
    if reason:
        sys.exit(reason)
    client = str(args.build / "bench" / "smtp" / "letterdove_smtp_client")
    with tempfile.TemporaryDirectory(prefix="letterdove-signed-bench-") as temp:
        folder = Path(temp)
        keys = make_keys(folder)
        attachment = folder / "attachment.bin"
        with open(attachment, "wb") as f:
            for _ in range(args.mib):
                f.write(os.urandom(1 << 20))
        base = {k: v for k, v in os.environ.items() if not k.startswith("LETTERDOVE_DKIM_")}
        signing = {
            "unsigned": {},
            "RSA 2048": {"LETTERDOVE_DKIM_SELECTOR": "rsa",
                         "LETTERDOVE_DKIM_KEY_FILE": str(keys["rsa"][0])},
            "RSA + Ed25519": {"LETTERDOVE_DKIM_SELECTOR": "rsa,ed",
                              "LETTERDOVE_DKIM_KEY_FILE": "%s,%s" % (keys["rsa"][0],
                                                                     keys["ed"][0])},
        }
        for settings in signing.values():
            if settings:
                settings["LETTERDOVE_DKIM_DOMAIN"] = "example.test"
        sink = SmtpSink().start()
        postfix = PostfixInstance(relay_port=sink.port, name="signed-bench",
                                  settings={"message_size_limit": "0"}).start()
        runs = {(path, name): [] for path in ("Postfix", "smtp-sink") for name in signing}
        try:
            for _ in range(args.repeat):
                for (path, name) in runs:
                    port = postfix.port if path == "Postfix" else sink.port
                    runs[(path, name)].append(
                        timed([client, str(port), "1", str(attachment)], {**base, **signing[name]}))
        finally:
            postfix.stop()
            sink.stop()
    print("one message, %d MiB attachment, median of %d interleaved rounds" % (args.mib, args.repeat))
    for path in ("Postfix", "smtp-sink"):
        unsigned = statistics.median(r[0] for r in runs[(path, "unsigned")])
        for name in signing:
            results = runs[(path, name)]
            wall = statistics.median(r[0] for r in results)
            peak = max(r[1] for r in results) / 1024
            print("%-10s %-14s %7.3f s  %5.2fx unsigned  peak %6.1f MiB" % (
                path, name, wall, wall / unsigned, peak))
    return 0


if __name__ == "__main__":
    sys.exit(main())
