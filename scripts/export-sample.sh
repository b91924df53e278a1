#!/usr/bin/env bash
# The main job on a sample: builds the exporter and the sample generator where they are missing
# or out of date, writes samples/ring.jcd, and exports it into out/ (a run folder
# out/KZ-<ms>-<pid> with the STL with its seats cut, BMP, 3DM, GoZ, the PDF with its bill of
# materials last, JPG, progress.jsonl and export-report.json).
# Usage: scripts/export-sample.sh [build folder]; run from anywhere, paths are the repo's.
# Installs the Debian packages of scripts/setup.sh first (idempotent; root or sudo when some are
# missing), so it runs on a fresh machine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
jobs="$(nproc)"

bash "$root/scripts/setup.sh"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOV_BUILD_TESTS=OFF \
    -DOV_BUILD_BENCHMARKS=OFF
fi
cmake --build "$build" -j "$jobs" --target kz-exporter sample-model

cd "$root"
mkdir -p samples
"$build/tools/sample-model/sample-model" samples/ring.jcd
"$build/bin/kz-exporter" --batch --out out --formats stl,bmp,3dm,goz,pdf,jpg \
  --stl-mesh-mode evaluated --pdf-material-list samples/ring.jcd
