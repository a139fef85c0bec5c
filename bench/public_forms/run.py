#!/usr/bin/env python3
"""The public-forms benchmark: what the type policy adds per file (libmagic and the policy, on
real files made by Debian's tools); and one 64 MiB scan
by a private clamd through the component's zINSTREAM beside `clamdscan --stream` of the same
file and the floor `cat FILE > /dev/null`, interleaved round by round, medians.

Usage: bench/public_forms/run.py [--rounds N (7)] [--policy-rounds N (200)] [--mib N (64)]
Needs the release build (build/release/bench/public_forms/public_forms_bench), clamav-daemon,
clamdscan, ghostscript and ImageMagick. Prints Markdown tables.
"""
import argparse
import json
import random
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
OURS = ROOT / "build" / "release" / "bench" / "public_forms" / "public_forms_bench"
sys.path.insert(0, str(ROOT / "tests"))

from support.clamd_instance import ClamdInstance  # noqa: E402
from support.real_files import make_real_files  # noqa: E402


def timed(command):
    started = time.monotonic()
    done = subprocess.run(command, capture_output=True)
    elapsed = time.monotonic() - started
    if done.returncode not in (0, 1):  # clamdscan answers 1 for FOUND
        raise RuntimeError(f"{command}: {done.stdout!r} {done.stderr!r}")
    return elapsed, done.stdout


def policy(folder, rounds):
    files = make_real_files(folder / "files")
    # A large text too: libmagic reads the first 256 KiB of it for its character set.
    rng = random.Random(5)
    large = folder / "files" / "large.csv"
    large.write_text("".join(f"{rng.randint(0, 10**6)};name{rng.randint(0, 999)};Köln\n"
                             for _ in range(250000)), encoding="latin-1")
    files["large"] = large
    paths = [str(path) for label, path in files.items() if path.stat().st_size > 0]
    _, out = timed([str(OURS), "policy", str(rounds), *paths])
    report = json.loads(out)
    print(f"\n### Type policy (libmagic + policy), {rounds} rounds per file\n")
    print(f"Loading the magic database once per process: {report['load_ms']:.1f} ms\n")
    print("| file | bytes | libmagic | allowed as its extension | median | max |")
    print("| --- | --- | --- | --- | --- | --- |")
    for row in report["files"]:
        print(f"| {Path(row['file']).name} | {row['bytes']} | {row['type']} | "
              f"{'yes' if row['allowed'] else 'no'} | {row['median_us'] / 1000:.3f} ms | "
              f"{row['max_us'] / 1000:.3f} ms |")


def scan(folder, rounds, mib):
    data = folder / "clean.bin"
    rng = random.Random(64)
    with open(data, "wb") as out:
        for _ in range(mib):
            out.write(rng.randbytes(1 << 20))
    clamd = ClamdInstance().start()
    try:
        config = clamd.dir / "clamd.conf"
        commands = {
            "component (zINSTREAM, Unix socket)": [str(OURS), "scan", clamd.unix_address,
                                                   str(data)],
            "component (zINSTREAM, TCP)": [str(OURS), "scan", clamd.tcp_address, str(data)],
            "clamdscan --stream": ["clamdscan", "--no-summary", "--stream",
                                   f"--config-file={config}", str(data)],
            "floor: cat FILE > /dev/null": ["sh", "-c", f"cat {data} > /dev/null"],
        }
        times = {name: [] for name in commands}
        for name, command in commands.items():  # one warm-up each
            timed(command)
        for _ in range(rounds):
            for name, command in commands.items():
                times[name].append(timed(command)[0])
    finally:
        clamd.remove()
    reference = statistics.median(times["clamdscan --stream"])
    print(f"\n### One {mib} MiB clean file scanned by a private clamd, {rounds} rounds, "
          "interleaved\n")
    print("| scan | median | min | max | against clamdscan |")
    print("| --- | --- | --- | --- | --- |")
    for name, values in times.items():
        median = statistics.median(values)
        print(f"| {name} | {median:.3f} s | {min(values):.3f} s | {max(values):.3f} s | "
              f"{median / reference:.2f}x |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--policy-rounds", type=int, default=200)
    parser.add_argument("--mib", type=int, default=64)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="ld-public-forms-bench-") as folder:
        policy(Path(folder), options.policy_rounds)
        scan(Path(folder), options.rounds, options.mib)


if __name__ == "__main__":
    main()
