"""The install step leaves no service of the packages it brought enabled at boot: rspamd and
fcgiwrap (whose Debian packages enable their units) are disabled by scripts/disable-services,
which scripts/install-dependencies runs on every package it installed."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def _units_and_scripts(package):
    files = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True)
    if files.returncode != 0:
        return None
    paths = [Path(line) for line in files.stdout.splitlines()]
    units = [p.name for p in paths if p.parent.as_posix().endswith("lib/systemd/system") and
             p.suffix in (".service", ".socket", ".timer")]
    scripts = [p.name for p in paths if p.parent == Path("/etc/init.d")]
    return units, scripts


@pytest.mark.skipif(os.geteuid() != 0, reason="disabling services needs root")
@pytest.mark.parametrize("package", ["rspamd", "fcgiwrap"])
def test_the_services_a_package_brings_are_disabled(package):
    found = _units_and_scripts(package)
    if found is None:
        pytest.skip(f"{package} is not installed")
    units, scripts = found
    assert units or scripts, f"{package} brings no service: the test checks nothing"
    done = subprocess.run([str(ROOT / "scripts" / "disable-services"), package],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    if shutil.which("systemctl"):
        for unit in units:
            state = subprocess.run(["systemctl", "is-enabled", unit], capture_output=True,
                                   text=True).stdout.strip()
            assert state != "enabled", (unit, state)
    for script in scripts:
        starts = [link for level in "2345" for link in Path(f"/etc/rc{level}.d").glob(f"S*{script}")]
        assert not starts, starts
