#!/usr/bin/python3
"""A local SMTP server that keeps every message it receives, for tests and the demo.

    /usr/bin/python3 scripts/mail_store.py --port 2525 [--host 127.0.0.1] [--dir /tmp/mails]

Each accepted message becomes two files in --dir (without it, a new temporary folder, named on
standard error), numbered in the order of arrival:
  NNNNNN.eml   the data exactly as received (dot-unstuffed, CR LF line ends kept, no header added)
  NNNNNN.json  its envelope: {"mail_from", "rcpt_tos", "helo", "peer", "size"}
The .json file is written last, through a rename, so a reader that sees it finds the .eml complete.

Once the server listens it prints one line "ready HOST PORT" on standard output (with --port 0 the
system picks the port and the line tells which). It runs until SIGTERM or SIGINT.

It needs Debian's python3-aiosmtpd, so run it under /usr/bin/python3.
"""

import argparse
import asyncio
import json
import os
import signal
import sys
import tempfile

from aiosmtpd.smtp import SMTP

# aiosmtpd refuses anything over 32 MiB by default; a 64 MiB attachment is about 88 MiB encoded.
DATA_SIZE_LIMIT = 200 * 1024 * 1024


class StoreHandler:
    """Writes each message and its envelope into one folder."""

    def __init__(self, folder):
        self.folder = folder
        self.count = max((int(name[:-5]) for name in os.listdir(folder)
                          if name.endswith(".json") and name[:-5].isdigit()), default=0)

    def _write(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path + ".part", "wb") as f:
            f.write(data)
        os.replace(path + ".part", path)

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        stem = "%06d" % self.count
        content = envelope.content  # bytes: decode_data is off
        envelope_record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "helo": session.host_name,
            "peer": list(session.peer) if session.peer else None,
            "size": len(content),
        }
        try:
            self._write(stem + ".eml", content)
            self._write(stem + ".json", json.dumps(envelope_record, indent=1).encode())
        except OSError as error:
            return "451 4.3.0 cannot store the message: %s" % error.strerror
        return "250 2.0.0 stored as %s" % stem


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=2525)
    parser.add_argument("--dir", help="folder that receives the messages (default: a new "
                                       "temporary folder)")
    args = parser.parse_args()

    if args.dir is None:
        args.dir = tempfile.mkdtemp(prefix="letterdove-mails-")
        print("keeping the messages in", args.dir, file=sys.stderr, flush=True)
    os.makedirs(args.dir, exist_ok=True)
    handler = StoreHandler(args.dir)
    return serve(lambda: SMTP(handler, data_size_limit=DATA_SIZE_LIMIT,
                              hostname="mail-store.localhost"), args.host, args.port)


def serve(make_protocol, host, port, ssl=None):
    """Listens on host:port, prints "ready HOST PORT" and serves until SIGTERM or SIGINT."""
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(make_protocol, host=host, port=port,
                                                        ssl=ssl))
    host, port = server.sockets[0].getsockname()[:2]
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, loop.stop)
    print("ready", host, port, flush=True)
    try:
        loop.run_forever()
    finally:
        server.close()
        loop.run_until_complete(server.wait_closed())
        loop.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
