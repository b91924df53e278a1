/*
 * Runs prepared native jobs through the finished STL writers and checks the file, its summary and
 * the state of the progress handle. An export counts its triangles, writes binary STL and moves
 * the handle to Committing, so one handle serves one output. The releasing variant produces the
 * same bytes but empties the job's scene on the way. Format and tolerance are checked first,
 * before cancellation is noticed and before a scene is let go.
 */
#include "ov-production/files/finished_stl.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../ov-session/tests/app_fixtures.hpp"
#include "ov-core/hash.hpp"
#include "../../ov-session/tests/object_fixtures.hpp"

namespace ov::production {
namespace {

std::string error_text(const session::SessionError& e) {
  // A command error's message() carries a "command: " prefix; its bare text lets the tests compare
  // the sentence alone.
  const auto* command = e.get_if<session::SessionError::Command>();
  return command ? command->text : e.message();
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string digest_of(const std::string& bytes) {
  return core::hash::digest_hex(core::hash::sha256(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

// Two tetrahedra of four triangles each, the second on layer 2.
ProductionJob native_tetra_job() {
  auto job = ProductionJob::prepare_native(
      session::test::entry_of({session::test::tetra(), session::test::tetra(true, 0x20000)}),
      RootSelection::All);
  EXPECT_TRUE(job) << job.error().message();
  return std::move(*job);
}

// The count one pass over every polygon gives (a polygon's corner run advances whether or not
// the polygon is used).
std::uint64_t counted_in_order(const scene::SceneObject& object) {
  std::uint64_t total = 0, run = 0;
  const auto& sizes = object.facet->polygon_sizes;
  const auto& indices = object.facet->polygon_indices;
  for (const std::int32_t size : sizes) {
    const std::uint64_t start = run;
    // The cast through a signed 64-bit value sign-extends, so a negative size moves the run
    // backwards modulo 2^64 instead of adding about four billion.
    run += static_cast<std::uint64_t>(static_cast<std::int64_t>(size));
    // Sizes below 3 are ruled out first, so the second cast sees a positive number. A polygon
    // whose corners would pass the end of the index list is dropped whole.
    if (size < 3 || start + static_cast<std::uint64_t>(size) > indices.size()) continue;
    // A polygon is split as a fan around its first corner: size 5 gives corners (0,1,2), (0,2,3)
    // and (0,3,4).
    for (std::int32_t k = 1; k + 1 < size; ++k) {
      const std::uint32_t i[3] = {indices[start], indices[start + static_cast<std::uint64_t>(k)],
                                  indices[start + static_cast<std::uint64_t>(k) + 1]};
      // A bad index drops just the fan triangles that use it. With corner 1 out of range, (0,1,2)
      // is lost while (0,2,3) still counts.
      if (i[0] >= object.points.size() || i[1] >= object.points.size() ||
          i[2] >= object.points.size())
        continue;
      const auto& a = object.points[i[0]];
      const auto& b = object.points[i[1]];
      const auto& c = object.points[i[2]];
      const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
      const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
      // The cross product of two edges is zero in all three components when the triangle has no
      // area, for example when a corner repeats. The test is exact, with no tolerance.
      if (uy * vz - uz * vy != 0.0 || uz * vx - ux * vz != 0.0 || ux * vy - uy * vx != 0.0) ++total;
    }
  }
  return total;
}

TEST(FinishedStl, ALargeObjectIsCountedAsInOnePass) {
  scene::SceneObject object;
  for (int i = 0; i < 400; ++i)
    object.points.push_back({float(i % 20), float(i / 20), float((i * 7) % 3)});
  object.facet.emplace();
  auto& sizes = object.facet->polygon_sizes;
  auto& indices = object.facet->polygon_indices;
  std::uint32_t seed = 1;
  // A fixed seed and unsigned wrap-around give the same polygons on each run.
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int p = 0; p < 200'000; ++p) {
    // Each 997th polygon has two corners, which checks that skipped polygons still advance the
    // run. The others have 3 to 6 corners.
    const std::int32_t size = p % 997 == 0 ? 2 : 3 + static_cast<std::int32_t>(next() % 4);
    sizes.push_back(size);
    for (std::int32_t k = 0; k < size; ++k)
      indices.push_back(p % 1201 == 0 && k == 1 ? 9999 : next() % 400);  // some out of range
  }
  // The last polygons run past the corners and are skipped.
  sizes.push_back(5);
  ProductionJob job;
  job.sources.objects.push_back(object);
  // Listing the object twice checks that counts add up across objects, hence the factor 2 below.
  job.sources.objects.push_back(object);
  const std::uint64_t expected = 2 * counted_in_order(object);
  // Guards against the comparison passing on a trivially small count.
  ASSERT_GT(expected, 200'000u);
  EXPECT_EQ(job.expected_triangle_count(), expected);
}

TEST(FinishedStl, NativeJobWritesEveryPartAndCommitsTheHandle) {
  session::test::ScratchFolder scratch;
  const auto target = scratch.path() / "model.stl";
  const auto job = native_tetra_job();
  EXPECT_EQ(job.expected_triangle_count(), 8u);
  session::ProgressHandle progress;
  // The flag after the path asks for binary STL; passing false is refused in a later test.
  auto summary = export_finished_stl(job, {target, true}, progress);
  ASSERT_TRUE(summary) << summary.error().message();
  const auto bytes = read_text(target);
  // Binary STL has an 80-byte header, a 4-byte count and 50 bytes per triangle: 84 + 400 = 484
  // bytes.
  EXPECT_EQ(bytes.size(), 84u + 50u * 8u);
  EXPECT_EQ(summary->triangles, 8u);
  EXPECT_EQ(summary->bytes, bytes.size());
  EXPECT_EQ(summary->sha256, digest_of(bytes));
  EXPECT_TRUE(summary->ranges.empty());
  EXPECT_EQ(progress.run_state(), session::RunState::Committing);
  EXPECT_FALSE(job.scheduler_report());

  // The handle has committed: a second output on it is refused and the file stays.
  auto again = export_finished_stl(job, {target, true}, progress);
  ASSERT_FALSE(again);
  EXPECT_EQ(error_text(again.error()), "操作已取消或已提交");
  EXPECT_EQ(read_text(target), bytes);

  // Where nobody watches, the same job writes the same bytes.
  const auto unobserved = scratch.path() / "audit.stl";
  auto audit = export_finished_stl_unobserved(job, {unobserved, true});
  ASSERT_TRUE(audit) << audit.error().message();
  EXPECT_EQ(read_text(unobserved), bytes);
}

// A caller done with the job's scene gets the same file, and the job keeps only what is read
// after it: its settings and scheduler report.
TEST(FinishedStl, ReleasingTheSceneWritesTheSameFile) {
  session::test::ScratchFolder scratch;
  const auto kept = scratch.path() / "kept.stl";
  ASSERT_TRUE(export_finished_stl(native_tetra_job(), {kept, true}, session::ProgressHandle{}));
  auto job = native_tetra_job();
  ASSERT_FALSE(job.sources.objects.empty());
  ASSERT_FALSE(job.source_paths.empty());
  // Read before the call, because the releasing writer modifies the job it is given.
  const auto workers = job.worker_limit;
  const auto target = scratch.path() / "released.stl";
  session::ProgressHandle progress;
  // A tolerance of 0.0 lies outside the permitted range but does no harm here, since
  // simplification is off.
  auto finished = write_finished_stl_releasing(job, {target, true}, progress, false, 0.0);
  ASSERT_TRUE(finished) << finished.error().message();
  EXPECT_EQ(read_text(target), read_text(kept));
  EXPECT_EQ(finished->stl.sha256, digest_of(read_text(kept)));
  EXPECT_FALSE(finished->compaction);
  EXPECT_EQ(progress.run_state(), session::RunState::Committing);
  EXPECT_TRUE(job.sources.objects.empty());
  EXPECT_TRUE(job.sources.render_tree.empty());
  EXPECT_TRUE(job.source_paths.empty());
  EXPECT_TRUE(job.native);
  EXPECT_EQ(job.worker_limit, workers);

  // Simplified, it checks the tolerance before anything is evaluated or let go.
  auto simplified = native_tetra_job();
  session::ProgressHandle cancelled;
  cancelled.cancel();
  // The handle is already cancelled, yet the tolerance message is the one returned, so that check
  // comes first. The scene survives, and the same job can be used for the valid call that follows.
  EXPECT_EQ(error_text(write_finished_stl_releasing(simplified, {target, true}, cancelled, true,
                                                    0.0100001)
                           .error()),
            "生产导出：成品简化公差须在 0.000001..0.01 mm");
  EXPECT_FALSE(simplified.sources.objects.empty());
  const auto compact = scratch.path() / "compact.stl";
  // 0.01 is the upper limit itself and is accepted.
  auto report = write_finished_stl_releasing(simplified, {compact, true}, session::ProgressHandle{},
                                             true, 0.01);
  ASSERT_TRUE(report) << report.error().message();
  ASSERT_TRUE(report->compaction);
  EXPECT_EQ(report->compaction->input_triangles, 8u);
  EXPECT_EQ(read_text(compact).size(), report->stl.bytes);
  EXPECT_TRUE(simplified.sources.objects.empty());
}

TEST(FinishedStl, RefusalsComeBeforeAnyEvaluation) {
  session::test::ScratchFolder scratch;
  const auto target = scratch.path() / "model.stl";
  const auto job = native_tetra_job();
  // A cancelled handle would stop the evaluation at its first stage: these errors come first.
  session::ProgressHandle cancelled;
  cancelled.cancel();
  const std::string not_binary = "生产导出：模型交换模式只支持二进制 STL";
  // Each entry point makes the binary check itself, so all four are called.
  EXPECT_EQ(error_text(write_finished_stl(job, {target, false}, cancelled, false, 0).error()),
            not_binary);
  EXPECT_EQ(error_text(export_finished_stl(job, {target, false}, cancelled).error()), not_binary);
  EXPECT_EQ(
      error_text(export_simplified_finished_stl(job, {target, false}, cancelled, 0.01).error()),
      not_binary);
  EXPECT_EQ(error_text(export_finished_stl_unobserved(job, {target, false}).error()), not_binary);
  EXPECT_EQ(
      error_text(export_simplified_finished_stl(job, {target, true}, cancelled, 0.0100001).error()),
      "生产导出：成品简化公差须在 0.000001..0.01 mm");
  // With valid settings the cancelled handle is finally noticed, which shows that the earlier
  // refusals came before it.
  EXPECT_EQ(error_text(export_finished_stl(job, {target, true}, cancelled).error()), "操作已取消");
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(FinishedStl, SimplifiedOutputCarriesItsReport) {
  session::test::ScratchFolder scratch;
  const auto target = scratch.path() / "model.stl";
  session::ProgressHandle progress;
  auto finished =
      export_simplified_finished_stl(native_tetra_job(), {target, true}, progress, 0.01);
  ASSERT_TRUE(finished) << finished.error().message();
  ASSERT_TRUE(finished->compaction);
  EXPECT_EQ(finished->compaction->input_triangles, 8u);
  // Each of the two tetrahedra is either compacted or retained, so the two counts sum to 2
  // whichever way each one goes.
  EXPECT_EQ(finished->compaction->compacted_parts + finished->compaction->retained_parts, 2u);
  EXPECT_EQ(finished->stl.triangles, finished->compaction->output_triangles);
  EXPECT_EQ(read_text(target).size(), finished->stl.bytes);
}

}  // namespace
}  // namespace ov::production
