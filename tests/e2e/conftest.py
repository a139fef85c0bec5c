"""The real pieces the end-to-end tests run against, started once per test run: the library's
build, lighttpd running the C++ CGI page, playwright-core installed from the lock file, and the
demo started with scripts/demo. The mail store comes from tests/conftest.py."""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from deploy_sites import SERVERS, InstalledSite, server_missing  # noqa: E402
from support.child_process import stop_child  # noqa: E402
from support.running_servers import started  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
BROWSER = ROOT / "tests" / "browser"


@pytest.fixture(scope="session")
def build_dir():
    """The build that the test command made: the folder of $LETTERDOVE_LIBRARY."""
    library = Path(os.environ.get("LETTERDOVE_LIBRARY", ROOT / "build/release/libletterdove.so"))
    if not library.exists():
        pytest.fail(f"no library at {library}: build it first (scripts/test does)")
    return library.parent


@pytest.fixture(scope="session")
def installed_site(tmp_path_factory, build_dir):
    """The library, the pages and the Python package installed as the recipes expect."""
    try:
        return InstalledSite(tmp_path_factory.mktemp("site"), build_dir).install()
    except RuntimeError as error:
        pytest.fail(str(error))


@pytest.fixture(scope="session")
def deploy_server(installed_site, mail_store, tmp_path_factory):
    """deploy_server(name) is the running private instance of the recipe `name` (started on
    first use, stopped at the end of the run); skips when its server is not installed."""
    running = {}

    def get(name):
        if name not in running:
            reason = server_missing(name)
            if reason:
                pytest.skip(reason)
            running[name] = started(SERVERS[name](tmp_path_factory.mktemp(name), installed_site,
                                                  mail_store.port))
        return running[name]
    yield get
    for server in running.values():
        server.stop()


@pytest.fixture(scope="session")
def playwright_core():
    """npm ci in tests/browser (from package-lock.json); skips only when npm is missing."""
    if shutil.which("npm") is None or shutil.which("node") is None:
        pytest.skip("npm is not installed")
    if shutil.which("chromium") is None and not os.environ.get("CHROMIUM"):
        pytest.fail("chromium is missing (scripts/debian-packages.txt lists it)")
    installed = subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"],
                               cwd=BROWSER, capture_output=True, text=True, timeout=300)
    if installed.returncode != 0:
        pytest.fail("npm ci failed:\n" + installed.stdout + installed.stderr)
    return BROWSER


@pytest.fixture(scope="session")
def demo(tmp_path_factory):
    """scripts/demo on a port the system picks, its folder in a temporary place; stopped with
    SIGINT as Ctrl-C would. Yields (base URL, folder, process)."""
    folder = tmp_path_factory.mktemp("demo")
    process = subprocess.Popen([str(ROOT / "scripts" / "demo"), "--port", "0", "--folder",
                                str(folder)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
    # The first line names the address; the build before it may take a while on a fresh tree.
    line = ""
    while True:
        ready, _, _ = select.select([process.stdout], [], [], 600)
        line = process.stdout.readline() if ready else ""
        if not line or "open http://" in line:
            break
    found = re.search(r"open (http://127\.0\.0\.1:\d+/)", line)
    if not found:
        # SIGINT, not SIGKILL: a killed demo would leave its mail store running, holding the
        # output pipe open, and the read below would never end.
        stop_child(process, timeout=15, signal=signal.SIGINT)
        pytest.fail("the demo did not start: " + line + process.stdout.read())
    yield found.group(1), folder, process
    stop_child(process, timeout=15, signal=signal.SIGINT)
