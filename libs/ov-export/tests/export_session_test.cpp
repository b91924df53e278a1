/*
 * Covers the steps before an export runs: finding the resource folders, opening a model as a
 * session and turning settings into an STL job. Each test works in its own scratch folder and
 * builds up files step by step, so later expectations depend on what earlier lines created.
 * Failures come back as error text, not as exceptions.
 */
#include "ov-export/job/export_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "exporter_test_support.hpp"

namespace ov::exporter {
namespace {

using testing::ScratchFolder;

TEST(ExportSession, ResourceLayout) {
  ScratchFolder root;
  // With an empty root there is no material directory, and the texture root falls back to the root
  // itself.
  auto layout = resource_layout(root.path(), std::nullopt);
  EXPECT_FALSE(layout.material_directory.has_value());
  EXPECT_EQ(layout.texture_root, root.path());
  EXPECT_FALSE(layout.gem_library.has_value());

  std::filesystem::create_directories(root.path() / "Material");
  std::filesystem::create_directories(root.path() / "gemlib");  // a folder is ignored
  layout = resource_layout(root.path(), std::nullopt);
  EXPECT_EQ(layout.material_directory, root.path() / "Material");
  EXPECT_EQ(layout.texture_root, root.path());
  EXPECT_FALSE(layout.gem_library.has_value());

  const auto chosen = root.path() / "lib" / "mats";
  std::filesystem::create_directories(chosen);
  std::filesystem::create_directories(root.path() / "lib" / "TxtrMap");
  // The chosen folder has no TxtrMap of its own yet, but its parent does, so the parent becomes
  // the texture root. Once the chosen folder gets one, it wins although the parent's is still
  // there.
  EXPECT_EQ(resource_layout(root.path(), chosen).texture_root, root.path() / "lib");
  std::filesystem::create_directories(chosen / "TxtrMap");
  EXPECT_EQ(resource_layout(root.path(), chosen).texture_root, chosen);
}

TEST(ExportSession, OpensTheModelOrReportsTheSessionError) {
  ScratchFolder root;
  const auto model = root.write("ring.jcd", std::string("SILKIDEASIGN0100#"));
  const auto session = open_export_session(model, root.path(), std::nullopt);
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_NE((*session)->current_document(), nullptr);

  const auto junk = root.write("junk.jcd", "not a model");
  const auto refused = open_export_session(junk, root.path(), std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().empty());

  // The model is the one that opened above, so the refusal can only come from the gemlib file. As
  // a regular file it is read as a library, unlike the folder of that name in the layout test.
  root.write("gemlib", "not a library");
  const auto bad_library = open_export_session(model, root.path(), std::nullopt);
  ASSERT_FALSE(bad_library.has_value());
  EXPECT_FALSE(bad_library.error().empty());
}

TEST(ExportSession, OriginalStlJobTakesTheSettings) {
  ScratchFolder root;
  const auto model = root.write("ring.jcd", std::string("SILKIDEASIGN0100#"));
  const auto session = open_export_session(model, root.path(), std::nullopt);
  ASSERT_TRUE(session.has_value()) << session.error();
  const session::DocumentEntry& entry = *(*session)->current_document();
  ExportSettings settings = default_export_settings(root.path());
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1. Asking for
  // 64 workers then expects 8 on a machine with 8 processors and 64 on one with 128, while a
  // request for 0 is raised to 1.
  const std::uint64_t processors = std::max(1u, std::thread::hardware_concurrency());
  struct Case {
    std::uint64_t workers;
    std::uint64_t limit;
  };
  for (const Case& c :
       {Case{0, 1}, Case{1, 1}, Case{64, std::min<std::uint64_t>(64, processors)}}) {
    settings.csg_workers = c.workers;
    const auto job = prepare_original_stl_job(entry, settings);
    ASSERT_TRUE(job.has_value()) << job.error();
    EXPECT_EQ(job->worker_limit, c.limit);
    EXPECT_TRUE(job->grid);
  }
  settings.csg_strategy = CsgStrategy::Grouped;
  settings.csg_adaptive = false;
  const auto grouped = prepare_original_stl_job(entry, settings);
  ASSERT_TRUE(grouped.has_value());
  EXPECT_EQ(grouped->csg_strategy, CsgStrategy::Grouped);
  EXPECT_FALSE(grouped->adaptive);
  settings.precision = Precision::Custom;
  // 0.2 lies above the 0.1 mm limit. The settings are not validated first here, so the refusal has
  // to come from the job preparation.
  settings.tolerance = 0.2;  // the tolerance preparation checks its own range
  const auto refused = prepare_original_stl_job(entry, settings);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("STL tolerance must be 0.000001..0.1 mm"), std::string::npos);
}

}  // namespace
}  // namespace ov::exporter
