"""An aiosmtpd server on 127.0.0.1 that stores each message as DIR/NNNNNN/message.eml (the
bytes as received) beside envelope.json. Stands in until the project's mail store is merged."""

import json
import pathlib
import threading

from aiosmtpd.controller import Controller


class _StoreHandler:
    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.folder.mkdir(parents=True, exist_ok=True)
            number = len(list(self.folder.iterdir())) + 1
            target = self.folder / f"{number:06d}"
            target.mkdir()
        (target / "message.eml").write_bytes(envelope.original_content or envelope.content)
        (target / "envelope.json").write_text(json.dumps(
            {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}))
        return "250 OK stored as " + target.name


class MailStore:
    def __init__(self, folder, port=0):
        self.controller = Controller(_StoreHandler(folder), hostname="127.0.0.1", port=port,
                                     data_size_limit=256 * 1024 * 1024)

    @property
    def port(self):
        return self.controller.port

    def start(self):
        if self.controller.port == 0:
            # Controller needs a fixed port; take a free one from the system.
            import socket
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", 0))
                self.controller.port = probe.getsockname()[1]
        self.controller.start()

    def stop(self):
        self.controller.stop()
