/*
 * Checks how resource folders are found under a root, and that opening a session gives either a
 * document or a non-empty error. Both tests add files to one scratch folder step by step, so the
 * order of the steps matters.
 */
#include "kz-exporter/export_session.hpp"

#include <gtest/gtest.h>

#include "exporter_test_support.hpp"

namespace ov::exporter {
namespace {

using testing::ScratchFolder;

TEST(ExportSession, ResourceLayout) {
  ScratchFolder root;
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
  // With TxtrMap beside the chosen folder, the texture root is the parent, lib.
  EXPECT_EQ(resource_layout(root.path(), chosen).texture_root, root.path() / "lib");
  // Both places now have a TxtrMap, and the one inside the chosen folder wins.
  std::filesystem::create_directories(chosen / "TxtrMap");
  EXPECT_EQ(resource_layout(root.path(), chosen).texture_root, chosen);
}

TEST(ExportSession, OpensTheModelOrReportsTheSessionError) {
  ScratchFolder root;
  const auto model = root.write("ring.jcd", std::string("SILKIDEASIGN0100#"));
  const auto session = open_export_session(model, root.path(), std::nullopt);
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_NE((*session)->current_document(), nullptr);

  // Tried before gemlib exists, so the refusal can only come from the model.
  const auto junk = root.write("junk.jcd", "not a model");
  const auto refused = open_export_session(junk, root.path(), std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().empty());

  // The model that opened above is now refused because of the unreadable library alone. This step
  // comes last, as the file stays in the root for every later open.
  root.write("gemlib", "not a library");
  const auto bad_library = open_export_session(model, root.path(), std::nullopt);
  ASSERT_FALSE(bad_library.has_value());
  EXPECT_FALSE(bad_library.error().empty());
}

}  // namespace
}  // namespace ov::exporter
