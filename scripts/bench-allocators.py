#!/usr/bin/env python3
"""Times kz-exporter jobs under several heap allocators and prints one table.

Usage: scripts/bench-allocators.py BUILD MODEL.jcd [--runs N] [--allocators a,b,...]
                                   [--jobs evaluated,stl] [-- extra exporter arguments]

Each run is a whole `kz-exporter --batch` process timed by GNU time; the allocators take turns
run by run (a, b, c, a, b, c, ...) so that a change in machine load falls on all of them, and
the table gives the median (min–max) of wall, CPU and peak RSS. Every run's output files are
hashed: a job whose bytes differ between allocators is reported and the script fails.
  glibc      the C library's allocator as configured by default
  mmap32m    glibc with a fixed mmap threshold of 32 MiB (GLIBC_TUNABLES): blocks at least that
             large are mapped on their own and go back to the system when freed
  trim       glibc with a 4 MiB trim threshold
  arena4     glibc with at most 4 arenas
  jemalloc   Debian's libjemalloc2 through LD_PRELOAD
  mimalloc   Debian's libmimalloc2.0 through LD_PRELOAD
Jobs: evaluated (STL, evaluated meshes), stl (STL, native meshes).
"""
import argparse
import hashlib
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile

LIBDIR = pathlib.Path("/usr/lib/x86_64-linux-gnu")
ALLOCATORS = {
    "glibc": {},
    "mmap32m": {"GLIBC_TUNABLES": "glibc.malloc.mmap_threshold=33554432"},
    "trim": {"GLIBC_TUNABLES": "glibc.malloc.trim_threshold=4194304"},
    "arena4": {"GLIBC_TUNABLES": "glibc.malloc.arena_max=4"},
    "jemalloc": {"LD_PRELOAD": str(LIBDIR / "libjemalloc.so.2")},
    "mimalloc": {"LD_PRELOAD": str(LIBDIR / "libmimalloc.so.2")},
}
JOBS = {
    "evaluated": ["--formats", "stl", "--stl-mesh-mode", "evaluated"],
    "stl": ["--formats", "stl"],
}


def timed_export(exporter, model, job_args, extra, env_add):
    """One export under GNU time; returns (wall s, cpu s, peak RSS MiB, digest of the outputs)."""
    env = dict(os.environ)
    env.update(env_add)
    with tempfile.TemporaryDirectory(prefix="bench-alloc.") as out, \
            tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        subprocess.run(["/usr/bin/time", "-v", "-o", report.name, exporter, "--batch", "--out",
                        out, *job_args, *extra, str(model)], check=True, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = pathlib.Path(report.name).read_text()
        digest = hashlib.md5()
        for path in sorted(pathlib.Path(out).rglob("*")):
            if path.is_file() and path.suffix.lower() == ".stl":
                digest.update(path.read_bytes())
    def field(name):
        return re.search(rf"{re.escape(name)}: (.*)", text).group(1).strip()
    wall = 0.0
    for part in field("Elapsed (wall clock) time (h:mm:ss or m:ss)").split(":"):
        wall = wall * 60 + float(part)
    cpu = float(field("User time (seconds)")) + float(field("System time (seconds)"))
    rss = int(field("Maximum resident set size (kbytes)")) / 1024
    return wall, cpu, rss, digest.hexdigest()


def summary(values, digits=2):
    return (f"{statistics.median(values):.{digits}f} "
            f"({min(values):.{digits}f}–{max(values):.{digits}f})")


def main():
    argv = sys.argv[1:]
    extra = []
    if "--" in argv:
        extra = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    parser = argparse.ArgumentParser()
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("model", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--allocators", default="glibc,mmap32m,jemalloc,mimalloc")
    parser.add_argument("--jobs", default="evaluated")
    args = parser.parse_args(argv)
    allocators = args.allocators.split(",")
    jobs = args.jobs.split(",")
    for name in allocators:
        if name not in ALLOCATORS:
            sys.exit(f"unknown allocator {name}")
        preload = ALLOCATORS[name].get("LD_PRELOAD")
        if preload and not pathlib.Path(preload).exists():
            sys.exit(f"{name}: {preload} is not installed")
    for job in jobs:
        if job not in JOBS:
            sys.exit(f"unknown job {job}")
    exporter = str(args.build / "bin" / "kz-exporter")

    results = {(job, name): [] for job in jobs for name in allocators}
    for _ in range(args.runs):
        for job in jobs:
            for name in allocators:
                results[(job, name)].append(
                    timed_export(exporter, args.model, JOBS[job], extra, ALLOCATORS[name]))

    print("| job | allocator | wall s | CPU s | peak RSS MiB |")
    print("|---|---|---|---|---|")
    failed = False
    for job in jobs:
        digests = {r[3] for name in allocators for r in results[(job, name)]}
        for name in allocators:
            rows = results[(job, name)]
            print(f"| {job} | {name} | {summary([r[0] for r in rows])} | "
                  f"{summary([r[1] for r in rows], 1)} | {summary([r[2] for r in rows], 0)} |")
        if len(digests) != 1:
            print(f"{job}: output bytes differ between runs: {sorted(digests)}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
