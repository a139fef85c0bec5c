"""The wheel: `pip wheel ./python` builds the C++ library with CMake and carries it inside a
platform-tagged wheel. Installed into a new virtual environment of a fresh Debian system that
has no libletterdove at all, `import letterdove` takes the copy inside the package, and a mail
is sent and an upload taken with it."""

import shutil
import subprocess
import time
import uuid
import zipfile
from pathlib import Path

import pytest

from support import fresh_chroot

ROOT = Path(__file__).resolve().parents[2]

# Run inside the fresh system: an upload taken from an in-memory request and saved, then
# mailed to the store on the host's 127.0.0.1.
PROGRAM = r'''
import os, sys, letterdove
port, subject = int(sys.argv[1]), sys.argv[2]
ld = letterdove.CreateObject("Zentrovale.Letterdove")
body = (b"--b\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nfrom the wheel\r\n"
        b"--b\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"data.bin\"\r\n"
        b"Content-Type: application/octet-stream\r\n\r\n" + bytes(range(256)) * 64 +
        b"\r\n--b--\r\n")
ctx = letterdove.RequestContext({"REQUEST_METHOD": "POST",
                                 "CONTENT_TYPE": "multipart/form-data; boundary=b"}, body)
os.makedirs("/root/in", exist_ok=True)
print("loaded", letterdove._library.library_path)
print("started", ld.OnStartPage(ctx), "note", ld.GetValue("note"),
      "attach", ld.AttachFile("upload", "/root/in"))
ld.TimeOutSpan = 10
ld.Port = port
print("sent", ld.SendMail("127.0.0.1", "ops@example.test", "", "wheel@example.test", "",
                          subject, "Sent from a wheel.", "", ""))
ld.OnEndPage()
'''


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    out = tmp_path_factory.mktemp("wheel")
    started = time.monotonic()
    done = subprocess.run(["/usr/bin/python3", "-m", "pip", "wheel", "--no-build-isolation",
                           "--no-index", "--no-deps", "-w", str(out), str(ROOT / "python")],
                          capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stdout[-4000:] + done.stderr[-4000:]
    wheels = list(out.glob("letterdove-*.whl"))
    assert len(wheels) == 1, done.stdout
    print(f"pip wheel: {wheels[0].name} in {time.monotonic() - started:.1f} s")
    return wheels[0]


def test_the_wheel_carries_the_library_and_is_tagged_for_this_platform(wheel):
    names = zipfile.ZipFile(wheel).namelist()
    print("wheel contents:\n  " + "\n  ".join(names))
    assert "letterdove/libletterdove.so.1" in names
    assert "letterdove/__init__.py" in names
    python, abi, platform = wheel.stem.split("-")[2:5]
    assert (python, abi) == ("py3", "none") and platform.startswith("linux_"), wheel.name
    wheel_info = zipfile.ZipFile(wheel).read("letterdove-1.2.dist-info/WHEEL").decode()
    assert "Root-Is-Purelib: false" in wheel_info, wheel_info


def test_a_fresh_venv_without_the_system_library_sends_and_takes_an_upload(
        wheel, mail_store, tmp_path_factory):
    reason = fresh_chroot.missing()
    if reason:
        pytest.skip(reason)
    system = fresh_chroot.FreshSystem(tmp_path_factory.mktemp("fresh") / "root").create()
    try:
        system.apt_install("python3-venv")
        shutil.copy(wheel, system.path("/root"))
        system.path("/root/program.py").write_text(PROGRAM)
        subject = f"from the wheel {uuid.uuid4().hex}"
        done = system.run(
            "test ! -e /usr/lib/*/libletterdove.so.1 && python3 -m venv /root/env && "
            f"/root/env/bin/pip install --quiet --no-index /root/{wheel.name} && "
            f"cd /root && /root/env/bin/python program.py {mail_store.port} '{subject}'")
        print(done.stdout)
        lines = dict(line.split(" ", 1) for line in done.stdout.splitlines())
        assert lines["loaded"].endswith("site-packages/letterdove/libletterdove.so.1"), \
            done.stdout
        assert lines["started"] == "0 note from the wheel attach 0", done.stdout
        assert lines["sent"] == "0", done.stdout + done.stderr
        mail = mail_store.wait_for(lambda mail: mail.subject == subject)
        assert mail is not None
        attached = [part for part in mail.message.walk() if part.get_filename() == "data.bin"]
        assert attached and attached[0].get_payload(decode=True) == bytes(range(256)) * 64
        assert system.path("/root/in/data.bin").read_bytes() == bytes(range(256)) * 64
    finally:
        system.remove()
