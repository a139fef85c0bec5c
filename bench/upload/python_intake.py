"""The Python side of the intake benchmark: a CGI page in Python that takes the request from its
environment and standard input (letterdove.CgiContext) and saves the file, as upload_bench's
"save" mode does in C++. Usage: python_intake.py FOLDER [--through-python] ; prints one line of
JSON. With --through-python the body is read by Python's own reads (a stream without a
descriptor), as every Python context read it before descriptors were handed over."""
import json
import sys
import time

import letterdove


class ReadOnly:
    """Standard input with its read() only."""

    def __init__(self, stream):
        self.read = stream.read


def main():
    ld = letterdove.CreateObject("Zentrovale.Letterdove")
    stdin = ReadOnly(sys.stdin.buffer) if "--through-python" in sys.argv[2:] else None
    started = time.perf_counter()
    page = ld.OnStartPage(letterdove.CgiContext(stdin=stdin))
    intake = time.perf_counter() - started
    saving = time.perf_counter()
    attached = ld.AttachFile("upload", sys.argv[1])
    save = time.perf_counter() - saving
    print(json.dumps({"status": ld.UploadStatus if page == 0 else -1, "attach": attached,
                      "intake_s": round(intake, 4), "save_s": round(save, 4)}))
    ld.OnEndPage()
    return 0 if attached == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
