// Starting a child program from a process that holds a large, touched heap (the exporter keeps
// well over a gigabyte of documents and meshes resident while it hands work to its helpers).
// Measures ChildProcess::start up to the moment the program runs, and start + wait of /bin/true.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include "ov-platform/child_process.hpp"

namespace {

// Resident memory the starting process holds, in MiB (touched so its pages are mapped).
std::unique_ptr<std::byte[]> hold_resident(std::size_t mib) {
  const std::size_t size = mib << 20;
  auto block = std::make_unique_for_overwrite<std::byte[]>(size);
  for (std::size_t i = 0; i < size; i += 4096) block[i] = std::byte{1};
  return block;
}

// /bin/true with its output streams on the null device.
ov::platform::ChildSpec true_program() {
  return {.program = "/bin/true",
          .standard_output = ov::platform::ChildStream::null_device,
          .standard_error = ov::platform::ChildStream::null_device};
}

// Starts /bin/true from a process holding state.range(0) MiB, then waits for it: on the clock
// when `wait_timed`, else off it (the start alone is timed).
void start_true_program(benchmark::State& state, bool wait_timed) {
  auto held = state.range(0) > 0 ? hold_resident(static_cast<std::size_t>(state.range(0)))
                                 : nullptr;
  const ov::platform::ChildSpec program = true_program();
  for (auto _ : state) {
    auto child = ov::platform::ChildProcess::start(program);
    if (!child) {
      state.SkipWithError("start failed");
      break;
    }
    if (!wait_timed) state.PauseTiming();
    auto ended = child->wait();
    benchmark::DoNotOptimize(ended);
    if (!wait_timed) state.ResumeTiming();
  }
  benchmark::DoNotOptimize(held.get());
}

void BM_StartAndWaitTrue(benchmark::State& state) { start_true_program(state, true); }
BENCHMARK(BM_StartAndWaitTrue)->Arg(0)->Arg(1300)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Start only: returns once the program has been executed; the child is reaped off the clock.
void BM_StartOnly(benchmark::State& state) { start_true_program(state, false); }
BENCHMARK(BM_StartOnly)->Arg(0)->Arg(1300)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
