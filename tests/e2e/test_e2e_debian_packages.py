"""The Debian packages, built from this checkout with dpkg-buildpackage and installed into a
fresh Debian system (debootstrap) that has nothing else of ours: lintian reports no error; each
package holds what it should; there the command-line tool mails through a server on
127.0.0.1, a C++ program builds against libletterdove-dev with pkg-config and with
find_package, and the Python page runs under the Apache recipe as the package installed it."""

import os
import random
import re
import shutil
import signal
import subprocess
import time
import uuid
from pathlib import Path

import pytest

from deploy_sites import (OPEN_FORM_SETTINGS, WEB_USER, apache_main_config, curl,
                          form_token_of, recipe)
from support import fresh_chroot
from support.free_port import free_port, wait_for_port

ROOT = Path(__file__).resolve().parents[2]
CONSUMER = Path(__file__).resolve().parent / "installed_consumer"
EXPECTED_OUTPUT = "started 0 greeting hello priority 1\n"
PACKAGES = ("libletterdove1", "libletterdove-dev", "letterdove", "python3-letterdove")
# What the fresh system needs besides our packages for the checks below: a compiler and the
# build tools for the C++ program, Apache with mod_wsgi for the Python page.
TOOLS = ("g++", "cmake", "ninja-build", "pkg-config", "apache2", "libapache2-mod-wsgi-py3")


def _run(command, **options):
    done = subprocess.run(command, capture_output=True, text=True, timeout=900, **options)
    assert done.returncode == 0, f"{command}:\n{done.stdout[-4000:]}{done.stderr[-4000:]}"
    return done.stdout


@pytest.fixture(scope="module")
def debian_packages(tmp_path_factory):
    """{package name: path of its .deb}, built by scripts/build-debian-packages."""
    for tool in ("dpkg-buildpackage", "dh", "help2man"):
        if shutil.which(tool) is None:
            pytest.fail(f"{tool} is missing (scripts/debian-packages.txt lists its package)")
    out = tmp_path_factory.mktemp("debian")
    started = time.monotonic()
    _run([str(ROOT / "scripts" / "build-debian-packages"), str(out)])
    print(f"dpkg-buildpackage: {time.monotonic() - started:.1f} s")
    debs = {path.name.split("_")[0]: path for path in out.glob("*.deb")}
    assert set(PACKAGES) <= set(debs), sorted(debs)
    return debs


@pytest.fixture(scope="module")
def fresh_system(debian_packages, tmp_path_factory):
    reason = fresh_chroot.missing()
    if reason:
        pytest.skip(reason)
    started = time.monotonic()
    system = fresh_chroot.FreshSystem(tmp_path_factory.mktemp("fresh") / "root").create()
    made = time.monotonic() - started
    debs = system.path("/root/debs")
    debs.mkdir(parents=True)
    for name in PACKAGES:
        shutil.copy(debian_packages[name], debs)
    installed = system.apt_install(*[f"/root/debs/{debian_packages[name].name}"
                                     for name in PACKAGES], *TOOLS)
    print(f"fresh system: base copied in {made:.1f} s, our packages and the tools installed "
          f"in {installed.seconds:.1f} s")
    yield system
    system.remove()


def test_lintian_reports_no_error(debian_packages):
    changes = next(debian_packages["letterdove"].parent.glob("*.changes"))
    done = subprocess.run(["lintian", "--info", "--display-info", str(changes)],
                          capture_output=True, text=True, timeout=600)
    tags = [line for line in done.stdout.splitlines() if re.match(r"^[EWIXP]: ", line)]
    summary = {kind: sum(line.startswith(kind + ":") for line in tags) for kind in "EWI"}
    print(f"lintian: {summary['E']} errors, {summary['W']} warnings, {summary['I']} notes")
    print("\n".join(tags))
    assert summary["E"] == 0 and done.returncode == 0, done.stdout + done.stderr


def _contents(deb):
    # "-rw-r--r-- root/root 1234 2027-01-03 01:00 ./usr/lib/x" (links: "... ./a -> b")
    return {line.split(" -> ")[0].split(None, 5)[5].lstrip(".")
            for line in _run(["dpkg-deb", "-c", str(deb)]).splitlines()}


def test_each_package_holds_its_part(debian_packages):
    multiarch = _run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).strip()
    lib = f"/usr/lib/{multiarch}"
    expected = {
        "libletterdove1": [f"{lib}/libletterdove.so.1"],
        "libletterdove-dev": ["/usr/include/letterdove/letterdove.h", f"{lib}/libletterdove.so",
                              f"{lib}/libletterdove.a", f"{lib}/pkgconfig/letterdove.pc",
                              f"{lib}/cmake/Letterdove/LetterdoveConfig.cmake"],
        "letterdove": ["/usr/bin/letterdove", "/usr/share/man/man1/letterdove.1.gz",
                       f"{lib}/letterdove/cgi-bin/upload_mail",
                       "/usr/share/letterdove/examples/wsgi/upload_mail.py",
                       "/usr/share/letterdove/examples/deploy/apache/letterdove.conf"],
        "python3-letterdove": ["/usr/lib/python3/dist-packages/letterdove/__init__.py"],
    }
    for package, paths in expected.items():
        contents = _contents(debian_packages[package])
        print(f"dpkg -c {package}:\n  " + "\n  ".join(sorted(p for p in contents
                                                           if not p.endswith("/"))))
        for path in paths:
            assert path in contents, (package, path)
    # The runtime package carries the symbols file (dpkg-shlibdeps of programs built against
    # it take their dependency from it), and SONAME and package name agree.
    symbols = _run(["dpkg-deb", "--info", str(debian_packages["libletterdove1"]), "symbols"])
    assert symbols.startswith("libletterdove.so.1 libletterdove1 #MINVER#"), symbols[:200]
    assert " ld_invoke@Base 1.2" in symbols
    depends = _run(["dpkg-deb", "--field", str(debian_packages["python3-letterdove"]),
                    "Depends"])
    assert "libletterdove1" in depends, depends


def test_the_command_line_tool_mails_from_the_fresh_system(fresh_system, mail_store):
    subject = f"from the package {uuid.uuid4().hex}"
    done = fresh_system.run(
        f"letterdove send --host 127.0.0.1 --port {mail_store.port} --timeout 10 "
        f"--from cron@example.test --to ops@example.test --subject '{subject}' "
        "--text 'Nightly report attached.' /usr/share/doc/letterdove/copyright")
    assert done.stdout.startswith("250"), done.stdout + done.stderr
    mail = mail_store.wait_for(lambda mail: mail.subject == subject)
    assert mail is not None and mail.rcpt_tos == ["ops@example.test"]
    attached = [part for part in mail.message.walk() if part.get_filename() == "copyright"]
    assert attached and attached[0].get_payload(decode=True) == \
        fresh_system.path("/usr/share/doc/letterdove/copyright").read_bytes()


def test_a_cpp_program_builds_against_the_dev_package_both_ways(fresh_system):
    shutil.copytree(CONSUMER, fresh_system.path("/root/consumer"))
    built = fresh_system.run(
        "cd /root/consumer && cmake -S . -B build -G Ninja > /dev/null && "
        "cmake --build build > /dev/null && build/consumer_shared && build/consumer_static && "
        "g++ -std=c++20 consumer.cpp -o by-pkg-config $(pkg-config --cflags --libs letterdove) && "
        "./by-pkg-config")
    assert built.stdout == EXPECTED_OUTPUT * 3, built.stdout + built.stderr


def _apache_recipe_from_the_packages(port, smtp_port, secret, multiarch):
    """The Apache recipe as the letterdove package installs it, with the package's paths in
    place of /usr/local and no virtual environment (python3-letterdove is the system's)."""
    installed = "/usr/share/letterdove/examples/deploy/apache/letterdove.conf"
    return installed, [
        ("    python-home=/usr/local/share/letterdove/env \\\n", ""),
        ("/usr/local/lib/letterdove/cgi-bin", f"/usr/lib/{multiarch}/letterdove/cgi-bin"),
        ("/usr/local/share/letterdove", "/usr/share/letterdove"),
        ("replace-with-the-output-of-openssl-rand-hex-32", secret),
        ("https://www.example.org", f"http://127.0.0.1:{port}"),
        ('SetEnv LETTERDOVE_SMTP_PORT "25"', f'SetEnv LETTERDOVE_SMTP_PORT "{smtp_port}"'),
    ]


def test_the_python_page_runs_under_the_apache_recipe(fresh_system, mail_store):
    multiarch = fresh_system.run("dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || "
                                 "gcc -print-multiarch").stdout.strip()
    port = free_port()
    installed, replacements = _apache_recipe_from_the_packages(
        port, mail_store.port, uuid.uuid4().hex * 2, multiarch)
    site = Path("/srv/site")
    fresh_system.path(site / "run").mkdir(parents=True)
    fresh_system.path(site / "letterdove.conf").write_text(
        recipe(fresh_system.path(installed), replacements, OPEN_FORM_SETTINGS))
    fresh_system.path(site / "httpd.conf").write_text(
        apache_main_config(site, site / "run", port, site / "letterdove.conf"))
    # The folders the pages write to, private to the web server's user (as the README says).
    fresh_system.run(f"install -d -m 0700 -o {WEB_USER} -g {WEB_USER} "
                     "/var/lib/letterdove/uploads /var/lib/letterdove/component")
    apache = subprocess.Popen(fresh_system.command(
        f"exec /usr/sbin/apache2 -f {site}/httpd.conf -DFOREGROUND"),
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        assert wait_for_port(port, 30, lambda: apache.poll() is None), \
            fresh_system.path(site / "error.log").read_text(errors="replace")
        url = f"http://127.0.0.1:{port}/letterdove-py/"
        content = random.Random(19).randbytes(1024 * 1024)
        upload = fresh_system.path("/root/report.bin")
        upload.write_bytes(content)
        subject = f"apache from the package {uuid.uuid4().hex}"
        status, page = curl(url + "upload_mail", "-F", f"csrf_token={form_token_of(url)}",
                            "-F", "to=office", "-F", "name=Ann Visitor",
                            "-F", "email=ann@visitor.example", "-F", f"subject={subject}",
                            "-F", "message=From the packaged page.", "-F", f"upload=@{upload}")
        assert status == 200, page + fresh_system.path(site / "error.log").read_text()
        mail = mail_store.wait_for(lambda mail: mail.subject == subject)
        assert mail is not None, page
        attached = [part for part in mail.message.walk() if part.get_filename()]
        assert [part.get_payload(decode=True) for part in attached] == [content]
    finally:
        try:
            os.killpg(apache.pid, signal.SIGTERM)
            apache.wait(timeout=15)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            os.killpg(apache.pid, signal.SIGKILL)
