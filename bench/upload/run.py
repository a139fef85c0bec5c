#!/usr/bin/env python3
"""The upload benchmark: the component's CGI intake (OnStartPage, then AttachFile) beside busboy
writing the file part to disk and the floor of the intake's own design (`cat body > spool;
cat spool > saved`), interleaved round by round, on all cores and pinned to two with taskset;
the memory each takes; a 4 GiB body taken under a 512 MiB memory cap; bodies of many tiny parts.

Usage: bench/upload/run.py [--rounds N (7)] [--sizes MiB,MiB] [--folder DIR] [--skip-capped]
Needs the release build (build/release/bench/upload/upload_bench) and busboy from the lock file
(npm ci in bench/upload). Prints Markdown tables.
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
OURS = ROOT / "build" / "release" / "bench" / "upload" / "upload_bench"
BOUNDARY = "----LetterdoveBench7MA4YWxkTrZu0gWq3s9"
CONTENT_TYPE = "multipart/form-data; boundary=" + BOUNDARY


def write_body(path, size):
    """Three fields and one file of random bytes, `size` bytes in all."""
    head = b"".join(b"--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\nsome text for %s\r\n"
                    % (BOUNDARY.encode(), name, name) for name in (b"name", b"email", b"comment"))
    head += (b"--%s\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"big.bin\"\r\n"
             b"Content-Type: application/octet-stream\r\n\r\n" % BOUNDARY.encode())
    tail = b"\r\n--%s--\r\n" % BOUNDARY.encode()
    rng = random.Random(size)
    left = size - len(head) - len(tail)
    with open(path, "wb") as out:
        out.write(head)
        while left > 0:
            chunk = rng.randbytes(min(left, 1 << 24))
            out.write(chunk)
            left -= len(chunk)
        out.write(tail)
    return len(head), size - len(head) - len(tail)


def run(command, stdin_path=None, env=None, cpus=None, shell=False):
    """Wall seconds, peak RSS in KiB and stdout of one command. The peak comes from GNU time,
    which forks the command itself: a child forked from this (large) Python process would
    report Python's own size as its peak."""
    if shell:
        command = ["sh", "-c", command]
    peak_file = Path(os.environ.get("TMPDIR", "/tmp")) / f"upload-bench-peak-{os.getpid()}"
    command = ["/usr/bin/time", "-f", "%M", "-o", str(peak_file)] + command
    if cpus:
        command = ["taskset", "-c", cpus] + command
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    # Every run starts without dirty pages left by the one before, which the kernel would
    # otherwise write back, and throttle writers for, in the middle of it.
    os.sync()
    started = time.perf_counter()
    done = subprocess.run(command, stdin=stdin, stdout=subprocess.PIPE, env=env)
    seconds = time.perf_counter() - started
    if stdin_path:
        stdin.close()
    if done.returncode != 0:
        raise RuntimeError(f"{command} failed: {done.stdout!r}")
    peak = int(peak_file.read_text().split()[-1])
    peak_file.unlink()
    return seconds, peak, done.stdout.decode()


def cgi_env(size, **extra):
    env = dict(os.environ, REQUEST_METHOD="POST", CONTENT_TYPE=CONTENT_TYPE,
               CONTENT_LENGTH=str(size), **extra)
    return env


def clean(folder):
    for entry in folder.iterdir():
        entry.unlink()


def throughput(work, sizes, rounds):
    rows = []
    for mib in sizes:
        body = work / f"body-{mib}.bin"
        size = mib << 20
        file_start, file_size = write_body(body, size)
        saved = work / "saved"
        saved.mkdir(exist_ok=True)
        env = cgi_env(size, LETTERDOVE_DIR=str(work / "component"))
        (work / "component").mkdir(exist_ok=True)
        subprocess.run(["cat", str(body)], stdout=subprocess.DEVNULL, check=True)  # page cache
        for cpus in (None, "0,1"):
            times = {name: [] for name in ("floor", "ours (stdin a file)", "pipe floor",
                                           "ours (stdin a pipe)", "busboy")}
            memory = {name: 0 for name in times}
            anon = 0
            spool = work / "component" / "spool"

            def measure(name, command, stdin=None, environment=None, shell=False):
                t, rss, out = run(command, stdin, environment, cpus, shell)
                times[name].append(t)
                memory[name] = max(memory[name], rss)
                if spool.exists():
                    spool.unlink()
                if name != "floor" and name != "pipe floor":
                    assert (saved / "big.bin").stat().st_size == file_size, name
                clean(saved)
                return json.loads(out) if out.strip() and name.startswith("ours") else None

            for _ in range(rounds):
                # floor: the spool written from the body, the saved copy written from the spool
                measure("floor", f"cat '{body}' > '{spool}'; cat '{spool}' > '{saved}/copy'",
                        shell=True)
                result = measure("ours (stdin a file)", [str(OURS), "save", str(saved)], body, env)
                assert result["status"] == 0 and result["attach"] == 0, result
                anon = max(anon, result["anon_after_kib"])
                # the same with the body arriving through a pipe, as a web server hands it on
                measure("pipe floor",
                        f"cat '{body}' | cat > '{spool}'; cat '{spool}' > '{saved}/copy'",
                        shell=True)
                result = measure("ours (stdin a pipe)", f"cat '{body}' | '{OURS}' save '{saved}'",
                                 None, env, shell=True)
                assert result["attach"] == 0, result
                measure("busboy", ["node", str(HERE / "busboy_save.js"), CONTENT_TYPE, str(saved)],
                        body)
            floor = statistics.median(times["floor"])
            pipe_floor = statistics.median(times["pipe floor"])
            for name, values in times.items():
                median = statistics.median(values)
                against = pipe_floor if "pipe" in name else floor
                rows.append((f"{mib} MiB", "15 cores" if cpus is None else "2 cores (taskset 0,1)",
                             name, median, median / against, memory[name] / 1024, min(values)))
            rows.append((f"{mib} MiB", "15 cores" if cpus is None else "2 cores (taskset 0,1)",
                         "ours: anonymous memory", None, None, anon / 1024, None))
        # The bound on anonymous memory, enforced: the intake and save under RLIMIT_DATA 32 MiB.
        limited = subprocess.run(["prlimit", f"--data={32 << 20}", str(OURS), "save", str(saved)],
                                 stdin=open(body, "rb"), env=env, capture_output=True)
        rows.append((f"{mib} MiB", "15 cores", "ours under RLIMIT_DATA 32 MiB",
                     None, None, "ok" if limited.returncode == 0 else "FAILED", None))
        clean(saved)
        body.unlink()
    print("| body | cores | run | median s | x its floor | fastest s | peak RSS MiB (ours: the "
          "mapped spool's page cache included) |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    for size, cores, name, median, ratio, mem, fastest in rows:
        cells = [size, cores, name, "" if median is None else f"{median:.3f}",
                 "" if ratio is None else f"{ratio:.2f}",
                 "" if fastest is None else f"{fastest:.3f}",
                 mem if isinstance(mem, str) else f"{mem:.1f}"]
        print("| " + " | ".join(cells) + " |")
    sys.stdout.flush()


def own_memory_cgroup():
    """A fresh memory cgroup under this process's own (v2 memory.max, else v1), or None."""
    v2 = Path("/sys/fs/cgroup/cgroup.controllers")
    if v2.exists() and "memory" in v2.read_text().split():
        relative = Path("/proc/self/cgroup").read_text().splitlines()[0].split(":", 2)[2]
        base, limit_file, peak_file = Path("/sys/fs/cgroup") / relative.lstrip("/"), \
            "memory.max", "memory.peak"
    else:
        lines = [l for l in Path("/proc/self/cgroup").read_text().splitlines()
                 if l.split(":")[1] == "memory"]
        if not lines:
            return None
        base = Path("/sys/fs/cgroup/memory") / lines[0].split(":", 2)[2].lstrip("/")
        limit_file, peak_file = "memory.limit_in_bytes", "memory.max_usage_in_bytes"
    group = base / f"letterdove-bench-{os.getpid()}"
    try:
        group.mkdir()
    except OSError:
        return None
    return group, limit_file, peak_file


def capped(work):
    cgroup = own_memory_cgroup()
    if cgroup is None:
        print("\ncapped run: no memory cgroup can be made here; not run")
        return
    group, limit_file, peak_file = cgroup
    body = work / "body-4096.bin"
    size = 4 << 30
    file_start, file_size = write_body(body, size)
    saved = work / "saved"
    saved.mkdir(exist_ok=True)
    (work / "component").mkdir(exist_ok=True)
    try:
        (group / limit_file).write_text(str(512 << 20))
        env = cgi_env(size, LETTERDOVE_DIR=str(work / "component"))
        command = f"echo $$ > '{group}/cgroup.procs' && exec '{OURS}' save '{saved}'"
        t, rss, out = run(["sh", "-c", command], body, env)
        result = json.loads(out)
        peak = int((group / peak_file).read_text())
        failcnt = (group / "memory.failcnt").read_text().strip() \
            if (group / "memory.failcnt").exists() else "n/a"
        same = subprocess.run(["cmp", "-i", f"{file_start}:0", "-n", str(file_size), str(body),
                               str(saved / "big.bin")]).returncode == 0
        print(f"\ncapped run ({'cgroup v1' if 'limit_in_bytes' in limit_file else 'cgroup v2'} "
              f"{limit_file} = 512 MiB): 4 GiB body, UploadStatus {result['status']}, "
              f"AttachFile {result['attach']}, {t:.2f} s, cgroup peak {peak / 2**20:.0f} MiB "
              f"(page cache included), failcnt {failcnt}, anonymous memory "
              f"{result['anon_after_kib'] / 1024:.1f} MiB, saved file "
              f"{'byte-identical' if same else 'DIFFERENT'}")
    finally:
        clean(saved)
        body.unlink()
        group.rmdir()


def tiny_parts(work):
    rows = []
    for count, limit in ((100000, "0"), (250000, None), (500000, None), (1000000, None),
                         (1000000, "0")):
        body = work / f"parts-{count}.bin"
        with open(body, "wb") as out:
            for i in range(count):
                out.write(b"--b\r\nContent-Disposition: form-data; name=\"p%d\"\r\n\r\nv%d\r\n"
                          % (i, i))
            out.write(b"--b--\r\n")
        size = body.stat().st_size
        extra = {"BENCH_MAX_PARTS": limit} if limit is not None else {}
        env = dict(cgi_env(size, LETTERDOVE_DIR=str(work / "component"), **extra),
                   CONTENT_TYPE="multipart/form-data; boundary=b")
        reads = count if limit == "0" else 0
        _, _, out = run([str(OURS), "fields", str(reads)], body, env)
        result = json.loads(out)
        kept = count if result["status"] == 0 else 10000
        per_part = (result["anon_taken_kib"] - result["anon_before_kib"]) * 1024 / kept
        rows.append((count, "none" if limit == "0" else "10000 (default)", result["status"],
                     result["intake_s"], per_part,
                     f"{result['read_all_s']:.3f} s ({result['found']} found)" if reads else ""))
        body.unlink()
    print("\n| parts | MaxParts | UploadStatus | intake s | bytes of memory per part kept | "
          "every field read by name |")
    print("| --- | --- | --- | --- | --- | --- |")
    for count, limit, status, intake, per_part, read in rows:
        print(f"| {count} | {limit} | {status} | {intake:.3f} | {per_part:.1f} | {read} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--sizes", default="256,1024")
    parser.add_argument("--folder", default=str(ROOT / "build" / "bench-upload"))
    parser.add_argument("--skip-capped", action="store_true")
    args = parser.parse_args()
    if not OURS.exists():
        sys.exit(f"build the release build first: {OURS} is missing")
    if not (HERE / "node_modules" / "busboy").exists():
        sys.exit("install busboy first: (cd bench/upload && npm ci)")
    work = Path(args.folder)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    try:
        throughput(work, [int(s) for s in args.sizes.split(",")], args.rounds)
        tiny_parts(work)
        if not args.skip_capped:
            capped(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
