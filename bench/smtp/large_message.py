#!/usr/bin/python3
"""One message with a 64 MiB attachment to Postfix's smtp-sink: Letterdove composing it while
it sends, beside curl uploading the same message already composed (the transfer floor),
rounds interleaved. With --text the 64 MiB are the message's text instead, 8-bit UTF-8 (German
prose: a few bytes above 127 a line), sent quoted-printable.

    /usr/bin/python3 bench/smtp/large_message.py [--build build/release] [--mib 64] [--repeat 7]
                                                 [--text]

The message curl uploads is the one Letterdove sends, caught once by a small SMTP server here
and unstuffed (curl stuffs dots itself). Figures: medians of --repeat rounds of wall time and
peak resident memory, and Letterdove's time over curl's (target: at most 1.1). Needs root
(smtp-sink -u), the Debian packages postfix, curl and time, and the target
letterdove_smtp_client.
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests"))

from support.smtp_sink import SmtpSink, smtp_sink_missing  # noqa: E402

TIME = "/usr/bin/time"


def catch_one_message(ready):
    """A one-session SMTP server on 127.0.0.1; answers the unstuffed message it received."""
    listener = socket.create_server(("127.0.0.1", 0))
    ready["port"] = listener.getsockname()[1]
    ready["event"].set()
    connection, _ = listener.accept()
    listener.close()
    stream = connection.makefile("rwb")

    def reply(text):
        stream.write(text.encode() + b"\r\n")
        stream.flush()

    reply("220 catcher")
    data = []
    while True:
        line = stream.readline()
        if not line:
            break
        command = line.strip().upper()
        if command == b"DATA":
            reply("354 go on")
            while True:
                line = stream.readline()
                if line == b".\r\n" or not line:
                    break
                data.append(line[1:] if line.startswith(b".") else line)
            reply("250 caught")
        elif command == b"QUIT":
            reply("221 bye")
            break
        else:
            reply("250 ok")
    connection.close()
    ready["message"] = b"".join(data)


def timed(command):
    """(wall seconds, peak resident KiB) of one run; raises when the command fails."""
    with tempfile.NamedTemporaryFile() as report:
        start = time.perf_counter()
        done = subprocess.run([TIME, "-f", "%M", "-o", report.name, *command],
                              capture_output=True)
        wall = time.perf_counter() - start
        if done.returncode != 0:
            raise RuntimeError("%s failed: %s" % (command[0], done.stderr.decode()[-500:]))
        return wall, int(Path(report.name).read_text().split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build" / "release"), type=Path)
    parser.add_argument("--mib", type=int, default=64)
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--text", action="store_true", help="64 MiB of 8-bit text, not a file")
    args = parser.parse_args()
    reason = smtp_sink_missing()
    if reason:
        sys.exit(reason)
    client = str(args.build / "bench" / "smtp" / "letterdove_smtp_client")

    with tempfile.TemporaryDirectory(prefix="letterdove-large-bench-") as temp:
        folder = Path(temp)
        attachment = folder / "attachment.bin"
        with open(attachment, "wb") as f:
            if args.text:
                line = ("Sehr geehrte Frau M\u00fcller, vielen Dank f\u00fcr Ihre Bestellung. "
                        "Die Lieferung erfolgt in K\u00fcrze; Gr\u00f6\u00dfe und Ma\u00dfe "
                        "stehen in der Anlage.\r\n").encode()
                text = line * ((args.mib << 20) // len(line) + 1)
                f.write(text[:args.mib << 20])
            else:
                for _ in range(args.mib):
                    f.write(os.urandom(1 << 20))
        sent = ("text:" if args.text else "") + str(attachment)
        ready = {"event": threading.Event()}
        catcher = threading.Thread(target=catch_one_message, args=(ready,))
        catcher.start()
        ready["event"].wait(10)
        subprocess.run([client, str(ready["port"]), "1", sent], check=True,
                       capture_output=True)
        catcher.join(60)
        eml = folder / "message.eml"
        eml.write_bytes(ready["message"])

        commands = {
            "Letterdove": lambda port: [client, str(port), "1", sent],
            "curl --upload-file (floor)": lambda port: [
                "curl", "-sS", "smtp://127.0.0.1:%d" % port, "--mail-from",
                "sender@letterdove.test", "--mail-rcpt", "rcpt@letterdove.test",
                "--upload-file", str(eml)],
        }
        runs = {name: [] for name in commands}
        sink = SmtpSink().start()
        try:
            for _ in range(args.repeat):
                for name, make in commands.items():
                    runs[name].append(timed(make(sink.port)))
        finally:
            sink.stop()

    print("one message, %d MiB %s (%.1f MB on the wire), median of %d interleaved rounds"
          % (args.mib, "of 8-bit text, quoted-printable" if args.text else "attachment",
             len(ready["message"]) / 1e6, args.repeat))
    medians = {}
    for name, results in runs.items():
        wall = statistics.median(r[0] for r in results)
        peak = max(r[1] for r in results) / 1024
        medians[name] = wall
        print("%-28s %7.3f s  %6.0f MB/s  peak %6.1f MiB" % (
            name, wall, len(ready["message"]) / wall / 1e6, peak))
    ratio = medians["Letterdove"] / medians["curl --upload-file (floor)"]
    target = 1.5 if args.text else 1.1
    print("Letterdove time vs curl: %.2fx (target <= %.1fx) %s"
          % (ratio, target, "met" if ratio <= target else "MISSED"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
