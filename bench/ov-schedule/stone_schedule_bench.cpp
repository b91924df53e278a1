// The stone schedule of whole documents: `compute` on the sample ring (small, and the benchmark
// model of 1000 library stones on a 2,000,000-triangle shank) and on pairs of repeated earring
// groups, and the jewellery copy search alone over 16 to 512 groups: linear when every group
// is a copy of the first, quadratic when none is. Counter "charged_bytes": what one computation
// charged to its budget (the copies, the schedule and, with copies, the deduplicated schedule).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "orvacad-jcd/writer.hpp"
#include "ov-session/session.hpp"
#include "ov-schedule/assembly_copies.hpp"
#include "ov-schedule/collection.hpp"
#include "ov-schedule/compute.hpp"
#include "ov-geometry/transform.hpp"
#include "ov-resources/coordinator.hpp"
#include "sample-model/sample_model.hpp"

namespace fs = std::filesystem;
using namespace ov;

namespace {

jcd::Matrix words(const geometry::Mat4& m) {
  jcd::Matrix w{};
  for (std::size_t i = 0; i < 16; ++i) w[i] = std::bit_cast<std::uint32_t>(m[i]);
  return w;
}

jcd::JcdObjectHeader header(std::uint32_t flags = 0) {
  jcd::JcdObjectHeader h;
  h.flags = flags;
  h.facet_frame = words(geometry::Mat4::identity());
  h.placement = words(geometry::Mat4::identity());
  return h;
}

geometry::Point3f place(const geometry::Mat4& m, float x, float y, float z) {
  return {x * m[0] + y * m[4] + z * m[8] + m[12], x * m[1] + y * m[5] + z * m[9] + m[13],
          x * m[2] + y * m[6] + z * m[10] + m[14]};
}

// One earring: a metal hoop of `segments` x 8 quads and three library stones, placed by `m`.
jcd::JcdObject earring(const geometry::Mat4& m, int segments, float stone_shift) {
  jcd::Facet hoop;
  hoop.header = header();
  constexpr int kAround = 8;
  for (int i = 0; i < segments; ++i) {
    const double a = 2 * M_PI * i / segments;
    for (int k = 0; k < kAround; ++k) {
      const double b = 2 * M_PI * k / kAround;
      const double r = 6 + 0.6 * std::cos(b);
      const auto p =
          place(m, static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)),
                static_cast<float>(0.6 * std::sin(b)));
      hoop.points.push_back({p.x, p.y, p.z, 0});
    }
  }
  for (int i = 0; i < segments; ++i)
    for (int k = 0; k < kAround; ++k) {
      const auto at = [&](int ii, int kk) {
        return static_cast<std::uint32_t>((ii % segments) * kAround + kk % kAround);
      };
      hoop.polygon_sizes.push_back(4);
      hoop.polygon_indices.insert(hoop.polygon_indices.end(),
                                  {at(i, k), at(i + 1, k), at(i + 1, k + 1), at(i, k + 1)});
    }
  jcd::Group g;
  g.header = header();
  g.header.placement = words(m);
  g.aux_matrix = words(geometry::Mat4::identity());
  g.group_kind = 2;
  g.members.push_back(std::move(hoop));
  for (int s = 0; s < 3; ++s) {
    jcd::Ref stone;
    stone.header = header(0x200);
    geometry::Mat4 local = geometry::Mat4::identity();
    local[12] = 6.0f + (s == 2 ? stone_shift : 0.0f);
    local[13] = static_cast<float>(s - 1);
    local[14] = 0.8f;
    stone.transform = words(geometry::transform::mat4_mul(local, m));
    stone.target = 0;
    g.members.push_back(std::move(stone));
  }
  return g;
}

// `groups` earrings, each turned by a quarter turn and moved on an 8 mm grid: placements exact
// in f32, and coordinates small enough (under 160 mm) that every earring's points, expressed in
// its own frame, agree within the copy tolerance.
jcd::JcdDocument earrings(int groups, int segments, bool distinct = false) {
  jcd::JcdDocument doc;
  doc.objects.emplace();
  constexpr float kCos[4] = {1, 0, -1, 0};
  for (int i = 0; i < groups; ++i) {
    const float c = kCos[i % 4], s = kCos[(i + 3) % 4];
    const geometry::Mat4 m{{c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, static_cast<float>(8 * (i % 20)),
                            static_cast<float>(8 * (i / 20)), 0, 1}};
    doc.objects->push_back(
        {earring(m, segments, distinct ? 0.001f * static_cast<float>(i) : 0.0f), ':'});
  }
  return doc;
}

// A session holding one document written to a temporary file.
struct OpenDocument {
  fs::path file;
  session::Session session;
  const session::DocumentEntry* entry = nullptr;

  explicit OpenDocument(const jcd::JcdDocument& doc)
      : file(fs::temp_directory_path() /
             ("ov-stone-bench-" + std::to_string(::getpid()) + ".jcd")) {
    const auto bytes = jcd::write_jcd_document(doc);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (session.open_document(file)) entry = session.current_document();
  }
  ~OpenDocument() { fs::remove(file); }
};

// What one computation charges: the copies, the schedule and the deduplicated schedule on one
// budget, as compute runs them.
std::uint64_t charged_bytes(const session::DocumentEntry& entry) {
  session::ProgressHandle progress;
  schedule::ScheduleBudget budget;
  const auto status = resources::resource_status();
  budget.limit =
      status.memory_budget > status.reserved ? status.memory_budget - status.reserved : 0;
  budget.reservation = budget.open_reservation();
  auto copies = schedule::assembly_copies::identify(entry, false, progress, budget, std::nullopt);
  if (!copies) return 0;
  if (!schedule::stone_schedule::collect(entry, false, progress, budget, {}, std::nullopt)) return 0;
  if (!copies->empty() &&
      !schedule::stone_schedule::collect(entry, false, progress, budget, *copies, std::nullopt))
    return 0;
  return budget.charged;
}

void run_compute(benchmark::State& state, const OpenDocument& open) {
  if (open.entry == nullptr) {
    state.SkipWithError("document not opened");
    return;
  }
  std::uint64_t stones = 0, copies = 0;
  for (auto _ : state) {
    session::ProgressHandle progress;
    auto schedule = schedule::stone_schedule::compute(
        *open.entry, schedule::stone_schedule::HiddenStones::Skip, progress);
    if (!schedule) {
      state.SkipWithError(schedule.error().message().c_str());
      return;
    }
    stones = schedule->total_counted;
    copies = schedule->assembly_copies_removed;
  }
  state.counters["stones"] = static_cast<double>(stones);
  state.counters["copies"] = static_cast<double>(copies);
  state.counters["charged_bytes"] = static_cast<double>(charged_bytes(*open.entry));
}

void BM_ComputeSampleRing(benchmark::State& state) {
  const sample::SampleOptions options{
      .stones = static_cast<std::uint64_t>(state.range(0)),
      .shank_triangles = static_cast<std::uint64_t>(state.range(1))};
  const OpenDocument open(sample::build_sample_ring(options));
  run_compute(state, open);
}
BENCHMARK(BM_ComputeSampleRing)
    ->Args({9, 8192})
    ->Args({1000, 2'000'000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ComputeEarrings(benchmark::State& state) {
  const OpenDocument open(earrings(static_cast<int>(state.range(0)), 64));
  run_compute(state, open);
}
BENCHMARK(BM_ComputeEarrings)->Arg(2)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(1) = 1: every earring's last stone sits 0.001 mm further out, so no group is a copy and
// each is compared with every earlier one (keys equal, values differing near their end).
void BM_CopySearch(benchmark::State& state) {
  const OpenDocument open(earrings(static_cast<int>(state.range(0)), 16, state.range(1) != 0));
  if (open.entry == nullptr) {
    state.SkipWithError("document not opened");
    return;
  }
  for (auto _ : state) {
    session::ProgressHandle progress;
    schedule::ScheduleBudget budget;
    budget.limit = 1ull << 40;
    budget.reservation = budget.open_reservation();
    auto copies =
        schedule::assembly_copies::identify(*open.entry, false, progress, budget, std::nullopt);
    if (!copies) {
      state.SkipWithError(copies.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(copies->size());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CopySearch)
    ->ArgsProduct({{16, 32, 64, 128, 256, 512}, {0}})
    ->Complexity()
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CopySearch)
    ->ArgsProduct({{16, 32, 64, 128, 256, 512}, {1}})
    ->Complexity()
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
