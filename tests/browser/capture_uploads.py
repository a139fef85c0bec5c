"""Re-makes the real-client captures under tests/fixtures/upload/clients/.

        /usr/bin/python3 tests/browser/capture_uploads.py     (needs curl, chromium, node, npm ci)

Each capture is a form submitted by a real client to capture_server.py. The table below holds,
for every capture, the files it uploads (written into the capture's files/ folder first, then
uploaded from there, so the originals are kept beside the body) and what the component must
answer for every field. See tests/fixtures/upload/clients/README.md for the format.
"""

import json
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile

import capture_server

HERE = pathlib.Path(__file__).resolve().parent
FIXTURES = HERE.parent / "fixtures" / "upload" / "clients"

# Leading empty lines, a bare LF, a CR LF at the end and bytes that are not text: a parser that
# skips the leading line ends, or trims the trailing one, saves a different file.
RESUME = (b"\r\n\r\nR\xc3\xa9sum\xc3\xa9, second edition\r\n"
          b"line with a bare LF\nend\x00\x01\xfe\xff\r\n--not-the-boundary\r\n")
CURL_DATA = b"\r\nfirst line of a curl upload\r\n\x00\xff binary \r\r\n"
BIG = random.Random(6).randbytes(1536 * 1024)


def plain(value):
    return {"GetValue": value, "GetFileName": "", "GetFileSize": -1, "AttachFile": 4,
            "saved_file": None}


def uploaded(file_name, content):
    # A zero-byte upload has nothing to save: AttachFile answers 2 and writes no file.
    return {"GetValue": "", "GetFileName": file_name, "GetFileSize": len(content),
            "AttachFile": 0 if content else 2,
            "saved_file": f"files/{file_name}" if content else None}


# name -> client, files {file name: bytes}, how to submit, expected answers per field.
CAPTURES = {
    "curl_form": {
        "client": "curl",
        "files": {"data.bin": CURL_DATA},
        "curl": ["-F", "title=hello from curl", "-F", "upload=@data.bin"],
        "fields": {"title": plain("hello from curl"), "upload": uploaded("data.bin", CURL_DATA)},
    },
    "curl_large": {
        "client": "curl",
        "files": {"big.bin": BIG},
        "curl": ["-F", "title=large upload", "-F", "upload=@big.bin"],
        "fields": {"title": plain("large upload"), "upload": uploaded("big.bin", BIG)},
    },
    "chromium_form": {
        "client": "chromium",
        "files": {"r\u00e9sum\u00e9 2.txt": RESUME, "empty.txt": b""},
        "fill": {"title": "Gr\u00fc\u00dfe & <b>bold</b>", "notes": "first line\nsecond line\n"},
        "upload": {"document": "r\u00e9sum\u00e9 2.txt", "zero": "empty.txt"},
        "fields": {
            "title": plain("Gr\u00fc\u00dfe & <b>bold</b>"),
            # Browsers send a text area's line ends as CR LF; the value keeps the final one.
            "notes": plain("first line\r\nsecond line\r\n"),
            "document": uploaded("r\u00e9sum\u00e9 2.txt", RESUME),
            "zero": uploaded("empty.txt", b""),
            # A file input with no file chosen has no file name: it counts as a plain field.
            "nothing": plain(""),
        },
    },
    "chromium_tricky_names": {
        "client": "chromium",
        "files": {"report;v2.pdf": b"%PDF-1.4\r\n% not really a PDF\r\n"},
        "fill": {"filename": "a text field named filename"},
        "upload": {"report": "report;v2.pdf"},
        "fields": {
            "filename": plain("a text field named filename"),
            "report": uploaded("report;v2.pdf", b"%PDF-1.4\r\n% not really a PDF\r\n"),
        },
    },
}


def client_version(client):
    command = ["curl", "--version"] if client == "curl" else [shutil.which("chromium"), "--version"]
    run = subprocess.run(command, capture_output=True, text=True, check=True)
    return run.stdout.splitlines()[0]


def write_originals(name, capture):
    folder = FIXTURES / name
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "files").mkdir(parents=True)
    for file_name, content in capture["files"].items():
        (folder / "files" / file_name).write_bytes(content)
    return folder


def check_body(name, capture):
    """The body must hold each non-empty original whole, between a blank line and a delimiter."""
    body = (FIXTURES / name / "body.bin").read_bytes()
    for file_name, content in capture["files"].items():
        if content and b"\r\n\r\n" + content + b"\r\n--" not in body:
            sys.exit(f"{name}: {file_name} is not in the captured body as it was sent")


def write_expected(name, capture):
    expected = {"client": client_version(capture["client"]), "fields": capture["fields"]}
    text = json.dumps(expected, indent=2, ensure_ascii=False) + "\n"
    (FIXTURES / name / "expected.json").write_text(text, encoding="utf-8")


def main():
    server = capture_server.start(FIXTURES)
    base = f"http://127.0.0.1:{server.server_port}"
    plan = []
    try:
        for name, capture in CAPTURES.items():
            folder = write_originals(name, capture)
            if capture["client"] == "curl":
                subprocess.run(["curl", "-sS", "-o", "/dev/null", *capture["curl"],
                                f"{base}/save/{name}"], cwd=folder / "files", check=True)
            else:
                files = {field: str(folder / "files" / file_name)
                         for field, file_name in capture["upload"].items()}
                plan.append({"capture": name, "fill": capture["fill"], "files": files})
        with tempfile.NamedTemporaryFile("w", suffix=".json") as plan_file:
            json.dump(plan, plan_file)
            plan_file.flush()
            subprocess.run(["node", str(HERE / "capture_chromium.js"), base, plan_file.name],
                           check=True)
    finally:
        server.shutdown()
    for name, capture in CAPTURES.items():
        check_body(name, capture)
        write_expected(name, capture)
        print(f"captured {name}")


if __name__ == "__main__":
    main()
