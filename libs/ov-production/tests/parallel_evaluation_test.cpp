// The parallel production evaluation: admission figures and weights, the difference workers,
// subtree ranges and adaptive jobs, independent unions on workers, failures and cancellation,
// trace lines, and parts identical whatever the worker count, strategy or admission.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <latch>
#include <memory>
#include <mutex>
#include <new>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../ov-session/tests/app_fixtures.hpp"
#include "ov-production/scheduling/admission.hpp"
#include "ov-production/evaluation/evaluated_exchange.hpp"
#include "ov-production/files/finished_stl.hpp"
#include "ov-production/evaluation/part_difference.hpp"
#include "ov-production/evaluation/production_tree.hpp"
#include "ov-production/evaluation/subtree_ranges.hpp"
#include "ov-core/thread_start.hpp"
#include "ov-platform/system_status.hpp"
#include "ov-resources/ledger_store.hpp"
#include "ov-resources/memory_reservation.hpp"
#include "production_fixtures.hpp"

namespace ov::production {
namespace {

using scene::RenderNode;
using test::Box;
using test::box_mesh;
using test::source_part;
using test::TreeBuilder;

// Short names for the two node kinds, used when the trees below are built.
constexpr std::uint32_t kU = RenderNode::kUnion;
constexpr std::uint32_t kD = RenderNode::kDifference;
constexpr std::uint64_t kGiB = 1ull << 30;

std::size_t thread_count() {
  std::size_t n = 0;
  // Linux lists one directory entry per thread of the process here. The names "." and ".." are
  // skipped, and the result is 0 if the directory cannot be opened.
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++n;
    ::closedir(dir);
  }
  return n;
}

// Runs `body` with a time limit; a run that hangs ends the test program rather than the suite.
template <class F>
auto bounded(F body, std::chrono::seconds limit = std::chrono::seconds(300)) {
  auto task = std::async(std::launch::async, std::move(body));
  if (task.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "evaluation did not finish in time";
    // Returning would not help: the future made by std::async waits for its task when destroyed,
    // so a hung evaluation would block there. Ending the process is the way out.
    std::abort();
  }
  // Passes on the result, and rethrows an exception that escaped the body.
  return task.get();
}

// A not-live controller: admission by its own budget alone.
std::shared_ptr<AdmissionController> local_controller(
    std::uint64_t budget, std::uint64_t workers = 4,
    core::ThreadStarter start = core::start_system_thread) {
  SchedulerReport figures;
  figures.requested_workers = workers;
  figures.logical_worker_limit = workers;
  figures.admission_budget_bytes = budget;
  // With live off and no coordinator, the budget given here alone decides, and the machine's real
  // memory does not affect the result.
  figures.memory.live = false;
  return std::make_shared<AdmissionController>(figures, nullptr, std::move(start));
}

std::string message_of(const session::SessionError& error) { return error.message(); }

// ---- figures ----

TEST(Admission, WeightsSaturateAndDurationsTakeTheirLargestUnit) {
  // The arguments are faces, vertices and whether the job is a heavy one. A heavy job starts at
  // 256 MiB and adds 1280 bytes per face and 64 per vertex: 10 faces and 100 vertices add 12,800 +
  // 6,400.
  EXPECT_EQ(job_weight_bytes(0, 0, true), 268'435'456u);
  EXPECT_EQ(job_weight_bytes(10, 100, true), 268'435'456u + 12'800 + 6'400);
  EXPECT_EQ(job_weight_bytes(4, 10, false), 4'194'800u);
  // Multiplying by 1280 would overflow 64 bits, and a wrapped result would look like a tiny job
  // that always fits. The weight stops at the maximum instead.
  EXPECT_EQ(job_weight_bytes(UINT64_MAX / 1000, 0, true), UINT64_MAX);
  EXPECT_EQ(job_weight_bytes(0, UINT64_MAX, false), UINT64_MAX);

  const std::vector<ExchangePart> parts = {source_part(box_mesh({0, 0, 0, 1, 1, 1}), 1)};
  // The same box serves as part and as cutter, so its 12 faces and 8 vertices count twice: 24 and
  // 16.
  EXPECT_EQ(worker_cache_weight_bytes(parts, parts), 268'435'456u + 1280 * 24 + 64 * 16);

  struct Case {
    std::int64_t ns;
    const char* text;
  };
  // The unit is the largest one that gives at least 1, and trailing zeros are dropped: 1,500,000
  // ns reads 1.5ms, while 999 ns stays in nanoseconds.
  for (const Case& c :
       {Case{1'500'000, "1.5ms"}, Case{20'000, "20µs"}, Case{0, "0ns"}, Case{999, "999ns"},
        Case{2'000'000'000, "2s"}, Case{1'000'000'001, "1.000000001s"}})
    EXPECT_EQ(format_elapsed(std::chrono::nanoseconds(c.ns)), c.text);
}

TEST(Admission, PlansJobsAndAdmitsALightJobBeforeAHeavyHead) {
  TreeBuilder t;
  scene::SceneObject leaf;
  leaf.points.resize(10);
  // Two quads make four triangles. All ten points count towards the weight although the corners
  // use eight of them.
  leaf.facet = scene::FacetTopology{{4, 4}, {0, 1, 2, 3, 4, 5, 6, 7}, 0};
  t.lists.objects.push_back(leaf);
  t.leaf(0);
  // The range holds a single leaf and no difference, so the job is light: 4 MiB plus 496 bytes for
  // its 4 faces and 10 points.
  EXPECT_EQ(plan_adaptive_job(t.lists, {0, 1}, 0), (AdaptiveJob{0, 4, 10, 4'194'800, false}));

  const auto controller = local_controller(600 * kMiB);
  auto lock = controller->lock();
  // 300 of the 600 MiB are now taken. The 400 MiB head of the queue does not fit in the rest, but
  // the 5 MiB job behind it does, so index 1 is chosen.
  auto held = controller->try_admit(lock, 300 * kMiB, 1);
  ASSERT_TRUE(held);
  const std::vector<AdaptiveJob> queue = {{0, 0, 0, 400 * kMiB, true}, {1, 0, 0, 5 * kMiB, false}};
  EXPECT_EQ(first_admissible_job(*controller, lock, queue), 1u);
  lock.unlock();
  held->release();
  lock.lock();
  // With the ticket released the head fits again and takes precedence, so a light job passes it
  // only while it cannot run.
  EXPECT_EQ(first_admissible_job(*controller, lock, queue), 0u);
  lock.unlock();
  const SchedulerReport report = controller->report();
  // Looking for an admissible job admits nothing: the one ticket taken above is all the report
  // counts.
  EXPECT_EQ(report.admitted_jobs, 1u);
  EXPECT_EQ(report.peak_estimated_bytes, 300 * kMiB);
  EXPECT_EQ(report.oversized_exclusive_jobs, 0u);
}

// ---- the coordinator shared by processes ----

class Machine final : public resources::SystemProbe {
 public:
  Machine(std::uint32_t pid, platform::MemoryStatus memory) : pid_(pid), memory_(memory) {}
  std::uint32_t current_process_id() override { return pid_; }
  platform::ProcessQuery query_process(std::uint32_t pid) override {
    // Any process asked about is alive, with a start time derived from its id, so a reservation
    // does not appear to belong to a dead process.
    return {platform::ProcessState::alive, {0, 1000 + pid, 0}};
  }
  std::optional<platform::MemoryStatus> query_memory() override { return memory_; }
  std::optional<platform::SystemTimes> query_system_times() override { return std::nullopt; }
  // Both clocks stand still, so no time passes for a reservation during a test.
  std::uint64_t tick_ms() override { return 1'000'000; }
  std::uint64_t monotonic_ms() override { return 50'000; }
  std::uint32_t processor_count() override { return 8; }

 private:
  std::uint32_t pid_;
  platform::MemoryStatus memory_;
};

std::shared_ptr<AdmissionController> live_controller(resources::Coordinator& coordinator) {
  SchedulerReport figures;
  figures.logical_worker_limit = 4;
  // The coordinator decides on the budget, so no byte figure is set here. It is passed as a plain
  // pointer, and the tests declare it before the controller so that it is destroyed later.
  return std::make_shared<AdmissionController>(figures, &coordinator);
}

TEST(Admission, TwoProcessesOfOneSessionShareTheBudget) {
  auto store = resources::make_local_store();
  Machine first_machine(10, {16 * kGiB, 8 * kGiB, 12 * kGiB});
  Machine second_machine(11, {16 * kGiB, 8 * kGiB, 12 * kGiB});
  // Both coordinators use the same store but different process ids, which is what makes one see
  // the other's reservations.
  resources::Coordinator first(store, first_machine);
  resources::Coordinator second(store, second_machine);
  const std::uint64_t budget = first.resource_status().memory_budget;
  // The test needs room to leave exactly 100 MiB free and, later, to fit 256 MiB into an empty
  // budget.
  ASSERT_GT(budget, 512 * kMiB);

  const auto a = live_controller(first);
  const auto b = live_controller(second);
  auto lock_a = a->lock();
  auto held = a->try_admit(lock_a, budget - 100 * kMiB, 1);
  lock_a.unlock();
  ASSERT_TRUE(held);
  EXPECT_GE(second.resource_status().reserved, budget - 100 * kMiB);
  auto lock_b = b->lock();
  // Only 100 MiB are left, so the second process is turned away without waiting. The same request
  // succeeds once the first ticket is released.
  EXPECT_FALSE(b->try_admit(lock_b, 256 * kMiB, 1));
  lock_b.unlock();
  held->release();
  lock_b.lock();
  auto admitted = b->try_admit(lock_b, 256 * kMiB, 1);
  lock_b.unlock();
  EXPECT_TRUE(admitted);
  EXPECT_EQ(admitted->granted_threads(), 1u);
}

TEST(Admission, AWeightAboveTheWholeBudgetIsRefusedAtOnce) {
  auto store = resources::make_local_store();
  // 70 % of 16 GiB is far above the weight, but the session's budget is below it.
  Machine machine(10, {16 * kGiB, 2 * kGiB + 200 * kMiB, 12 * kGiB});
  resources::Coordinator coordinator(store, machine);
  const std::uint64_t budget = coordinator.resource_status().memory_budget;
  // The lightest difference worker is weighed at 256 MiB, so under this budget none can fit, even
  // with nothing else running.
  ASSERT_LT(budget, 256 * kMiB);

  const auto controller = live_controller(coordinator);
  std::vector<ExchangePart> parts = {source_part(box_mesh({0, 0, 0, 1, 1, 1}), 1),
                                     source_part(box_mesh({3, 0, 0, 4, 1, 1}), 2)};
  solid::ReferenceSolidCache cache;
  cache.worker_limit = 2;
  // Waiting for memory would never end here. The time limit in bounded turns such a wait into a
  // failure of the test program.
  auto result = bounded([&] { return evaluate_difference(parts, {}, cache, true, controller); });
  ASSERT_FALSE(result);
  // The result carries a general message, while the controller keeps the detailed reason with both
  // figures.
  EXPECT_EQ(message_of(result.error()), "command: 生产导出：自适应减体任务未完整返回");
  EXPECT_EQ(controller->failure(),
            fmt::format("减体缓存估算需 256 MiB，超过当前机器允许的 {} MiB", budget / kMiB));
}

// ---- difference workers ----

class FailingBackend : public PartBackend {
 public:
  explicit FailingBackend(bool throws) : throws_(throws) {}
  std::expected<solid::AttributedOperand, solid::SolidError> boolean(
      solid::ReferenceSolidCache&, kernel::BooleanOp,
      const std::vector<solid::AttributedOperand>&) const override {
    if (throws_) throw std::runtime_error("worker fault");
    return std::unexpected(solid::SolidError{"boom"});
  }

 private:
  bool throws_;
};

std::vector<ExchangePart> row_of_boxes(std::size_t n) {
  std::vector<ExchangePart> parts;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = 3.0 * static_cast<double>(i);
    // Boxes are 2 wide and start 3 apart, which leaves a gap of 1 between neighbours. Source
    // numbers start at 1.
    parts.push_back(source_part(box_mesh({x, 0, 0, x + 2, 2, 2}), i + 1));
  }
  return parts;
}

std::vector<ExchangePart> cutters_for(std::size_t n) {
  std::vector<ExchangePart> cutters;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = 3.0 * static_cast<double>(i);
    // Cutter i overlaps the upper corner of box i and ends at the plane where the next box begins,
    // so it removes volume from one part only. Sources from 100 up keep cutters and parts
    // distinct.
    cutters.push_back(source_part(box_mesh({x + 1, 1, 1, x + 3, 3, 3}), 100 + i));
  }
  return cutters;
}

TEST(DifferenceWorkers, FailuresCancellationAndOversize) {
  // Taken before any worker exists, for comparison at the end.
  const std::size_t before = thread_count();
  const auto parts = row_of_boxes(6);
  const auto cutters = cutters_for(6);
  solid::ReferenceSolidCache cache;
  cache.worker_limit = 4;

  auto failed = bounded([&] {
    return evaluate_difference(parts, cutters, cache, true, nullptr, FailingBackend(false));
  });
  ASSERT_FALSE(failed);
  // The prefix appears twice because the worker's finished message is wrapped again when the run
  // reports it. The sequential path at the end of this test has it once.
  EXPECT_EQ(message_of(failed.error()), "command: 生产导出：command: 生产导出：boom");

  auto thrown = bounded([&] {
    // Half the 64-bit range is a budget that these jobs cannot exhaust, so the controller is in
    // use but does not hold anything back.
    return evaluate_difference(parts, cutters, cache, true, local_controller(UINT64_MAX / 2),
                               FailingBackend(true));
  });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(message_of(thrown.error()), "command: 生产导出：减体工作线程异常；未写入目标文件");

  solid::ReferenceSolidCache cancelled;
  cancelled.worker_limit = 4;
  cancelled.cancel.emplace();
  // The flag is raised before the start, so the run has to report a cancellation and not an
  // incomplete result.
  cancelled.cancel->cancel();
  auto stopped = bounded([&] {
    return evaluate_difference(parts, cutters, cancelled, true, local_controller(UINT64_MAX / 2));
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(message_of(stopped.error()), "command: 生产导出：减体计算已取消");

  // 100 MiB is below the 256 MiB of a single worker, so the job is refused although no other work
  // competes for memory.
  const auto small = local_controller(100 * kMiB);
  auto oversized = bounded([&] { return evaluate_difference(parts, cutters, cache, true, small); });
  ASSERT_FALSE(oversized);
  EXPECT_EQ(message_of(oversized.error()), "command: 生产导出：自适应减体任务未完整返回");
  EXPECT_EQ(small->failure(), "减体缓存估算需 256 MiB，超过当前机器允许的 100 MiB");

  // The sequential path returns the job's own error.
  auto sequential =
      evaluate_difference(parts, cutters, cache, false, nullptr, FailingBackend(false));
  ASSERT_FALSE(sequential);
  EXPECT_EQ(message_of(sequential.error()), "command: 生产导出：boom");
  // Failed, cancelled and refused runs must all have joined their threads by now.
  EXPECT_LE(thread_count(), before);
}

// The first worker to arrive throws once a second one is inside its Boolean; the second fails
// as the backend does when the flag is raised, but only once it sees the flag.
class ThrowingWhilePeerRuns final : public PartBackend {
 public:
  std::expected<solid::AttributedOperand, solid::SolidError> boolean(
      solid::ReferenceSolidCache& cache, kernel::BooleanOp,
      const std::vector<solid::AttributedOperand>&) const override {
    // The counter decides who arrives first, whichever thread that is. The latch then holds the
    // throw back until the peer is inside its own call, so a running peer is certain to see the
    // flag.
    if (arrivals_.fetch_add(1) == 0) {
      both_in_.arrive_and_wait();
      throw std::bad_alloc();
    }
    both_in_.count_down();
    while (!cache.cancel || !cache.cancel->is_cancelled()) std::this_thread::yield();
    return std::unexpected(solid::SolidError{"reference appearance Boolean cancelled"});
  }

 private:
  // These are mutable because boolean is const while the workers share one backend.
  mutable std::atomic<int> arrivals_{0};
  mutable std::latch both_in_{2};
};

// A worker that throws fails the run as an abnormal worker, even though its peers stop on the
// flag it raised: their stopping never reads as a cancellation.
TEST(DifferenceWorkers, AThrowingWorkerNeverReadsAsACancellation) {
  // The first worker waits for a second one, so on a single processor the test would hang.
  if (platform::processor_count() < 2) GTEST_SKIP() << "needs two workers";
  // The plain worker pool and the controller's workers are separate paths, and both must report
  // the exception.
  for (const bool adaptive : {false, true}) {
    SCOPED_TRACE(adaptive ? "adaptive" : "pool");
    solid::ReferenceSolidCache cache;
    cache.worker_limit = 2;
    auto cut = bounded([&] {
      return evaluate_difference(row_of_boxes(2), cutters_for(2), cache, true,
                                 adaptive ? local_controller(UINT64_MAX / 2, 2) : nullptr,
                                 ThrowingWhilePeerRuns());
    });
    ASSERT_FALSE(cut);
    EXPECT_EQ(message_of(cut.error()), "command: 生产导出：减体工作线程异常；未写入目标文件");
  }
}

TEST(DifferenceWorkers, PartsComeBackInOrderForEveryWorkerCount) {
  const auto parts = row_of_boxes(7);
  const auto cutters = cutters_for(7);
  solid::ReferenceSolidCache serial_cache;
  // The run without workers sets the expected parts and their order.
  auto serial = evaluate_difference(parts, cutters, serial_cache, false, nullptr);
  ASSERT_TRUE(serial) << serial.error().message();
  for (const std::uint64_t workers : {2u, 8u, 32u})
    for (const bool adaptive : {false, true}) {
      solid::ReferenceSolidCache cache;
      // The limit for the cache is capped at 12, while the controller below gets the full count.
      // With seven parts, 8 and 32 workers also cover having more workers than work.
      cache.worker_limit = std::min<std::uint64_t>(workers, 12);
      auto parallel = bounded([&] {
        return evaluate_difference(parts, cutters, cache, true,
                                   adaptive ? local_controller(UINT64_MAX / 2, workers) : nullptr);
      });
      ASSERT_TRUE(parallel) << parallel.error().message();
      ASSERT_EQ(parallel->size(), serial->size());
      for (std::size_t i = 0; i < serial->size(); ++i) {
        EXPECT_EQ((*parallel)[i].mesh, (*serial)[i].mesh);
        // The lists are held by pointer, so the contents are compared rather than the addresses.
        EXPECT_EQ(*(*parallel)[i].provenance.face_sources, *(*serial)[i].provenance.face_sources);
      }
    }
}

// ---- whole evaluations ----

// A ring of parts: a root union of bases with cutters, a nested union of touching boxes, and a
// nested union holding differences.
TreeBuilder sample_tree() {
  TreeBuilder t;
  // Nodes are added parent first and each branch states its number of children, so the calls that
  // follow must supply exactly these four subtrees.
  t.branch(kU, 4);
  for (int i = 0; i < 2; ++i) {
    const double x = 10.0 * i;
    t.branch(kD, 4).leaf(t.box({x, 0, 0, x + 4, 4, 4}));
    // Cutters are 0.75 wide and start 1 apart, so they do not touch each other. Each cuts a notch
    // into the upper edge of its base.
    for (int c = 0; c < 3; ++c) t.leaf(t.box({x + c + 0.5, 3, 3, x + c + 1.25, 5, 5}));
  }
  t.branch(kU, 3);
  // Neighbouring boxes share a full side, which makes them touch without overlapping.
  for (int i = 0; i < 3; ++i) t.leaf(t.box({i * 1.0, 20, 0, i + 1.0, 21, 1}));
  t.branch(kU, 2);
  for (int i = 0; i < 2; ++i) {
    const double x = 30.0 + 10.0 * i;
    t.branch(kD, 2).leaf(t.box({x, 0, 0, x + 2, 2, 2})).leaf(t.box({x + 1, 1, 1, x + 3, 3, 3}));
  }
  return t;
}

std::expected<std::vector<ExchangePart>, session::SessionError> evaluate_job(
    const scene::SceneRootLists& tree, std::uint64_t workers, CsgStrategy strategy, bool adaptive,
    ProductionJob* keep = nullptr) {
  ProductionJob own;
  // A caller that wants to read the job afterwards, for instance its scheduler report, passes its
  // own. Otherwise a local job is used and dropped.
  ProductionJob& job = keep != nullptr ? *keep : own;
  job.sources = tree;
  job.grid = true;
  job.worker_limit = workers;
  job.csg_strategy = strategy;
  job.adaptive = adaptive;
  return bounded([&] { return evaluate_exchange_tree(job, session::ProgressHandle()); });
}

TEST(ParallelEvaluation, PartsAreIdenticalForEveryWorkerCountStrategyAndAdmission) {
  const TreeBuilder t = sample_tree();
  for (const CsgStrategy strategy :
       {CsgStrategy::Baseline, CsgStrategy::Grouped, CsgStrategy::GroupedFrontier}) {
    // Each strategy gets its own single-worker reference. The strategies are not compared with
    // each other, only worker counts and admission within one strategy.
    auto reference = evaluate_job(t.lists, 1, strategy, false);
    ASSERT_TRUE(reference) << reference.error().message();
    for (const std::uint64_t workers : {1u, 2u, 8u, 32u})
      for (const bool adaptive : {false, true}) {
        SCOPED_TRACE(fmt::format("{} workers={} adaptive={}", as_str(strategy), workers, adaptive));
        auto parts = evaluate_job(t.lists, workers, strategy, adaptive);
        ASSERT_TRUE(parts) << parts.error().message();
        ASSERT_EQ(parts->size(), reference->size());
        for (std::size_t i = 0; i < parts->size(); ++i) {
          EXPECT_EQ((*parts)[i].mesh, (*reference)[i].mesh);
          EXPECT_EQ((*parts)[i].layer, (*reference)[i].layer);
          EXPECT_EQ((*parts)[i].provenance.all_sources, (*reference)[i].provenance.all_sources);
          // Whether keys exist must agree before they are compared, because the pointers are
          // dereferenced next.
          ASSERT_EQ((*parts)[i].provenance.face_sources != nullptr,
                    (*reference)[i].provenance.face_sources != nullptr);
          if ((*parts)[i].provenance.face_sources) {
            EXPECT_EQ(*(*parts)[i].provenance.face_sources,
                      *(*reference)[i].provenance.face_sources);
          }
        }
      }
  }
}

TEST(ParallelEvaluation, AdaptiveRunsKeepTheSchedulerReport) {
  const TreeBuilder t = sample_tree();
  ProductionJob job;
  auto parts = evaluate_job(t.lists, 4, CsgStrategy::GroupedFrontier, true, &job);
  ASSERT_TRUE(parts) << parts.error().message();
  const auto report = job.scheduler_report();
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["schema"], "KZ21-CSG-SCHEDULER-1");
  // Checking the length pins the text of the policy without repeating it, so any edit that changes
  // its length shows up here.
  EXPECT_EQ((*report)["cost_policy"].get<std::string>().size(), 280u);
  EXPECT_EQ((*report)["memory_is_estimate"], true);
  EXPECT_EQ((*report)["oversized_exclusive_jobs"], 0);
  // The requested and the applied strategy are reported separately: under adaptive admission a
  // grouped-frontier request runs as grouped.
  EXPECT_EQ((*report)["requested_csg_strategy"], "grouped-frontier");
  EXPECT_EQ((*report)["effective_csg_strategy"], "grouped");
  EXPECT_GE((*report)["admitted_jobs"].get<std::uint64_t>(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : report->items()) keys.push_back(key);
  // Sorted keys make the printed report the same from run to run.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  ProductionJob plain;
  ASSERT_TRUE(evaluate_job(t.lists, 4, CsgStrategy::Grouped, false, &plain));
  // A run without adaptive admission leaves no report behind.
  EXPECT_FALSE(plain.scheduler_report());
}

TEST(ParallelEvaluation, TraceLinesOfAnAdaptiveRun) {
  // The trace switch is an environment variable and applies to the whole process. It is cleared
  // before the first assertion, so a failure cannot leave it on for later tests.
  const TreeBuilder t = sample_tree();
  ::setenv("OV_STL_TRACE", "1", 1);
  ::testing::internal::CaptureStderr();
  auto parts = evaluate_job(t.lists, 4, CsgStrategy::Grouped, true);
  const std::string trace = ::testing::internal::GetCapturedStderr();
  ::unsetenv("OV_STL_TRACE");
  ASSERT_TRUE(parts) << parts.error().message();
  // The settings line begins with the schema, while the line for the completed run lists its keys
  // in sorted order and so begins with the budget.
  EXPECT_NE(trace.find("EXCHANGE adaptive settings={\"schema\":\"KZ21-CSG-SCHEDULER-1\""),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("EXCHANGE adaptive completed={\"admission_budget_bytes\":"),
            std::string::npos);
  // The root union has four children, and each becomes one job.
  EXPECT_NE(trace.find("EXCHANGE adaptive jobs=4 worker_limit="), std::string::npos);
  EXPECT_TRUE(std::regex_search(
      trace, std::regex("EXCHANGE adaptive job=\\d+ elapsed=[0-9.]+(s|ms|µs|ns) faces=Ok\\(\\d+\\) "
                        "cache_hits=\\d+\n")));
  // The line about a difference may be missing altogether, but if one is present, this exact form
  // must be found as well.
  EXPECT_TRUE(std::regex_search(trace, std::regex("DIFFERENCE parts=1 cutters=3 workers=1\n")) ||
              trace.find("DIFFERENCE") == std::string::npos);
}

TEST(SubtreeRanges, ADominantBranchRunsAfterItsSiblings) {
  // Builds a root union with one child per entry and reports whether the trace names a dominant
  // branch. An entry of 0 makes a single leaf; n cutters make a difference of n + 2 nodes,
  // counting the branch and its base.
  const auto dominant_line = [](const std::vector<std::uint32_t>& cutter_counts) {
    TreeBuilder t;
    t.branch(kU, static_cast<std::uint32_t>(cutter_counts.size()));
    double x = 0;
    for (const std::uint32_t cutters : cutter_counts) {
      if (cutters == 0) {
        t.leaf(t.box({x, 0, 0, x + 1, 1, 1}));
      } else {
        t.branch(kD, cutters + 1).leaf(t.box({x, 0, 0, x + 4, 4, 4}));
        for (std::uint32_t c = 0; c < cutters; ++c)
          t.leaf(t.box({x + c * 0.3 + 0.1, 3, 3, x + c * 0.3 + 0.2, 5, 5}));
      }
      x += 10;
    }
    // Node 0 is the root, so these are the ranges of its direct children.
    auto ranges = child_subtree_ranges(t.lists, 0);
    EXPECT_TRUE(ranges);
    RangeSettings settings;
    settings.depth = 1;
    settings.worker_count = 2;
    settings.strategy = CsgStrategy::Grouped;
    ::setenv("OV_STL_TRACE", "1", 1);
    ::testing::internal::CaptureStderr();
    auto lists = bounded([&] { return evaluate_subtree_ranges(t.lists, *ranges, settings); });
    const std::string trace = ::testing::internal::GetCapturedStderr();
    ::unsetenv("OV_STL_TRACE");
    EXPECT_TRUE(lists) << lists.error().message();
    if (lists) {
      // A branch that is run separately must still come back in its place, giving one list per
      // child.
      EXPECT_EQ(lists->size(), cutter_counts.size());
    }
    if (cutter_counts.front() == 0) {
      // Only the two leaves remain as ordinary jobs once the third child is set aside. The root is
      // node 0 and the leaves are 1 and 2, so job 1 covers nodes 2..3, with the end excluded.
      EXPECT_NE(trace.find("EXCHANGE jobs=2 workers="), std::string::npos) << trace;
      EXPECT_NE(trace.find("EXCHANGE job=1 nodes=2..3 started\n"), std::string::npos);
      EXPECT_TRUE(std::regex_search(
          trace, std::regex("EXCHANGE job=1 elapsed=[0-9.]+(s|ms|µs|ns) faces=Ok\\(12\\) "
                            "cache_hits=0\n")))
          << trace;
    }
    return trace.find("EXCHANGE dominant branch nodes=") != std::string::npos;
  };
  EXPECT_TRUE(dominant_line({0, 0, 8}));   // sizes 1, 1, 10
  EXPECT_FALSE(dominant_line({1, 1, 7}));  // sizes 3, 3, 9
}

TEST(SubtreeRanges, ARangeThatDoesNotEndWhereItShouldFails) {
  TreeBuilder t;
  t.branch(kU, 2).leaf(t.box({0, 0, 0, 1, 1, 1})).leaf(t.box({3, 0, 0, 4, 1, 1}));
  RangeSettings settings;
  settings.worker_count = 2;
  // The tree has nodes 0 to 2, so the second leaf ends at 3 and not at 4 as claimed. Such a range
  // has to fail, because a wrong length means the tree was split in the wrong place.
  const std::vector<SubtreeRange> ranges = {{1, 2}, {2, 4}};
  auto lists = bounded([&] { return evaluate_subtree_ranges(t.lists, ranges, settings); });
  ASSERT_FALSE(lists);
  EXPECT_NE(message_of(lists.error()).find("生产子树长度不一致"), std::string::npos);
  // Jobs under a controller take another path, which must make the same check.
  settings.controller = local_controller(UINT64_MAX / 2);
  lists = bounded([&] { return evaluate_subtree_ranges(t.lists, ranges, settings); });
  ASSERT_FALSE(lists);
  EXPECT_NE(message_of(lists.error()).find("生产子树长度不一致"), std::string::npos);
}

TEST(SubtreeRanges, GroupedFrontierKeepsAUnionWithOneHeavyCutter) {
  TreeBuilder t;
  // A union of a difference of 8 nodes and a leaf: 10 nodes.
  t.branch(kU, 2).branch(kD, 7).leaf(t.box({0, 0, 0, 4, 4, 4}));
  for (int c = 0; c < 6; ++c) t.leaf(t.box({c * 0.5, 3, 3, c * 0.5 + 0.25, 5, 5}));
  t.leaf(t.box({10, 0, 0, 11, 1, 1}));
  solid::ReferenceSolidCache cache;
  std::vector<SubtreeRange> out;
  ASSERT_TRUE(expand_union_frontier(t.lists, {0, 10}, out, 0, CsgStrategy::GroupedFrontier, cache));
  // The difference takes up 8 of the 10 nodes, and this strategy leaves the union in one piece.
  EXPECT_EQ(out, (std::vector<SubtreeRange>{{0, 10}}));
  // Ranges are appended to the list, so it is emptied before the second call.
  out.clear();
  ASSERT_TRUE(expand_union_frontier(t.lists, {0, 10}, out, 0, CsgStrategy::Grouped, cache));
  // The plain grouped strategy splits the same union into the difference, nodes 1 to 8, and the
  // leaf at node 9.
  EXPECT_EQ(out, (std::vector<SubtreeRange>{{1, 9}, {9, 10}}));
}

// Two far-apart chains of 33 overlapping boxes: two worker groups of an independent union.
std::vector<ExchangePart> two_chains() {
  std::vector<ExchangePart> parts;
  for (int chain = 0; chain < 2; ++chain)
    for (int i = 0; i < 33; ++i) {
      // Boxes are 1 wide and start 0.5 apart, so neighbours overlap and a chain joins into one
      // solid. The chains lie 100 apart and cannot meet.
      const double x = 0.5 * i;
      const double y = 100.0 * chain;
      parts.push_back(source_part(box_mesh({x, y, 0, x + 1, y + 1, 1}),
                                  static_cast<std::uint64_t>(chain * 33 + i + 1)));
    }
  return parts;
}

TEST(IndependentUnionWorkers, LargeGroupsUniteOnWorkersWithTraceLines) {
  const std::vector<ExchangePart> parts = two_chains();
  solid::ReferenceSolidCache serial_cache;
  // This flag selects the independent union. A later test runs the same parts without it.
  serial_cache.grouped_union = true;
  auto serial = compose_overlapping_parts(parts, serial_cache, false, nullptr);
  ASSERT_TRUE(serial) << serial.error().message();

  solid::ReferenceSolidCache cache;
  cache.grouped_union = true;
  cache.cancel.emplace();
  ::setenv("OV_STL_TRACE", "1", 1);
  ::testing::internal::CaptureStderr();
  auto parallel = bounded([&] {
    return compose_overlapping_parts(parts, cache, true, local_controller(UINT64_MAX / 2));
  });
  const std::string trace = ::testing::internal::GetCapturedStderr();
  ::unsetenv("OV_STL_TRACE");
  ASSERT_TRUE(parallel) << parallel.error().message();
  // One part per chain, in the order of the groups, whichever worker finishes first.
  ASSERT_EQ(parallel->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*parallel)[i].mesh, (*serial)[i].mesh);
    EXPECT_EQ(*(*parallel)[i].provenance.face_sources, *(*serial)[i].provenance.face_sources);
  }
  // 33 boxes of 12 triangles give the 396 input faces of a group.
  EXPECT_TRUE(std::regex_search(
      trace, std::regex("EXCHANGE independent_union start group=1 thread=ThreadId\\(\\d+\\) "
                        "input_faces=396\n")))
      << trace;
  EXPECT_TRUE(std::regex_search(
      trace, std::regex("EXCHANGE independent_union end group=0 thread=ThreadId\\(\\d+\\) "
                        "elapsed_ms=\\d+\\.\\d{3} success=true\n")));
  // When group 0 is dispatched it is the first job in flight, and two groups allow at most two
  // jobs.
  EXPECT_NE(trace.find("EXCHANGE independent_union dispatch group=0 input_faces=396 "
                       "lease_workers=1 in_flight=1 max_jobs=2"),
            std::string::npos);
}

TEST(GroupUnionWorkers, GroupsOutsideTheGroupedUnionUniteOnWorkersAsTheyWouldHere) {
  const std::vector<ExchangePart> parts = two_chains();
  solid::ReferenceSolidCache serial_cache;
  auto serial = compose_overlapping_parts(parts, serial_cache, false, nullptr);
  ASSERT_TRUE(serial) << serial.error().message();

  // Under a controller and without one (then the cache's worker limit counts).
  for (const bool admitted : {true, false})
  for (const std::uint64_t workers : {1u, 2u, 4u}) {
    solid::ReferenceSolidCache cache;
    cache.cancel.emplace();
    // Under a controller the cache's own limit is set to 1, so any parallel work must come from
    // the controller's worker count.
    cache.worker_limit = admitted ? 1 : workers;
    ::setenv("OV_STL_TRACE", "1", 1);
    ::testing::internal::CaptureStderr();
    auto parallel = bounded([&] {
      return compose_overlapping_parts(
          parts, cache, true, admitted ? local_controller(UINT64_MAX / 2, workers) : nullptr);
    });
    const std::string trace = ::testing::internal::GetCapturedStderr();
    ::unsetenv("OV_STL_TRACE");
    ASSERT_TRUE(parallel) << parallel.error().message();
    ASSERT_EQ(parallel->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ((*parallel)[i].mesh, (*serial)[i].mesh);
      EXPECT_EQ(*(*parallel)[i].provenance.face_sources, *(*serial)[i].provenance.face_sources);
    }
    // The cache is left as the serial run leaves it: the imports and every batch's result, in
    // the same order, so later Booleans on these parts find the same solids.
    ASSERT_EQ(cache.entries().size(), serial_cache.entries().size());
    for (std::size_t i = 0; i < cache.entries().size(); ++i)
      EXPECT_EQ(cache.entries()[i].operand, serial_cache.entries()[i].operand) << i;
    for (const int group : {0, 1}) {
      // The expected face count comes from the serial result, so the trace must report the real
      // outcome of each group.
      const std::regex line(
          "EXCHANGE group_union group=" + std::to_string(group) +
          " thread=ThreadId\\(\\d+\\) parts=33 elapsed=\\S+ faces=Ok\\(" +
          std::to_string((*serial)[static_cast<std::size_t>(group)].mesh.triangles.size()) +
          "\\)\n");
      // The line belongs to work done on a worker: it must appear from two workers up and must be
      // absent with one.
      EXPECT_EQ(std::regex_search(trace, line), workers >= 2) << workers << "\n" << trace;
    }
  }
}

TEST(Admission, AWorkerThatThrowsEndsAbnormally) {
  WorkerRun run(core::CancelFlag{}, nullptr);
  const auto results = run_scoped_workers<int>(
      run, 3,
      [](std::size_t i) {
        if (i == 1) throw std::runtime_error("fault");
        return static_cast<int>(i);
      },
      "worker ended abnormally");
  ASSERT_EQ(results.size(), 3u);
  // Results are stored by worker index. The workers that finished keep theirs, and the one that
  // threw leaves an empty entry.
  EXPECT_EQ(results[0], 0);
  EXPECT_FALSE(results[1]);
  EXPECT_EQ(results[2], 2);
  EXPECT_EQ(run.first_failure(), "worker ended abnormally");
  // The exception also raises the run's cancel flag, which is how the other workers learn that
  // they should stop.
  EXPECT_TRUE(run.cancel().is_cancelled());
}

// Starts `allowed` threads and then refuses, as the system does at the process's thread limit.
core::ThreadStarter refusing_after(std::size_t allowed) {
  // The counter is shared because std::function copies its target. With a plain member, each copy
  // of the starter would count from zero.
  auto started = std::make_shared<std::atomic<std::size_t>>(0);
  return
      [started, allowed](std::function<void()> body) -> std::expected<std::jthread, std::string> {
        // fetch_add returns the value before the increment, so exactly `allowed` calls get
        // through, and with 0 the first call is refused.
        if (started->fetch_add(1) >= allowed)
          return std::unexpected(std::string("Resource temporarily unavailable"));
        return core::start_system_thread(std::move(body));
      };
}

// A worker the system will not start fails the run with the refusal's own text, however the
// workers that did start end; only a raised flag reads as a cancellation.
TEST(Admission, AWorkerThatCannotStartFailsTheRunWithTheRefusal) {
  TreeBuilder leaves;
  leaves.branch(kU, 4);
  // Boxes are 1 wide and 3 apart, giving four separate one-leaf jobs.
  for (int i = 0; i < 4; ++i) leaves.leaf(leaves.box({3.0 * i, 0, 0, 3.0 * i + 1, 1, 1}));
  const auto ranges = child_subtree_ranges(leaves.lists, 0);
  ASSERT_TRUE(ranges);
  const auto adaptive_jobs = [&](const std::shared_ptr<AdmissionController>& controller,
                                 bool cancelled) {
    RangeSettings settings;
    settings.depth = 1;
    settings.worker_count = 4;
    settings.controller = controller;
    settings.cancel.emplace();
    if (cancelled) settings.cancel->cancel();
    auto lists = evaluate_subtree_ranges(leaves.lists, *ranges, settings);
    // Success is turned into text as well, so an unexpected success appears in the failed
    // comparison instead of ending the test.
    return lists ? std::string("Ok") : message_of(lists.error());
  };
  // The second argument is there to match the common signature; only the adaptive jobs act on it.
  const auto difference = [](const std::shared_ptr<AdmissionController>& controller, bool) {
    solid::ReferenceSolidCache cache;
    cache.worker_limit = 4;
    auto cut = evaluate_difference(row_of_boxes(6), cutters_for(6), cache, true, controller);
    return cut ? std::string("Ok") : message_of(cut.error());
  };
  const std::vector<ExchangePart> chains = two_chains();
  const auto independent_union = [&](const std::shared_ptr<AdmissionController>& controller, bool) {
    solid::ReferenceSolidCache cache;
    cache.grouped_union = true;
    cache.cancel.emplace();
    auto united = compose_overlapping_parts(chains, cache, true, controller);
    return united ? std::string("Ok") : message_of(united.error());
  };

  struct Case {
    const char* name;
    std::function<std::string(const std::shared_ptr<AdmissionController>&, bool)> run;
    std::size_t allowed_starts;
    bool cancelled;
    const char* expected;
  };
  const Case cases[] = {
      {"adaptive jobs", adaptive_jobs, 1, false,
       "command: 生产导出：Resource temporarily unavailable"},
      {"adaptive jobs, none started", adaptive_jobs, 0, false,
       "command: 生产导出：Resource temporarily unavailable"},
      {"adaptive jobs, cancelled", adaptive_jobs, 4, true, "command: 生产导出：模型交换计算已取消"},
      {"difference workers", difference, 0, false,
       "command: 生产导出：Resource temporarily unavailable"},
      {"independent union", independent_union, 1, false,
       "command: 生产导出：Resource temporarily unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new controller for each case also means a new count of started threads.
    const auto controller = local_controller(UINT64_MAX / 2, 4, refusing_after(c.allowed_starts));
    EXPECT_EQ(bounded([&] { return c.run(controller, c.cancelled); }), c.expected);
  }
}

// The real backend, except that each worker's first call waits until `workers` workers have
// made theirs: every worker is then admitted before any can claim the last part, however busy
// the machine is (a worker started late would otherwise find no part left and never be
// admitted).
class WorkerGate final : public PartBackend {
 public:
  // The count must equal the number of threads that will call in. With fewer arrivals the gate
  // never opens, and more would take the latch below zero.
  explicit WorkerGate(std::ptrdiff_t workers) : gate_(workers) {}
  std::expected<std::optional<solid::AttributedOperand>, solid::SolidError> grouped_union(
      solid::ReferenceSolidCache& cache,
      const std::vector<solid::AttributedOperand>& operands) const override {
    pass();
    return PartBackend::grouped_union(cache, operands);
  }
  std::expected<solid::AttributedOperand, solid::SolidError> boolean(
      solid::ReferenceSolidCache& cache, kernel::BooleanOp op,
      const std::vector<solid::AttributedOperand>& operands) const override {
    pass();
    return PartBackend::boolean(cache, op, operands);
  }
  std::expected<void, solid::SolidError> check(
      solid::ReferenceSolidCache& cache, const solid::AttributedOperand& operand) const override {
    pass();
    return PartBackend::check(cache, operand);
  }

 private:
  void pass() const {
    bool first = false;
    {
      std::lock_guard guard(mutex_);
      // insert reports whether the thread id is new, so a worker stops at the gate once and passes
      // freely with its later parts.
      first = arrived_.insert(std::this_thread::get_id()).second;
    }
    // The wait happens after the mutex is released. If it were still held, the other workers could
    // not register and the gate would stay shut.
    if (first) gate_.arrive_and_wait();
  }

  mutable std::mutex mutex_;
  mutable std::set<std::thread::id> arrived_;
  mutable std::latch gate_;
};

TEST(DifferenceWorkers, TraceLines) {
  const auto parts = row_of_boxes(3);
  const auto cutters = cutters_for(3);
  solid::ReferenceSolidCache cache;
  cache.worker_limit = 2;
  // A machine with one processor runs one worker, and the gate and the expected lines have to
  // follow that number.
  const std::uint64_t workers = std::min<std::uint64_t>(2, platform::processor_count());
  const auto controller = local_controller(UINT64_MAX / 2, 2);
  const WorkerGate gate(static_cast<std::ptrdiff_t>(workers));
  ::setenv("OV_STL_TRACE", "", 1);
  ::testing::internal::CaptureStderr();
  auto result =
      bounded([&] { return evaluate_difference(parts, cutters, cache, true, controller, gate); });
  const std::string trace = ::testing::internal::GetCapturedStderr();
  ::unsetenv("OV_STL_TRACE");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_NE(trace.find(fmt::format("DIFFERENCE parts=3 cutters=3 workers={}\n", workers)),
            std::string::npos)
      << trace;
  // Three parts and three cutters are six boxes, hence 72 faces and 48 vertices.
  EXPECT_NE(trace.find(fmt::format("DIFFERENCE adaptive worker_cache_weight_bytes={} "
                                   "input_faces=72 input_vertices=48 admission_budget_bytes={}\n",
                                   worker_cache_weight_bytes(parts, cutters), UINT64_MAX / 2)),
            std::string::npos);
  // Workers may finish in any order, so each part's line is searched for separately.
  for (int part = 0; part < 3; ++part)
    EXPECT_TRUE(std::regex_search(
        trace, std::regex(fmt::format("DIFFERENCE part={} elapsed=[0-9.]+(s|ms|µs|ns) "
                                      "faces=Ok\\(\\d+\\)\n",
                                      part))));
  // A worker is admitted once and then takes several parts under that ticket: two workers for
  // three parts count as two jobs.
  EXPECT_EQ(controller->report().admitted_jobs, workers);
}

TEST(ParallelEvaluation, FinishedStlBytesDoNotDependOnWorkersOrAdmission) {
  const TreeBuilder t = sample_tree();
  session::test::ScratchFolder scratch;
  const auto stl_of = [&](std::uint64_t workers, CsgStrategy strategy, bool adaptive) {
    ProductionJob job;
    job.sources = t.lists;
    job.grid = true;
    job.worker_limit = workers;
    job.csg_strategy = strategy;
    job.adaptive = adaptive;
    const auto target =
        scratch.path() / fmt::format("{}-{}-{}.stl", workers, as_str(strategy), adaptive);
    auto written = bounded([&] {
      return export_finished_stl(job, {target, true}, session::ProgressHandle());
    });
    EXPECT_TRUE(written) << written.error().message();
    std::ifstream in(target, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const CsgStrategy strategy :
       {CsgStrategy::Baseline, CsgStrategy::Grouped, CsgStrategy::GroupedFrontier}) {
    const std::string reference = stl_of(1, strategy, false);
    // More than the 84 bytes of header and count means that at least one triangle was written, so
    // two empty files cannot pass as equal.
    ASSERT_GT(reference.size(), 84u);
    for (const std::uint64_t workers : {2u, 8u, 32u})
      for (const bool adaptive : {false, true})
        EXPECT_EQ(stl_of(workers, strategy, adaptive), reference)
            << as_str(strategy) << " workers=" << workers << " adaptive=" << adaptive;
  }
}

TEST(ParallelEvaluation, AFailedAdaptiveRunStillKeepsItsReport) {
  TreeBuilder t = sample_tree();
  // Objects are numbered in the order their boxes were added: 0 is the first base, so 3 is its
  // third cutter.
  t.lists.objects[3].facet->polygon_sizes[0] = 2;  // a cutter face of two corners
  ProductionJob job;
  auto parts = evaluate_job(t.lists, 4, CsgStrategy::Grouped, true, &job);
  ASSERT_FALSE(parts);
  // The text is searched for because wrapping adds prefixes in front of it.
  EXPECT_NE(message_of(parts.error()).find("生产面至少需要三个顶点"), std::string::npos);
  const auto report = job.scheduler_report();
  // The evaluation failed, but the report must be stored on the job all the same.
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["schema"], "KZ21-CSG-SCHEDULER-1");
}

TEST(SubtreeRanges, AdaptiveJobsHeavierThanTheMachineAreRefused) {
  TreeBuilder t;
  t.branch(kU, 2).leaf(t.box({0, 0, 0, 1, 1, 1})).leaf(t.box({3, 0, 0, 4, 1, 1}));
  auto ranges = child_subtree_ranges(t.lists, 0);
  ASSERT_TRUE(ranges);
  RangeSettings settings;
  settings.worker_count = 2;
  // A leaf job is weighed at slightly over 4 MiB, so 3 MiB is too little even for one on its own.
  // The message shows whole MiB.
  settings.controller = local_controller(3 * kMiB, 2);
  auto lists = bounded([&] { return evaluate_subtree_ranges(t.lists, *ranges, settings); });
  ASSERT_FALSE(lists);
  EXPECT_EQ(message_of(lists.error()), "command: 生产导出：自适应生产任务未完整返回");
  EXPECT_EQ(settings.controller->failure(), "单个导出任务估算需 4 MiB，超过当前机器允许的 3 MiB");

  // With room for one leaf job at a time both run, one after the other.
  settings.controller = local_controller(5 * kMiB, 2);
  lists = bounded([&] { return evaluate_subtree_ranges(t.lists, *ranges, settings); });
  ASSERT_TRUE(lists) << lists.error().message();
  EXPECT_EQ(lists->size(), 2u);
  const SchedulerReport report = settings.controller->report();
  EXPECT_EQ(report.admitted_jobs, 2u);
  EXPECT_EQ(report.peak_admitted_workers, 1u);
}

}  // namespace
}  // namespace ov::production

namespace ov::production {
namespace {

TEST(SubtreeRanges, LeafJobsRunUnderHeldTicketsKeepTheirOrderAndCount) {
  // One difference and many one-leaf jobs of two sizes: the leaf jobs are taken one after
  // another under tickets already held, and every job still comes back in its place.
  TreeBuilder t;
  constexpr std::uint32_t kLeaves = 40;
  t.branch(kU, kLeaves + 1);
  t.branch(kD, 2).leaf(t.box({0, 0, 0, 4, 4, 4})).leaf(t.box({1, 1, 3, 2, 2, 5}));
  for (std::uint32_t i = 0; i < kLeaves; ++i) {
    // Boxes start 3 apart and are at most 2 wide, so the leaves stay separate. Each third one is
    // larger, which makes a result in the wrong place visible in the mesh comparison.
    const double x = 10.0 + 3.0 * i;
    t.leaf(i % 3 == 0 ? t.box({x, 0, 0, x + 2, 2, 2}) : t.box({x, 0, 0, x + 1, 1, 1}));
  }
  auto ranges = child_subtree_ranges(t.lists, 0);
  ASSERT_TRUE(ranges);
  RangeSettings alone;
  alone.depth = 1;
  alone.worker_count = 2;
  // The reference run has two workers and no controller, so the same order is expected of both
  // kinds of scheduling.
  auto reference = bounded([&] { return evaluate_subtree_ranges(t.lists, *ranges, alone); });
  ASSERT_TRUE(reference) << reference.error().message();
  ASSERT_EQ(reference->size(), kLeaves + 1);
  for (const std::uint64_t workers : {1u, 3u}) {
    RangeSettings settings = alone;
    settings.worker_count = workers;
    settings.controller = local_controller(UINT64_MAX / 2, workers);
    auto lists = bounded([&] { return evaluate_subtree_ranges(t.lists, *ranges, settings); });
    ASSERT_TRUE(lists) << lists.error().message();
    ASSERT_EQ(lists->size(), reference->size());
    for (std::size_t i = 0; i < lists->size(); ++i) {
      // Sizes are asserted first so that the part index is valid in both lists.
      ASSERT_EQ((*lists)[i].size(), (*reference)[i].size()) << i;
      for (std::size_t p = 0; p < (*lists)[i].size(); ++p)
        EXPECT_EQ((*lists)[i][p].mesh, (*reference)[i][p].mesh) << i << " " << p;
    }
    const SchedulerReport report = settings.controller->report();
    // Each leaf counts as an admitted job even when it runs under a ticket that is already held:
    // 40 leaves and one difference make 41.
    EXPECT_EQ(report.admitted_jobs, kLeaves + 1) << workers;
    // Reusing a ticket must not raise the number of workers admitted at the same time above the
    // limit.
    EXPECT_LE(report.peak_admitted_workers, workers);
  }
}

}  // namespace
}  // namespace ov::production
