#!/usr/bin/env bash
# Installs what the build needs, then builds and runs every test twice: a release build with
# warnings as errors (benchmarks built too; it is the warnings gate), and a build under
# AddressSanitizer and UndefinedBehaviorSanitizer. Usage: scripts/test.sh [build folder]
# OV_SKIP_SANITIZERS=1 skips the second build (a quicker local run; CI never sets it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
jobs="$(nproc)"

# Compile jobs bounded by memory as well as cores: a sanitizer compile of a large test file takes
# well over a gigabyte, and an out-of-memory kill fails the build. MiB per job: $1.
compile_jobs() {
  local available_kib
  available_kib="$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)"
  local by_memory=$((available_kib / 1024 / $1))
  if ((by_memory < 2)); then by_memory=2; fi
  if ((by_memory < jobs)); then echo "$by_memory"; else echo "$jobs"; fi
}

bash "$root/scripts/setup.sh"
# No library may include a header of a library above it in the dependency order.
python3 "$root/scripts/check-layers.py" "$root"
# The disk is shared with other work; say how much was free so that a full disk is easy to tell.
df -h "$(dirname "$build")" | tail -n 1

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOV_WERROR=ON \
  -DOV_BENCH_CGAL=ON
cmake --build "$build" -j "$(compile_jobs 1024)"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600

if [ "${OV_SKIP_SANITIZERS:-0}" != "1" ]; then
  sanitize="$build-sanitize"
  # Line tables only, compressed: the sanitizers' reports still name files and lines, and the
  # build stays a few gigabytes instead of filling the disk with full debug information for
  # every test program.
  debug_flags="-O2 -g1 -gz -DNDEBUG"
  cmake -S "$root" -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$debug_flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$debug_flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-gz" -DCMAKE_SHARED_LINKER_FLAGS="-gz" \
    -DOV_BUILD_BENCHMARKS=OFF -DOV_SANITIZE=address,undefined
  cmake --build "$sanitize" -j "$(compile_jobs 1536)"
  # A test that fails is run once more here (never in the release run above): LeakSanitizer's own
  # thread tracer has crashed at exit while the software GL driver's threads were being torn
  # down, after every check of the test had passed. A real fault fails both runs.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$sanitize" -j "$jobs" --output-on-failure --timeout 900 \
    --repeat until-pass:2
fi
