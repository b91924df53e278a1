// Cost of the coordinator's cross-process lock and of a full ledger refresh.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "ov-platform/shared_memory.hpp"
#include "ov-resources/coordinator.hpp"

namespace {

using namespace ov::resources;

// One locked access (claim and publish, no refresh) while N - 1 other processes of the
// session do the same in a loop.
void BM_LockRoundTrip(benchmark::State& state) {
  const auto processes = static_cast<int>(state.range(0));
  const std::string session = fmt::format("ov-bench-{}-{}", ::getpid(), processes);
  std::vector<pid_t> peers;
  for (int i = 1; i < processes; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      auto peer = Coordinator::open(session, machine_probe());
      for (;;) peer->mark_interactive();
    }
    peers.push_back(pid);
  }
  auto coordinator = Coordinator::open(session, machine_probe());
  if (!coordinator->shared()) state.SkipWithError("no shared ledger");
  for (auto _ : state) coordinator->mark_interactive();
  for (const pid_t pid : peers) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ov::platform::unlink_shared_memory(coordinator_object_name(session, "lock"));
  ov::platform::unlink_shared_memory(coordinator_object_name(session, "ledger"));
}
BENCHMARK(BM_LockRoundTrip)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

// A refresh that samples 128 live processes (this one, 128 times) and the machine.
void BM_Refresh128Slots(benchmark::State& state) {
  SystemProbe& probe = machine_probe();
  const auto self = probe.query_process(probe.current_process_id());
  ResourceLedger ledger = make_ledger();
  for (ProcessSlot& slot : ledger.slots) {
    slot.process_id = probe.current_process_id();
    slot.creation_time = self.sample.creation_time;
  }
  for (auto _ : state) {
    ledger.header.refresh_tick = 0;
    refresh_ledger(ledger, probe);
    benchmark::DoNotOptimize(ledger.header.budget);
  }
}
BENCHMARK(BM_Refresh128Slots);

}  // namespace

BENCHMARK_MAIN();
