#include "ov-production/files/exchange_stl.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "../../ov-session/tests/app_fixtures.hpp"
#include "ov-core/hash.hpp"
#include "ov-io/write_lock.hpp"

namespace ov::production {
namespace {

using Tri = std::array<std::array<double, 3>, 3>;

ProductionJob make_job(bool grid, bool native,
                       ProductionPrecision precision = {ProductionPrecision::Grid{}}) {
  ProductionJob job;
  job.grid = grid;
  job.native = native;
  job.precision = precision;
  return job;
}

ExchangePart part(std::vector<solid::Point3> positions, std::vector<solid::Triangle> triangles) {
  ExchangePart p;
  p.mesh.positions = std::move(positions);
  p.mesh.triangles = std::move(triangles);
  return p;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

float f32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  float v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

std::size_t entries(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (!e.path().filename().string().ends_with(".ov-write.lock")) ++n;
  return n;
}

// Part 0: a unit square as two triangles. Part 1: a degenerate triangle, then one good one.
std::vector<ExchangePart> two_parts() {
  std::vector<ExchangePart> parts;
  parts.push_back(part({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}));
  parts.push_back(part({{0, 0, 1}, {2, 0, 1}, {0, 0, 1}, {0, 2, 1}}, {{0, 2, 1}, {0, 1, 3}}));
  return parts;
}

TEST(ExchangeStl, FileLayoutRangesAndDigest) {
  session::test::ScratchFolder folder;
  const auto target = folder.path() / "model.stl";
  const auto job = make_job(true, false);
  session::ProgressHandle progress;
  auto summary = write_exchange_stl(job, two_parts(), target, progress, false, false);
  ASSERT_TRUE(summary.has_value()) << summary.error().message();

  const auto bytes = read_bytes(target);
  ASSERT_EQ(bytes.size(), 84u + 50u * 3u);
  const auto header = exchange_stl_header();
  EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 7), "OrvaCad");
  EXPECT_EQ(bytes[7], 0x20);
  EXPECT_EQ(bytes[8], 0x00);
  for (std::size_t i = 9; i < 80; ++i) EXPECT_EQ(bytes[i], 0x20) << i;
  std::uint32_t n;
  std::memcpy(&n, bytes.data() + 80, 4);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(summary->triangles, 3u);
  EXPECT_EQ(summary->bytes, bytes.size());
  EXPECT_EQ(summary->sha256, core::hash::digest_hex(core::hash::sha256(bytes)));
  EXPECT_EQ(summary->ranges, (std::vector<PartTriangleRange>{{0, 2}, {2, 1}}));
  EXPECT_EQ(summary->flags, (std::array<bool, 2>{true, true}));

  // Record 2 is part 1's good triangle: unit normal, then the corners in their order.
  const std::size_t r = 84 + 50 * 2;
  const std::array<float, 12> expected = {0, 0, 1, 0, 0, 1, 2, 0, 1, 0, 2, 1};
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(f32_at(bytes, r + 4 * i), expected[i]) << i;
  EXPECT_EQ(bytes[r + 48], 0);
  EXPECT_EQ(bytes[r + 49], 0);

  EXPECT_EQ(progress.run_state(), session::RunState::Committing);
  EXPECT_EQ(progress.snapshot().stage, "正在提交输出文件");
  EXPECT_EQ(entries(folder.path()), 1u);
  // The run is committed: a second plain call is refused at the commit and changes nothing.
  auto again = write_exchange_stl(job, two_parts(), target, progress, false, false);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "command: 操作已取消或已提交");
  EXPECT_EQ(read_bytes(target), bytes);
  EXPECT_EQ(entries(folder.path()), 1u);
}

TEST(ExchangeStl, IsolatedAndEmptyFiles) {
  session::test::ScratchFolder folder;
  const auto job = make_job(true, false);
  std::vector<ExchangePart> degenerate;
  degenerate.push_back(part({{0, 0, 0}, {1, 0, 0}}, {{0, 1, 1}}));
  degenerate.push_back(part({}, {}));
  session::ProgressHandle progress;
  auto refused =
      write_exchange_stl(job, degenerate, folder.path() / "a.stl", progress, false, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "command: 生产导出：当前范围没有可导出的三维面");
  EXPECT_EQ(entries(folder.path()), 0u);

  auto empty = write_exchange_stl(job, degenerate, folder.path() / "a.stl", progress, true, true);
  ASSERT_TRUE(empty.has_value());
  const auto bytes = read_bytes(folder.path() / "a.stl");
  EXPECT_EQ(bytes.size(), 84u);
  EXPECT_EQ(empty->sha256, core::hash::digest_hex(core::hash::sha256(bytes)));
  EXPECT_EQ(empty->ranges, (std::vector<PartTriangleRange>{{0, 0}, {0, 0}}));
  // Isolated commits leave the caller's run open for further files.
  EXPECT_EQ(progress.run_state(), session::RunState::Running);
  EXPECT_EQ(progress.snapshot().stage, "正在保存隔离交换部件");
  EXPECT_TRUE(write_exchange_stl(job, two_parts(), folder.path() / "b.stl", progress, false, false)
                  .has_value());
}

TEST(ExchangeStl, RefusalsLeaveTheTargetAlone) {
  session::test::ScratchFolder folder;
  const auto target = folder.path() / "m.stl";
  folder.write("m.stl", "previous");
  const auto job = make_job(true, false);
  const double nan = std::numeric_limits<double>::quiet_NaN();

  auto bad_index = two_parts();
  bad_index[1].mesh.triangles.push_back({0, 1, 4});
  auto far = two_parts();
  far[0].mesh.positions[2] = {100000.1, 0, 0};
  auto not_finite = two_parts();
  not_finite[1].mesh.positions[3] = {0, nan, 1};

  const struct {
    std::vector<ExchangePart> parts;
    std::string message;
  } cases[] = {
      {bad_index, "command: 生产导出：交换部件的面索引超出顶点范围"},
      {far, "command: 生产导出：成品坐标越界或 f32 存储误差超过 0.01 mm"},
      {not_finite, "command: 生产导出：成品坐标越界或 f32 存储误差超过 0.01 mm"},
  };
  for (const auto& c : cases) {
    auto result = write_exchange_stl(job, c.parts, target, session::ProgressHandle{}, false, false);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
  }

  session::ProgressHandle cancelled;
  cancelled.cancel();
  auto stopped = write_exchange_stl(job, two_parts(), target, cancelled, false, false);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message(), "command: 操作已取消");

  auto lock = io::acquire_write_lock(target);
  ASSERT_TRUE(lock.has_value());
  auto locked =
      write_exchange_stl(job, two_parts(), target, session::ProgressHandle{}, false, false);
  ASSERT_FALSE(locked.has_value());
  ASSERT_TRUE(locked.error().is<session::SessionError::Io>());
  EXPECT_EQ(locked.error().get_if<session::SessionError::Io>()->error.kind,
            io::IoErrorKind::WouldBlock);

  EXPECT_EQ(read_bytes(target),
            (std::vector<std::uint8_t>{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
  EXPECT_EQ(entries(folder.path()), 1u);
}

// A strip of 100,000 triangles (several encoding blocks), every seventh one degenerate.
ExchangePart long_strip() {
  std::vector<solid::Point3> positions;
  std::vector<solid::Triangle> triangles;
  for (std::uint32_t i = 0; i < 50'001; ++i) {
    const double x = 0.001 * i;
    positions.push_back({x, 0, std::sin(x)});
    positions.push_back({x, 1, std::cos(x)});
  }
  for (std::uint32_t t = 0; t < 100'000; ++t) {
    const std::uint32_t a = 2 * (t / 2);
    if (t % 7 == 3)
      triangles.push_back({a, a, a + 1});
    else if (t % 2 == 0)
      triangles.push_back({a, a + 2, a + 1});
    else
      triangles.push_back({a + 1, a + 2, a + 3});
  }
  return part(std::move(positions), std::move(triangles));
}

// The records are encoded in parallel blocks: the file and the first error in triangle order
// must not depend on how many threads take part.
TEST(ExchangeStl, SameBytesAndFirstErrorOnAnyThreadCount) {
  session::test::ScratchFolder folder;
  const auto job = make_job(false, true);
  std::vector<ExchangePart> parts = two_parts();
  parts.push_back(long_strip());
  auto broken = parts;
  // Two bad triangles in later blocks: the earlier one's error is the one reported.
  broken[2].mesh.positions[60'001] = {std::numeric_limits<double>::infinity(), 0, 0};
  broken[2].mesh.triangles[90'000] = {0, 1, 200'000};

  std::vector<std::vector<std::uint8_t>> files;
  for (const std::size_t threads : {1, 4, 32}) {
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    std::string name = "m";
    name += std::to_string(threads);
    const auto target = folder.path() / (name + ".stl");
    auto summary = write_exchange_stl(job, parts, target, session::ProgressHandle{}, false, false);
    ASSERT_TRUE(summary.has_value()) << summary.error().message();
    EXPECT_EQ(summary->ranges[2].count, 100'000u - 14'286u);
    files.push_back(read_bytes(target));
    auto failed = write_exchange_stl(job, broken, folder.path() / "x.stl",
                                     session::ProgressHandle{}, false, false);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(),
              "command: 生产导出：成品坐标越界或 f32 存储误差超过 0.01 mm")
        << threads;
  }
  EXPECT_EQ(files[0], files[1]);
  EXPECT_EQ(files[0], files[2]);
}

// A file too large to keep its records between the count and the write streams them round by
// round: its records are those of its halves written as small files one after the other, on
// any thread count, and its digest is the file's.
TEST(ExchangeStl, AStreamedFileHoldsTheRecordsOfItsHalvesOnAnyThreadCount) {
  session::test::ScratchFolder folder;
  for (const bool native : {false, true}) {
    const auto job = make_job(false, native);
    ExchangePart whole = long_strip();
    const ExchangePart strip = whole;
    for (int copy = 1; copy < 4; ++copy)  // 400,000 triangles, several rounds
      whole.mesh.triangles.insert(whole.mesh.triangles.end(), strip.mesh.triangles.begin(),
                                  strip.mesh.triangles.end());
    const std::size_t half = whole.mesh.triangles.size() / 2;
    ExchangePart first = whole, second = whole;
    first.mesh.triangles.resize(half);
    second.mesh.triangles.erase(second.mesh.triangles.begin(),
                                second.mesh.triangles.begin() + static_cast<std::ptrdiff_t>(half));
    std::vector<std::uint8_t> expected;
    std::uint64_t expected_count = 0;
    for (const ExchangePart* piece : {&first, &second}) {
      const auto target = folder.path() / "half.stl";
      auto summary = write_exchange_stl(job, std::vector<ExchangePart>{*piece}, target,
                                        session::ProgressHandle{}, false, false);
      ASSERT_TRUE(summary.has_value()) << summary.error().message();
      expected_count += summary->triangles;
      const auto bytes = read_bytes(target);
      expected.insert(expected.end(), bytes.begin() + kStlHeaderBytes, bytes.end());
    }
    for (const std::size_t threads : {1, 4, 32}) {
      const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      const auto target = folder.path() / "whole.stl";
      auto summary = write_exchange_stl(job, std::vector<ExchangePart>{whole}, target,
                                        session::ProgressHandle{}, false, false);
      ASSERT_TRUE(summary.has_value()) << summary.error().message();
      EXPECT_EQ(summary->triangles, expected_count);
      const auto bytes = read_bytes(target);
      std::uint32_t count = 0;
      std::memcpy(&count, bytes.data() + 80, 4);
      EXPECT_EQ(count, expected_count) << threads;
      EXPECT_TRUE(std::equal(bytes.begin() + kStlHeaderBytes, bytes.end(), expected.begin(),
                             expected.end()))
          << native << " " << threads;
      EXPECT_EQ(summary->sha256, core::hash::digest_hex(core::hash::sha256(bytes)));
    }
  }
}

// The rounds of a streamed file reuse their buffers across parts of different sizes: every
// part's records are those it has written alone, in part order, with its own range.
TEST(ExchangeStl, AStreamedFileOfSeveralPartsHoldsEachPartsRecords) {
  session::test::ScratchFolder folder;
  for (const bool native : {false, true}) {
    const auto job = make_job(false, native);
    const ExchangePart strip = long_strip();
    ExchangePart large = strip;
    for (int copy = 1; copy < 3; ++copy)
      large.mesh.triangles.insert(large.mesh.triangles.end(), strip.mesh.triangles.begin(),
                                  strip.mesh.triangles.end());
    ExchangePart small = strip;
    small.mesh.triangles.resize(5000);
    const std::vector<ExchangePart> parts{large, small, strip, small};
    std::vector<std::uint8_t> expected;
    std::vector<std::uint32_t> counts;
    for (const ExchangePart& piece : parts) {
      const auto target = folder.path() / "alone.stl";
      auto summary = write_exchange_stl(job, std::vector<ExchangePart>{piece}, target,
                                        session::ProgressHandle{}, false, false);
      ASSERT_TRUE(summary.has_value()) << summary.error().message();
      counts.push_back(static_cast<std::uint32_t>(summary->triangles));
      const auto bytes = read_bytes(target);
      expected.insert(expected.end(), bytes.begin() + kStlHeaderBytes, bytes.end());
    }
    for (const std::size_t threads : {1, 8}) {
      const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      const auto target = folder.path() / "all.stl";
      auto summary =
          write_exchange_stl(job, parts, target, session::ProgressHandle{}, false, false);
      ASSERT_TRUE(summary.has_value()) << summary.error().message();
      const auto bytes = read_bytes(target);
      EXPECT_TRUE(std::equal(bytes.begin() + kStlHeaderBytes, bytes.end(), expected.begin(),
                             expected.end()))
          << native << " " << threads;
      ASSERT_EQ(summary->ranges.size(), parts.size());
      std::uint32_t first = 0;
      for (std::size_t p = 0; p < parts.size(); ++p) {
        EXPECT_EQ(summary->ranges[p].first, first) << p;
        EXPECT_EQ(summary->ranges[p].count, counts[p]) << p;
        first += counts[p];
      }
    }
  }
}

// A part computes each vertex's corner once: an unused bad vertex fails nothing, and a triangle
// using one fails with the first failing corner's error, after an earlier bad index.
void expect_corners_shared_and_failing_only_where_used(const ProductionJob& job) {
  session::test::ScratchFolder folder;
  const double inf = std::numeric_limits<double>::infinity();
  const auto write = [&](const ExchangePart& p) {
    return write_exchange_stl(job, std::vector<ExchangePart>{p}, folder.path() / "c.stl",
                              session::ProgressHandle{}, false, false);
  };
  ExchangePart square = part({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  ASSERT_TRUE(write(square).has_value());
  const auto plain = read_bytes(folder.path() / "c.stl");

  ExchangePart unused = square;
  unused.mesh.positions.push_back({inf, 0, 0});
  unused.mesh.positions.push_back({1e9, 0, 0});
  ASSERT_TRUE(write(unused).has_value());
  EXPECT_EQ(read_bytes(folder.path() / "c.stl"), plain);

  const struct {
    std::vector<solid::Triangle> extra;
    std::string message;
  } cases[] = {
      {{{0, 1, 4}}, "command: 生产导出：成品坐标越界或 f32 存储误差超过 0.01 mm"},
      {{{0, 5, 4}}, "command: 生产导出：成品坐标越界或 f32 存储误差超过 0.01 mm"},
      {{{0, 1, 9}, {0, 1, 4}}, "command: 生产导出：交换部件的面索引超出顶点范围"},
  };
  for (const auto& c : cases) {
    ExchangePart broken = unused;
    broken.mesh.triangles.insert(broken.mesh.triangles.end(), c.extra.begin(), c.extra.end());
    auto result = write(broken);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
  }
}

TEST(ExchangeStl, NativeCornersAreSharedAndFailOnlyWhereUsed) {
  expect_corners_shared_and_failing_only_where_used(make_job(false, true));
}

TEST(ExchangeStl, EvaluatedCornersAreSharedAndFailOnlyWhereUsed) {
  expect_corners_shared_and_failing_only_where_used(make_job(true, false));
}

TEST(ExchangeStl, TriangleLimit) {
  EXPECT_TRUE(check_exchange_stl_triangles(150'000'000).has_value());
  auto over = check_exchange_stl_triangles(150'000'001);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "command: 生产导出：模型交换 STL 超过 1.5 亿三角面");
}

std::optional<StlRecord> record_of(const ProductionJob& job, const Tri& t) {
  auto r = exchange_stl_record(job, t);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r.value_or(std::nullopt);
}

TEST(ExchangeStl, HalfwayCoordinatesPerRule) {
  const auto grid = make_job(true, false);
  const auto native = make_job(false, true);
  const struct {
    double c;
    float evaluated, native_stored;
  } cases[] = {
      {-0.03125, -0.0313f, -0.0312f},
      {0.03125, 0.0313f, 0.0313f},
  };
  for (const auto& c : cases) {
    const Tri t = {{{c.c, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
    EXPECT_EQ(record_of(grid, t)->corners[0][0], c.evaluated) << c.c;
    EXPECT_EQ(record_of(native, t)->corners[0][0], c.native_stored) << c.c;
  }
}

TEST(ExchangeStl, DegenerateAndTinyTriangles) {
  const auto grid = make_job(true, false);
  const auto native = make_job(false, true);
  // Two corners equal after rounding: skipped, not an error.
  EXPECT_FALSE(record_of(grid, {{{0, 0, 0}, {0.00001, 0, 0}, {0, 1, 0}}}).has_value());
  // A native edge below 1e-8 mm: skipped.
  EXPECT_FALSE(record_of(native, {{{0, 0, 0}, {5e-9, 0, 0}, {0, 1, 0}}}).has_value());
  // A native cross product between 1e-16 and 1e-10 in squared length stays unnormalised.
  auto small = record_of(native, {{{0, 0, 0}, {0.001, 0, 0}, {0, 0.0001, 0}}});
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->normal[0], 0.0f);
  EXPECT_EQ(small->normal[1], 0.0f);
  EXPECT_NEAR(small->normal[2], 1e-7, 1e-12);
  auto unit = record_of(native, {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}});
  ASSERT_TRUE(unit.has_value());
  EXPECT_EQ(unit->normal, (std::array<float, 3>{0, 0, 1}));
}

TEST(ExchangeStl, ToleranceJobKeepsTheStorageBudget) {
  const auto job = make_job(false, false, {ProductionPrecision::Tolerance{0.001}});
  // Rounded to the 0.0001 grid and then to f32 near 1000, each corner moves about 0.00006 per
  // axis: 0.000107 in all, over the budget of 0.0001.
  const double moved = 1000.00006;
  auto over = exchange_stl_record(job, {{{moved, moved, moved}, {0, 0, 0}, {1, 0, 0}}});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(),
            "command: 生产导出：STL coordinate exceeds storage error budget");
  const double kept = 1000.00004;
  EXPECT_TRUE(exchange_stl_record(job, {{{kept, kept, kept}, {0, 0, 0}, {1, 0, 0}}}).has_value());
}

}  // namespace
}  // namespace ov::production
