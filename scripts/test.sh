#!/usr/bin/env bash
# Installs what the build needs, then builds and runs every test twice: a release build with
# warnings as errors (benchmarks built too; it is the warnings gate), and a build under
# AddressSanitizer and UndefinedBehaviorSanitizer. Usage: scripts/test.sh [build folder]
# OV_SKIP_SANITIZERS=1 skips the second build (a quicker local run; CI never sets it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
jobs="$(nproc)"

bash "$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOV_WERROR=ON \
  -DOV_BENCH_CGAL=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600

if [ "${OV_SKIP_SANITIZERS:-0}" != "1" ]; then
  sanitize="$build-sanitize"
  cmake -S "$root" -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOV_BUILD_BENCHMARKS=OFF -DOV_SANITIZE=address,undefined
  cmake --build "$sanitize" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$sanitize" -j "$jobs" --output-on-failure --timeout 900
fi
