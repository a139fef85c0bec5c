"""Debian's lighttpd on 127.0.0.1 running the C++ CGI example page (mod_cgi)."""

import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from support.child_process import stop_child  # noqa: E402
from support.free_port import free_port, wait_for_port  # noqa: E402

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def lighttpd_missing():
    return None if shutil.which("lighttpd") else "lighttpd is not installed"


class LighttpdCgi:
    """Serves upload_form.html and the CGI program as /upload_mail from a folder of its own;
    the page mails through 127.0.0.1:smtp_port and saves uploads in `uploads`."""

    def __init__(self, folder, cgi_program, smtp_port):
        self.folder = Path(folder)
        self.cgi_program = Path(cgi_program)
        self.smtp_port = smtp_port
        self.uploads = self.folder / "uploads"
        self.process = None
        self.port = None

    def _config(self, docroot):
        settings = {"LETTERDOVE_SMTP_HOST": "127.0.0.1",
                    "LETTERDOVE_SMTP_PORT": str(self.smtp_port),
                    "LETTERDOVE_UPLOAD_DIR": str(self.uploads),
                    "LETTERDOVE_DIR": str(self.folder / "component")}
        environment = ", ".join(f'"{name}" => "{value}"' for name, value in settings.items())
        return (f'server.document-root = "{docroot}"\n'
                'server.bind = "127.0.0.1"\n'
                f"server.port = {self.port}\n"
                'server.modules = ("mod_setenv", "mod_cgi")\n'
                f'server.errorlog = "{self.folder / "error.log"}"\n'
                f'server.upload-dirs = ("{self.folder / "request_bodies"}")\n'
                # In KiB: room for the 5 MiB uploads of the tests.
                "server.max-request-size = 65536\n"
                'index-file.names = ("upload_form.html")\n'
                'mimetype.assign = (".html" => "text/html; charset=utf-8")\n'
                'cgi.assign = ("/upload_mail" => "")\n'
                f"setenv.add-environment = ({environment})\n")

    def start(self):
        docroot = self.folder / "docroot"
        for folder in (docroot, self.uploads, self.folder / "component",
                       self.folder / "request_bodies"):
            folder.mkdir(parents=True, exist_ok=True)
        shutil.copy(EXAMPLES / "upload_form.html", docroot / "upload_form.html")
        shutil.copy(self.cgi_program, docroot / "upload_mail")
        self.port = free_port()
        config = self.folder / "lighttpd.conf"
        config.write_text(self._config(docroot))
        self.process = subprocess.Popen(["lighttpd", "-D", "-f", str(config)],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if not wait_for_port(self.port, 20, lambda: self.process.poll() is None):
            output = self.process.stdout.read().decode(errors="replace") if self.process.poll() \
                is not None else ""
            self.stop()
            raise RuntimeError(f"lighttpd did not start: {output}{self.error_log()}")
        return self

    def error_log(self):
        log = self.folder / "error.log"
        return log.read_text(errors="replace") if log.exists() else ""

    def url(self, path=""):
        return f"http://127.0.0.1:{self.port}/{path}"

    def stop(self):
        stop_child(self.process)
