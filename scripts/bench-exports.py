#!/usr/bin/env python3
"""Times the exporter's production jobs on the benchmark model and prints them as a table.

Usage: scripts/bench-exports.py BUILD [--runs N] [--long-runs M] [--jobs a,b,...] [--work DIR]

Each job is a whole `kz-exporter --batch` process timed by GNU time (wall clock, CPU seconds,
peak resident memory), run N times (median, min and max given; the long jobs pdf-wire, 3dm and goz
M times, once unless told), with its physical floor or peer measured in the same run where there is one:
  stl        native STL of the benchmark model; floor: reading the source and writing a file of
             the STL's size with fsync (cat and dd)
  reads      whole reads of the source file during the native STL run (strace: opens of the
             source and bytes read from it, divided by its size)
  pdf-wire   the default wire PDF of the benchmark model (file size too)
  pdf-shaded the shaded A3 PDF at 600 dpi of the sample ring (cores busy = CPU / wall)
  3dm        3DM (mesh geometry) of the benchmark model
  goz        GoZ (merged) of the benchmark model
  many       100 copies of the sample ring as native STL in one process (documents per second)
  evaluated  evaluated STL of the benchmark model (peak RSS against the STL's size)
The models are written by the build's own sample generator into the work folder when missing and
kept between runs, so that two builds timed with one work folder export the same files.
"""
import argparse
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

ALL_JOBS = ["stl", "reads", "pdf-wire", "pdf-shaded", "3dm", "goz", "many", "evaluated"]


def timed(cmd, cwd=None):
    """Runs cmd under GNU time; returns (wall s, cpu s, peak RSS MiB)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        subprocess.run(["/usr/bin/time", "-v", "-o", report.name, *cmd], cwd=cwd, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = pathlib.Path(report.name).read_text()
    def field(name):
        return re.search(rf"{re.escape(name)}: (.*)", text).group(1).strip()
    wall_text = field("Elapsed (wall clock) time (h:mm:ss or m:ss)")
    wall = 0.0
    for part in wall_text.split(":"):
        wall = wall * 60 + float(part)
    cpu = float(field("User time (seconds)")) + float(field("System time (seconds)"))
    rss = int(field("Maximum resident set size (kbytes)")) / 1024
    return wall, cpu, rss


def summary(values, unit=""):
    return f"{statistics.median(values):.2f}{unit} ({min(values):.2f}–{max(values):.2f})"


class Bench:
    def __init__(self, build, work, runs, long_runs):
        self.exporter = str(build / "bin" / "kz-exporter")
        self.generator = str(build / "tools" / "sample-model" / "sample-model")
        self.work = work
        self.runs = runs
        self.long_runs = long_runs
        self.rows = []
        work.mkdir(parents=True, exist_ok=True)
        self.bench_model = work / "bench.jcd"
        self.ring = work / "ring.jcd"
        if not self.bench_model.exists():
            subprocess.run([self.generator, "--stones", "1000", "--shank-triangles", "2000000",
                            str(self.bench_model)], check=True, stdout=subprocess.DEVNULL)
        if not self.ring.exists():
            subprocess.run([self.generator, str(self.ring)], check=True, stdout=subprocess.DEVNULL)

    def export(self, models, *options, runs=None):
        out = self.work / "out"
        samples = []
        for _ in range(runs or self.runs):
            shutil.rmtree(out, ignore_errors=True)
            samples.append(timed([self.exporter, "--batch", "--out", str(out), *options,
                                  *map(str, models)]))
        produced = [p for p in out.rglob("*") if p.is_file()]
        return samples, produced

    def row(self, job, samples, note=""):
        walls = [s[0] for s in samples]
        cpus = [s[1] / s[0] for s in samples]
        rss = [s[2] for s in samples]
        self.rows.append((job, summary(walls, " s"), f"{statistics.median(cpus):.1f}",
                          f"{statistics.median(rss):.0f}", note))

    def stl(self):
        samples, produced = self.export([self.bench_model], "--formats", "stl")
        stl = next(p for p in produced if p.suffix == ".stl")
        size = stl.stat().st_size
        floor = []
        for _ in range(self.runs):
            target = self.work / "floor.bin"
            floor.append(timed(["sh", "-c", f"cat '{self.bench_model}' > /dev/null && "
                                f"dd if=/dev/zero of='{target}' bs=1M count={size >> 20} "
                                "conv=fsync status=none"]))
            target.unlink()
        self.row("native STL", samples, f"STL {size / 2**20:.0f} MiB; peak RSS / STL "
                 f"{statistics.median(s[2] for s in samples) / (size / 2**20):.1f}×")
        self.row("  floor: read + write with fsync", floor)

    def reads(self):
        out = self.work / "out"
        shutil.rmtree(out, ignore_errors=True)
        trace = self.work / "strace.txt"
        subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat,read,pread64", "-o", str(trace),
                        self.exporter, "--batch", "--out", str(out), "--formats", "stl",
                        str(self.bench_model)], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        opened = {}
        read_bytes = 0
        name = str(self.bench_model)
        for line in trace.read_text(errors="replace").splitlines():
            pid = line.split()[0]
            m = re.search(r'openat\([^"]*"([^"]+)".*\) = (\d+)$', line)
            if m and m.group(1) == name:
                opened[(pid, m.group(2))] = True
                continue
            m = re.search(r"(?:read|pread64)\((\d+),.*\) = (\d+)$", line)
            if m and (pid, m.group(1)) in opened:
                read_bytes += int(m.group(2))
            m = re.search(r"close\((\d+)\)", line)
            if m:
                opened.pop((pid, m.group(1)), None)
        size = self.bench_model.stat().st_size
        self.rows.append(("source reads (native STL)", f"{read_bytes / size:.1f} whole reads",
                          "", "", f"{read_bytes >> 20} MiB read of a {size >> 20} MiB source"))

    def pdf_wire(self):
        samples, produced = self.export([self.bench_model], "--formats", "pdf", runs=self.long_runs)
        pdf = next(p for p in produced if p.suffix == ".pdf")
        self.row("wire PDF (default)", samples, f"file {pdf.stat().st_size / 2**20:.1f} MiB")

    def pdf_shaded(self):
        samples, _ = self.export([self.ring], "--formats", "pdf", "--pdf-shaded",
                                 "--pdf-paper", "a3", "--pdf-dpi", "600")
        self.row("shaded A3 PDF 600 dpi (ring)", samples)

    def three_dm(self):
        samples, _ = self.export([self.bench_model], "--formats", "3dm", runs=self.long_runs)
        self.row("3DM (mesh)", samples)

    def goz(self):
        samples, _ = self.export([self.bench_model], "--formats", "goz", runs=self.long_runs)
        self.row("GoZ (merged)", samples)

    def many(self):
        folder = self.work / "many"
        folder.mkdir(exist_ok=True)
        for i in range(100):
            target = folder / f"ring-{i:03d}.jcd"
            if not target.exists():
                shutil.copy(self.ring, target)
        samples, _ = self.export([folder], "--formats", "stl")
        rate = [100 / s[0] for s in samples]
        self.row("100 ring documents, STL", samples, f"{statistics.median(rate):.0f} documents/s")

    def evaluated(self):
        samples, produced = self.export([self.bench_model], "--formats", "stl",
                                        "--stl-mesh-mode", "evaluated")
        stl = next(p for p in produced if p.suffix == ".stl")
        size = stl.stat().st_size / 2**20
        self.row("evaluated STL", samples, f"STL {size:.0f} MiB; peak RSS / STL "
                 f"{statistics.median(s[2] for s in samples) / size:.1f}×")

    def table(self):
        lines = ["| job | wall | cores busy | peak RSS MiB | note |", "|---|---|---|---|---|"]
        lines += [f"| {' | '.join(r)} |" for r in self.rows]
        return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--long-runs", type=int, default=1,
                        help="runs of the long jobs (pdf-wire, 3dm, goz)")
    parser.add_argument("--jobs", default=",".join(ALL_JOBS))
    parser.add_argument("--work", type=pathlib.Path,
                        default=pathlib.Path(tempfile.gettempdir()) / "kz-bench-exports")
    args = parser.parse_args()
    bench = Bench(args.build.resolve(), args.work, args.runs, args.long_runs)
    steps = {"stl": bench.stl, "reads": bench.reads, "pdf-wire": bench.pdf_wire,
             "pdf-shaded": bench.pdf_shaded, "3dm": bench.three_dm, "goz": bench.goz,
             "many": bench.many, "evaluated": bench.evaluated}
    for job in args.jobs.split(","):
        if job not in steps:
            sys.exit(f"bench-exports: unknown job {job!r} (one of {', '.join(ALL_JOBS)})")
        steps[job]()
        print(bench.rows[-1], file=sys.stderr, flush=True)
    print(bench.table())
    return 0


if __name__ == "__main__":
    sys.exit(main())
