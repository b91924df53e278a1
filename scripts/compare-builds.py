#!/usr/bin/env python3
"""Exports the same models with two builds and says whether every output is the same.

Usage: scripts/compare-builds.py BUILD_A BUILD_B [--benchmark] [--keep DIR]

Each build's own sample generator writes the sample ring (and, with --benchmark, the benchmark
model of 1,000 stones and a 2M-triangle shank); both inputs must be byte-identical or the
comparison stops. Each build's kz-exporter then runs the main job's batch export of every model.
Compared per output file:
- STL, GoZ, BMP, JPG and the 3DM writers' summaries: byte for byte;
- export-report.json and progress.jsonl: as JSON, with every time ("…seconds", "epoch_ms"), the
  run folder's name and the resource root (each build's own program folder) masked, and without
  the progress heartbeats inside each stage (their number, counts and order depend on the clock);
- PDF: every page rendered by poppler at 150 dpi, pixel for pixel (the content streams may
  differ in bytes);
- 3DM: the file's bytes are reported, not required: the library stamps each archive.
Exit 0 when everything required matches, 1 with a line per difference.
"""
import argparse
import filecmp
import json
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

FORMATS = "stl,bmp,3dm,goz,pdf,jpg"
RUN_FOLDER = re.compile(r"KZ-\d+-\d+")


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)


def masked(value):
    if isinstance(value, dict):
        return {k: ("<time>" if k.endswith("seconds") or k == "epoch_ms"
                    else "<build>" if k == "resource_root" else masked(v))
                for k, v in value.items()}
    if isinstance(value, list):
        return [masked(v) for v in value]
    if isinstance(value, str):
        return RUN_FOLDER.sub("KZ-<run>", value)
    return value


def is_heartbeat(event):
    """A progress report inside a stage: how many a run writes, which counts they catch (a last
    "5/5" or not) and, for views drawn side by side, in which order they arrive, all depend on
    the clock. The stages, results and totals around them do not."""
    return event.get("details", {}).get("event") == "progress"


def json_lines(path):
    text = path.read_text(encoding="utf-8")
    if path.suffix == ".jsonl":
        events = [masked(json.loads(line)) for line in text.splitlines() if line.strip()]
        return [e for e in events if not is_heartbeat(e)]
    return masked(json.loads(text))


def pdf_pages(path, folder):
    folder.mkdir(parents=True, exist_ok=True)
    run(["pdftoppm", "-r", "150", "-png", str(path), str(folder / "page")])
    return sorted(folder.glob("page*.png"))


def export(build, models, out, keep_as):
    """One batch export into out, then moved to keep_as: both builds write through one path, so
    the paths their reports name are the same. The worker count is fixed: by default it follows
    the machine's load."""
    exporter = pathlib.Path(build) / "bin" / "kz-exporter"
    run([str(exporter), "--batch", "--out", str(out), "--formats", FORMATS, "--csg-workers", "4",
         *map(str, models)])
    runs = sorted(out.glob("KZ-*"))
    if len(runs) != 1:
        sys.exit(f"compare-builds: expected one run folder in {out}, found {len(runs)}")
    shutil.move(str(runs[0]), str(keep_as))
    return keep_as


def make_models(build, folder, benchmark):
    generator = pathlib.Path(build) / "tools" / "sample-model" / "sample-model"
    folder.mkdir(parents=True, exist_ok=True)
    models = [folder / "ring.jcd"]
    run([str(generator), str(models[0])])
    if benchmark:
        models.append(folder / "bench.jcd")
        run([str(generator), "--stones", "1000", "--shank-triangles", "2000000", str(models[1])])
    return models


def compare(run_a, run_b, scratch):
    faults, notes = [], []
    files_a = {p.relative_to(run_a) for p in run_a.rglob("*") if p.is_file()}
    files_b = {p.relative_to(run_b) for p in run_b.rglob("*") if p.is_file()}
    for missing in sorted(files_a ^ files_b):
        faults.append(f"{missing}: only in one build")
    for rel in sorted(files_a & files_b):
        a, b = run_a / rel, run_b / rel
        if a.suffix in (".json", ".jsonl"):
            if json_lines(a) != json_lines(b):
                faults.append(f"{rel}: differs (times masked)")
        elif a.suffix == ".pdf":
            pages_a = pdf_pages(a, scratch / "a" / rel.stem)
            pages_b = pdf_pages(b, scratch / "b" / rel.stem)
            if len(pages_a) != len(pages_b):
                faults.append(f"{rel}: {len(pages_a)} pages against {len(pages_b)}")
            page_faults = [f"{rel}: page {pa.stem} differs at 150 dpi"
                           for pa, pb in zip(pages_a, pages_b)
                           if not filecmp.cmp(pa, pb, shallow=False)]
            faults.extend(page_faults)
            if not page_faults and len(pages_a) == len(pages_b) and not filecmp.cmp(a, b, shallow=False):
                notes.append(f"{rel}: bytes differ, pages identical")
        elif a.suffix == ".3dm":
            if not filecmp.cmp(a, b, shallow=False):
                notes.append(f"{rel}: bytes differ (not required)")
        elif not filecmp.cmp(a, b, shallow=False):
            faults.append(f"{rel}: bytes differ")
    return faults, notes, len(files_a & files_b)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_a")
    parser.add_argument("build_b")
    parser.add_argument("--benchmark", action="store_true", help="also the benchmark model")
    parser.add_argument("--keep", help="folder to keep the exports in (default: a temporary one)")
    args = parser.parse_args()
    if shutil.which("pdftoppm") is None:
        sys.exit("compare-builds: pdftoppm (poppler-utils) is needed to compare PDF pages")

    scratch = pathlib.Path(args.keep) if args.keep else pathlib.Path(tempfile.mkdtemp())
    models = make_models(args.build_a, scratch / "models", args.benchmark)
    for a, b in zip(models, make_models(args.build_b, scratch / "models-b", args.benchmark)):
        if not filecmp.cmp(a, b, shallow=False):
            sys.exit(f"compare-builds: the two builds generate different {a.name}")
    run_a = export(args.build_a, models, scratch / "out", scratch / "run-a")
    run_b = export(args.build_b, models, scratch / "out", scratch / "run-b")
    faults, notes, count = compare(run_a, run_b, scratch / "pages")
    for line in notes:
        print("note:", line)
    for line in faults:
        print("DIFFERS:", line)
    print(f"compare-builds: {count} files compared, {len(faults)} differ")
    if not args.keep:
        shutil.rmtree(scratch, ignore_errors=True)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
