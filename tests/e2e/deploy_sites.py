"""The deployment recipes of examples/deploy run as private instances on 127.0.0.1.

An installed site comes first: `cmake --install` into a prefix of its own, the Python package
pip-installed into the virtual environment share/letterdove/env, and the data folders the
recipes name, private to www-data. Each recipe file is then run as written, with the values
that tie it to one machine replaced: the prefix /usr/local, the data folder
/var/lib/letterdove, the run folder /run/letterdove, fcgiwrap's socket, port 80, the SMTP port
25 and the placeholder secret. Every replaced text must occur in the file, so a recipe that
changes cannot leave the test running something else. Nothing under /etc is written; the
servers run as root and hand the pages to www-data, as a system's would.

The library is found through LD_LIBRARY_PATH of the servers' environment where the recipes say
`ldconfig` (which would write /etc/ld.so.cache); the C++ page needs neither, it finds the
library of its prefix through its run path.
"""

import os
import pwd
import re
import secrets
import shutil
import signal
import subprocess
import time
from pathlib import Path

from support.child_process import stop_child
from support.free_port import free_port, wait_for_port

ROOT = Path(__file__).resolve().parents[2]
DEPLOY = ROOT / "examples" / "deploy"
WEB_USER = "www-data"


def _run(command, **options):
    done = subprocess.run(command, capture_output=True, text=True, timeout=300, **options)
    if done.returncode != 0:
        raise RuntimeError(f"{command}:\n{done.stdout}{done.stderr}")
    return done.stdout


def _readable(path):
    """Opens the folders down to `path` for reading and traversal by the web server's user."""
    path = Path(path)
    for folder in [path, *path.parents]:
        if folder == ROOT.parent or str(folder) == "/":
            break
        mode = folder.stat().st_mode & 0o777
        if mode & 0o005 != 0o005:
            folder.chmod(mode | 0o755)


class InstalledSite:
    """The prefix, the virtual environment and the data folders the recipes expect."""

    def __init__(self, folder, build_dir):
        self.folder = Path(folder)
        self.build_dir = Path(build_dir)
        self.prefix = self.folder / "prefix"
        self.data = self.folder / "data"
        self.secret = secrets.token_hex(32)
        user = pwd.getpwnam(WEB_USER)
        self.uid, self.gid = user.pw_uid, user.pw_gid

    def install(self):
        _run(["cmake", "--install", str(self.build_dir), "--prefix", str(self.prefix)])
        environment = self.prefix / "share" / "letterdove" / "env"
        source = self.folder / "python-source"
        shutil.copytree(ROOT / "python", source, ignore=shutil.ignore_patterns("__pycache__"))
        _run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(environment)])
        _run([str(environment / "bin" / "pip"), "install", "--quiet", "--no-index",
              "--no-build-isolation", str(source)],
             # The prefix holds the library (the recipes' ldconfig): the package uses it.
             env=dict(os.environ, PIP_NO_INDEX="1", LETTERDOVE_WHEEL_LIBRARY="system"))
        _readable(self.prefix)
        return self

    def data_folders(self, name):
        """The recipe's data folder for one server: uploads and the component's own folder,
        each 0700 and owned by www-data (install -d -m 0700 -o www-data -g www-data ...)."""
        data = self.data / name
        for folder in (data / "uploads", data / "component"):
            folder.mkdir(parents=True, exist_ok=True)
            os.chown(folder, self.uid, self.gid)
            folder.chmod(0o700)
        return data

    @property
    def environment(self):
        """The servers' environment: the library found where ldconfig would make it found."""
        return dict(os.environ, LD_LIBRARY_PATH=str(self.prefix / "lib"))


# The public-form settings as the tests of other behaviour run the recipes: any file, no
# budget, no scanner (those tests post many times from one address, and files of any kind).
OPEN_FORM_SETTINGS = {"LETTERDOVE_ALLOWED_TYPES": "none", "LETTERDOVE_MAX_FILE_BYTES": "0",
                      "LETTERDOVE_RATE_LIMIT": "none", "LETTERDOVE_VIRUS_SCANNER": "none"}
# How each recipe file writes one setting: Apache's SetEnv, nginx's fastcgi_param, gunicorn's
# raw_env, lighttpd's setenv.
SETTING_FORMS = [r'(SetEnv {name} ")[^"]*(")', r'(fastcgi_param {name} ")[^"]*(";)',
                 r'("{name}=)[^"]*(",)', r'("{name}" => ")[^"]*(",)']


def recipe(path, replacements, settings=None):
    """The recipe's text with each (old, new) replaced, and each of `settings` (name -> value)
    given its value; an old text or a setting missing is an error."""
    text = Path(path).read_text()
    for old, new in replacements:
        if old not in text:
            raise RuntimeError(f"{path} no longer holds {old!r}")
        text = text.replace(old, new)
    for name, value in (settings or {}).items():
        count = 0
        for form in SETTING_FORMS:
            text, found = re.subn(form.format(name=re.escape(name)),
                                  lambda m: m.group(1) + value + m.group(2), text)
            count += found
        if not count:
            raise RuntimeError(f"{path} no longer sets {name}")
    return text


class PrivateServer:
    """One web server of a recipe, on a free port of 127.0.0.1, with its folder and its data."""

    name = ""
    pages = {}  # page name -> path of the page under the server

    def __init__(self, folder, site, smtp_port, settings=None):
        self.folder = Path(folder)
        self.site = site
        self.smtp_port = smtp_port
        # The pages' settings the test gives in place of the recipe's values.
        self.settings = OPEN_FORM_SETTINGS if settings is None else settings
        self.port = None
        self.processes = []
        self.data = None
        self.run = self.folder / "run"

    def replacements(self, *more):
        return [("/usr/local", str(self.site.prefix)),
                ("/var/lib/letterdove", str(self.data)),
                ("replace-with-the-output-of-openssl-rand-hex-32", self.site.secret),
                ("https://www.example.org", f"http://127.0.0.1:{self.port}"), *more]

    @property
    def uploads(self):
        return self.data / "uploads"

    def url(self, page):
        return f"http://127.0.0.1:{self.port}{self.pages[page]}"

    def _spawn(self, command, **options):
        # A session of its own: stop() ends the children a server forks (fcgiwrap's do not
        # end with their parent).
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   env=self.site.environment, start_new_session=True, **options)
        self.processes.append(process)
        return process

    def _prepare(self):
        self.folder.mkdir(parents=True, exist_ok=True)
        _readable(self.folder)
        self.run.mkdir(exist_ok=True)
        os.chown(self.run, self.site.uid, self.site.gid)
        self.data = self.site.data_folders(self.name)
        self.port = free_port()

    def _wait(self, main, what):
        if not wait_for_port(self.port, 30, lambda: main.poll() is None):
            log = self.log()
            self.stop()
            raise RuntimeError(f"{what} did not start: {log}")

    def log(self):
        texts = []
        for log in sorted([*self.folder.glob("*.log"), *self.run.glob("*.log")]):
            texts.append(f"--- {log.name}\n{log.read_text(errors='replace')}")
        for process in self.processes:
            if process.poll() is not None and process.stdout:
                texts.append(process.stdout.read().decode(errors="replace"))
        return "\n".join(texts)

    def stop(self):
        for process in reversed(self.processes):
            stop_child(process, timeout=15)
            try:
                os.killpg(process.pid, signal.SIGKILL)  # what is left of its group
            except ProcessLookupError:
                pass
        self.processes = []


APACHE_MODULES = ("mpm_event", "authz_core", "alias", "cgid", "env", "wsgi")


def apache_main_config(folder, run, port, include):
    """A minimal main configuration of a private Apache that includes the recipe `include`:
    its own server root, run folder and logs in `folder` and `run`, 127.0.0.1:`port` only."""
    modules = "".join(f"LoadModule {name}_module /usr/lib/apache2/modules/mod_{name}.so\n"
                      for name in APACHE_MODULES)
    return (f'ServerRoot "{folder}"\n'
            f'DefaultRuntimeDir "{run}"\n'
            f'PidFile "{run}/httpd.pid"\n'
            f"Mutex file:{run} default\n"
            f"Listen 127.0.0.1:{port}\n"
            "ServerName 127.0.0.1\n"
            f"User {WEB_USER}\nGroup {WEB_USER}\n"
            f'ErrorLog "{folder}/error.log"\nLogLevel warn\n'
            f"{modules}"
            f'ScriptSock "{run}/cgisock"\n'
            f'WSGISocketPrefix "{run}/wsgi"\n'
            f'Include "{include}"\n')



class Apache(PrivateServer):
    """Apache 2.4 with examples/deploy/apache/letterdove.conf: mod_cgid and mod_wsgi."""

    name = "apache"
    pages = {"cgi": "/letterdove/upload_mail", "wsgi": "/letterdove-py/"}

    def start(self):
        self._prepare()
        (self.folder / "letterdove.conf").write_text(recipe(
            DEPLOY / "apache" / "letterdove.conf",
            self.replacements(('SetEnv LETTERDOVE_SMTP_PORT "25"',
                               f'SetEnv LETTERDOVE_SMTP_PORT "{self.smtp_port}"')),
            self.settings))
        (self.folder / "httpd.conf").write_text(apache_main_config(
            self.folder, self.run, self.port, self.folder / "letterdove.conf"))
        main = self._spawn(["/usr/sbin/apache2", "-f", str(self.folder / "httpd.conf"),
                            "-DFOREGROUND"])
        self._wait(main, "apache2")
        return self


class Nginx(PrivateServer):
    """nginx with examples/deploy/nginx/letterdove.conf: the C++ page through fcgiwrap, the
    Python page through gunicorn with examples/deploy/nginx/gunicorn.conf.py."""

    name = "nginx"
    pages = {"cgi": "/letterdove/upload_mail", "wsgi": "/letterdove-py/"}

    def start(self):
        self._prepare()
        fcgiwrap_socket = self.run / "fcgiwrap.socket"
        (self.folder / "letterdove.conf").write_text(recipe(
            DEPLOY / "nginx" / "letterdove.conf",
            self.replacements(("listen 80 default_server;",
                               f"listen 127.0.0.1:{self.port} default_server;"),
                              ("/run/fcgiwrap.socket", str(fcgiwrap_socket)),
                              ("/run/letterdove", str(self.run)),
                              ('LETTERDOVE_SMTP_PORT "25"',
                               f'LETTERDOVE_SMTP_PORT "{self.smtp_port}"')), self.settings))
        (self.folder / "gunicorn.conf.py").write_text(recipe(
            DEPLOY / "nginx" / "gunicorn.conf.py",
            self.replacements(("LETTERDOVE_SMTP_PORT=25", f"LETTERDOVE_SMTP_PORT={self.smtp_port}"),
                              ("/run/letterdove", str(self.run))), self.settings) +
            f'errorlog = "{self.folder}/gunicorn.log"\n')
        temp = self.folder / "temp"
        temp.mkdir(exist_ok=True)
        temps = "".join(f"    {kind}_temp_path {temp}/{kind};\n"
                        for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        (self.folder / "nginx.conf").write_text(
            f"user {WEB_USER};\nworker_processes 2;\npid {self.run}/nginx.pid;\n"
            f"error_log {self.folder}/error.log warn;\ndaemon off;\n"
            "events { worker_connections 64; }\n"
            "http {\n    access_log off;\n"
            f"{temps}"
            f"    include {self.folder}/letterdove.conf;\n}}\n")

        # fcgiwrap as Debian's fcgiwrap.socket runs it: as www-data, on a Unix socket.
        # One process (no prefork): it ends with its signal, leaving no children behind.
        fcgiwrap = self._spawn(["/usr/sbin/fcgiwrap", "-c", "1", "-s",
                                f"unix:{fcgiwrap_socket}"], user=self.site.uid,
                               group=self.site.gid, extra_groups=[])
        gunicorn = self._spawn([str(self.site.prefix / "share/letterdove/env/bin/python3"), "-m",
                                "gunicorn", "-c", str(self.folder / "gunicorn.conf.py")])
        deadline = time.monotonic() + 30
        sockets = (fcgiwrap_socket, self.run / "gunicorn.sock")
        while not all(path.exists() for path in sockets) and time.monotonic() < deadline:
            if fcgiwrap.poll() is not None or gunicorn.poll() is not None:
                break
            time.sleep(0.05)
        if not all(path.exists() for path in sockets):
            log = self.log()
            self.stop()
            raise RuntimeError(f"fcgiwrap or gunicorn did not start: {log}")
        main = self._spawn(["/usr/sbin/nginx", "-p", str(self.folder), "-c",
                            str(self.folder / "nginx.conf"), "-e", str(self.folder / "error.log")])
        self._wait(main, "nginx")
        return self


class Lighttpd(PrivateServer):
    """Debian's own lighttpd.conf with examples/deploy/lighttpd/50-letterdove.conf in its
    conf-enabled folder; the configuration's places are moved into the server's folder."""

    name = "lighttpd"
    pages = {"cgi": "/letterdove/upload_mail"}

    def start(self):
        self._prepare()
        enabled = self.folder / "conf-enabled"
        enabled.mkdir(exist_ok=True)
        (enabled / "50-letterdove.conf").write_text(recipe(
            DEPLOY / "lighttpd" / "50-letterdove.conf",
            self.replacements(('"LETTERDOVE_SMTP_PORT" => "25"',
                               f'"LETTERDOVE_SMTP_PORT" => "{self.smtp_port}"')), self.settings))
        docroot, bodies = self.folder / "docroot", self.folder / "request_bodies"
        for folder in (docroot, bodies):
            folder.mkdir(exist_ok=True)
            os.chown(folder, self.site.uid, self.site.gid)
        (self.folder / "lighttpd.conf").write_text(recipe(Path("/etc/lighttpd/lighttpd.conf"), [
            ('"/var/www/html"', f'"{docroot}"'),
            ('"/var/cache/lighttpd/uploads"', f'"{bodies}"'),
            # lighttpd opens its log as www-data.
            ('"/var/log/lighttpd/error.log"', f'"{self.run}/error.log"'),
            ('"/run/lighttpd.pid"', f'"{self.run}/lighttpd.pid"'),
            ("server.port                 = 80",
             f'server.port = {self.port}\nserver.bind = "127.0.0.1"'),
            # It would listen on [::] as well.
            ('include_shell "/usr/share/lighttpd/use-ipv6.pl " + server.port', ""),
            ('"/etc/lighttpd/conf-enabled/*.conf"', f'"{enabled}/*.conf"')]))
        main = self._spawn(["/usr/sbin/lighttpd", "-D", "-f", str(self.folder / "lighttpd.conf")])
        self._wait(main, "lighttpd")
        return self


SERVERS = {server.name: server for server in (Apache, Nginx, Lighttpd)}
# (server, page) of every recipe: the C++ page and the Python page where the server runs both.
SITES = [(server.name, page) for server in SERVERS.values() for page in server.pages]


def server_missing(name):
    programs = {"apache": ["/usr/sbin/apache2", "/usr/lib/apache2/modules/mod_wsgi.so"],
                "nginx": ["/usr/sbin/nginx", "/usr/sbin/fcgiwrap"],
                "lighttpd": ["/usr/sbin/lighttpd"]}[name]
    missing = [program for program in programs if not Path(program).exists()]
    return f"{', '.join(missing)} not installed" if missing else None


def curl(url, *arguments):
    """(HTTP status, page) of one curl request."""
    done = subprocess.run(["curl", "-sS", "--max-time", "120", "-w", "\n%{http_code}", *arguments,
                           url], capture_output=True, timeout=180)
    assert done.returncode == 0, done.stderr.decode()
    page, _, status = done.stdout.decode("utf-8", "replace").rpartition("\n")
    return int(status), page


def form_token_of(url):
    status, page = curl(url)
    assert status == 200, page
    found = re.search(r'name="csrf_token" value="([^"]+)"', page)
    assert found, page
    return found.group(1)
