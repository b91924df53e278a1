#include "ov-production/files/finished_stl.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../ov-session/tests/app_fixtures.hpp"
#include "ov-core/hash.hpp"
#include "../../ov-session/tests/prod_fixtures.hpp"

namespace ov::production {
namespace {

std::string error_text(const session::SessionError& e) {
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

TEST(FinishedStl, NativeJobWritesEveryPartAndCommitsTheHandle) {
  session::test::ScratchFolder scratch;
  const auto target = scratch.path() / "model.stl";
  const auto job = native_tetra_job();
  EXPECT_EQ(job.expected_triangle_count(), 8u);
  session::ProgressHandle progress;
  auto summary = export_finished_stl(job, {target, true}, progress);
  ASSERT_TRUE(summary) << summary.error().message();
  const auto bytes = read_text(target);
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

TEST(FinishedStl, RefusalsComeBeforeAnyEvaluation) {
  session::test::ScratchFolder scratch;
  const auto target = scratch.path() / "model.stl";
  const auto job = native_tetra_job();
  // A cancelled handle would stop the evaluation at its first stage: these errors come first.
  session::ProgressHandle cancelled;
  cancelled.cancel();
  const std::string not_binary = "生产导出：模型交换模式只支持二进制 STL";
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
  EXPECT_EQ(finished->compaction->compacted_parts + finished->compaction->retained_parts, 2u);
  EXPECT_EQ(finished->stl.triangles, finished->compaction->output_triangles);
  EXPECT_EQ(read_text(target).size(), finished->stl.bytes);
}

}  // namespace
}  // namespace ov::production
