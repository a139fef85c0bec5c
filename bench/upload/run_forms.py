#!/usr/bin/env python3
"""The benchmarks of Python intake and plain forms, interleaved round by round:

1. A 256 MiB upload body taken by a Python CGI page (letterdove.CgiContext, then AttachFile)
   beside the same in C++ (upload_bench save), standard input a file and a pipe, against the
   floor of the intake's design (`cat body > spool; cat spool > saved`) and an empty Python
   start (the interpreter and `import letterdove`).
2. An application/x-www-form-urlencoded body of 10 MB in 100,000 pairs (escapes and "+" in every
   value), parsed and every field read by name: ours (upload_bench form), busboy and
   python-multipart, against the floor `cat body > /dev/null`.

Usage: bench/upload/run_forms.py [--rounds N (7)] [--folder DIR]
Needs the release build (build/release: upload_bench and libletterdove.so) and busboy from the
lock file (npm ci in bench/upload). Prints Markdown tables.
"""
import argparse
import json
import os
import shutil
import statistics
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import run as bench  # noqa: E402  (the upload benchmark's helpers)

ROOT = HERE.parents[1]
PYTHON = "/usr/bin/python3"
LIBRARY = ROOT / "build" / "release" / "libletterdove.so"
PAIRS = 100000
FORM_BYTES = 10 * 1000 * 1000


def python_env(base):
    return dict(base, PYTHONPATH=str(ROOT / "python"), LETTERDOVE_LIBRARY=str(LIBRARY))


def table(title, header, rows):
    print(f"\n{title}\n")
    print("| " + " | ".join(header) + " |")
    print("| " + " | ".join("---" for _ in header) + " |")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    sys.stdout.flush()


def interleaved(runs, rounds, check):
    """Runs each of `runs` ({name: {command, stdin, env, shell}}) once a round, in turn; answers
    the wall seconds of each and the seconds it measured inside itself, which `check(name,
    result)` takes from the JSON line a run prints (runs that print none have none)."""
    wall = {name: [] for name in runs}
    inside = {name: [] for name in runs}
    for _ in range(rounds):
        for name, how in runs.items():
            seconds, _, out = bench.run(how["command"], how.get("stdin"), how.get("env"),
                                        shell=how.get("shell", False))
            wall[name].append(seconds)
            inside[name].append(check(name, json.loads(out) if out.strip().startswith("{")
                                      else None))
    return ({name: statistics.median(times) for name, times in wall.items()},
            {name: statistics.median(times) if None not in times else None
             for name, times in inside.items()})


def python_intake(work, rounds):
    mib = 256
    size = mib << 20
    body = work / "body.bin"
    _, file_size = bench.write_body(body, size)
    saved = work / "saved"
    saved.mkdir()
    component = work / "component"
    component.mkdir(exist_ok=True)
    spool = component / "spool"
    env = bench.cgi_env(size, LETTERDOVE_DIR=str(component))
    runs = {
        "floor (cat > spool; cat spool > saved)":
            dict(command=f"cat '{body}' > '{spool}'; cat '{spool}' > '{saved}/copy'", shell=True),
        "C++, stdin a file": dict(command=[str(bench.OURS), "save", str(saved)], stdin=body,
                                  env=env),
        "Python, stdin a file": dict(command=[PYTHON, str(HERE / "python_intake.py"), str(saved)],
                                     stdin=body, env=python_env(env)),
        "Python, stdin a file, read through Python (no descriptor)":
            dict(command=[PYTHON, str(HERE / "python_intake.py"), str(saved), "--through-python"],
                 stdin=body, env=python_env(env)),
        "C++, stdin a pipe": dict(command=f"cat '{body}' | '{bench.OURS}' save '{saved}'",
                                  shell=True, env=env),
        "Python, stdin a pipe":
            dict(command=f"cat '{body}' | {PYTHON} '{HERE / 'python_intake.py'}' '{saved}'",
                 shell=True, env=python_env(env)),
        "empty Python start (import letterdove)":
            dict(command=[PYTHON, "-c", "import letterdove"], env=python_env(env)),
    }
    bench.run(f"cat '{body}' > /dev/null", shell=True)  # into the page cache

    def check(name, result):
        if spool.exists():
            spool.unlink()
        if result is not None:
            assert result["status"] == 0 and result["attach"] == 0, (name, result)
            assert (saved / "big.bin").stat().st_size == file_size, name
        bench.clean(saved)
        return result["intake_s"] + result["save_s"] if result is not None else None

    wall, inside = interleaved(runs, rounds, check)
    rows = []
    for name in runs:
        w, i = wall[name], inside[name]
        twin = name.replace("Python", "C++").split(", read through")[0]
        ratio_wall = w / wall[twin] if "Python," in name else None
        ratio_inside = i / inside[twin] if "Python," in name else None
        rows.append([name, f"{w:.3f}", f"{i:.3f}" if i is not None else "",
                     f"{ratio_wall:.2f}" if ratio_wall else "",
                     f"{ratio_inside:.2f}" if ratio_inside else ""])
    table(f"{mib} MiB upload body, OnStartPage + AttachFile, medians of {rounds} interleaved rounds",
          ["run", "wall s", "intake + save in the process s", "x C++ (wall)",
           "x C++ (in the process)"], rows)
    body.unlink()


def write_form(path):
    """100,000 pairs p0=... in FORM_BYTES bytes; every value holds escapes and "+"."""
    per_pair = FORM_BYTES // PAIRS
    with open(path, "wb") as out:
        for i in range(PAIRS):
            head = b"p%d=v%d+caf%%C3%%A9+a%%26b%%3Dc+" % (i, i)
            pad = per_pair - len(head) - (1 if i + 1 < PAIRS else 0)
            out.write(head + b"x" * max(pad, 0) + (b"&" if i + 1 < PAIRS else b""))
    return path.stat().st_size


def plain_form(work, rounds):
    body = work / "form.txt"
    size = write_form(body)
    component = work / "component"
    component.mkdir(exist_ok=True)
    env = dict(bench.cgi_env(size, LETTERDOVE_DIR=str(component)),
               CONTENT_TYPE="application/x-www-form-urlencoded", BENCH_MAX_PARTS="0")
    runs = {
        "floor (cat body > /dev/null)": dict(command=f"cat '{body}' > /dev/null", shell=True),
        "ours (C++ CGI, upload_bench form)": dict(command=[str(bench.OURS), "form", str(PAIRS)],
                                                  stdin=body, env=env),
        "busboy 1.6.0 (node)": dict(command=["node", str(HERE / "busboy_form.js"), str(PAIRS)],
                                    stdin=body),
        "python-multipart 0.0.5": dict(command=[PYTHON, str(HERE / "python_multipart_form.py"),
                                                str(PAIRS)], stdin=body),
    }
    value_bytes = {}

    def check(name, result):
        if result is None:
            return None
        value_bytes[name] = result["value_bytes"]
        return result.get("parse_s", result.get("intake_s", 0) + result.get("read_all_s", 0))

    wall, inside = interleaved(runs, rounds, check)
    assert len(set(value_bytes.values())) == 1, value_bytes
    ours = wall["ours (C++ CGI, upload_bench form)"]
    rows = []
    for name in runs:
        w, i = wall[name], inside[name]
        rows.append([name, f"{w:.4f}", f"{i:.4f}" if i is not None else "", f"{w / ours:.2f}"])
    table(f"urlencoded body of {size} bytes in {PAIRS} pairs, parsed and every field read "
          f"(values {next(iter(value_bytes.values()))} bytes decoded), medians of {rounds} "
          f"interleaved rounds", ["run", "wall s", "parse + reads in the process s", "x ours (wall)"],
          rows)
    body.unlink()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--folder", default=str(ROOT / "build" / "bench-forms"))
    args = parser.parse_args()
    if not bench.OURS.exists() or not LIBRARY.exists():
        sys.exit("build the release build first (build/release)")
    if not (HERE / "node_modules" / "busboy").exists():
        sys.exit("install busboy first: (cd bench/upload && npm ci)")
    work = Path(args.folder)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    try:
        plain_form(work, args.rounds)
        python_intake(work, args.rounds)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
