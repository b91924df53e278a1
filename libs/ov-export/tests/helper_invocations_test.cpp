/*
 * Checks the command lines, environment additions and file lists prepared for the helper programs,
 * without starting any of them. The Python helper's environment depends on a variable of the test
 * process itself, so the first test sets and clears it between calls and leaves it unset.
 */
#include "ov-export/job/helper_invocations.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace ov::exporter {
namespace {

TEST(HelperInvocations, CommandLines) {
  const HelperPaths paths = HelperPaths::beside("/opt/kz");
  EXPECT_EQ(paths.gozwright, "/opt/kz/helpers/gozwright");
  EXPECT_EQ(paths.script, "/opt/kz/helpers/export_files.py");
  const auto goz = gozwright_command(paths, {"--parts", "t.tsv", "m.GoZ", "--name", "KZ"});
  EXPECT_EQ(goz.program, paths.gozwright);
  EXPECT_TRUE(goz.environment_additions.empty());  // gozwright never gets the writer variable
  ::unsetenv("KZ_3DM_MESH_WRITER");
  const auto unset = python_export_command(paths, "pdf", "in.json", "out.pdf");
  // With -E Python ignores its PYTHON* variables and with -s it leaves out the user's site
  // packages, so the user's setup cannot change the helper.
  EXPECT_EQ(unset.arguments, (std::vector<std::string>{"-E", "-s", paths.script.native(), "pdf",
                                                       "in.json", "out.pdf"}));
  ASSERT_EQ(unset.environment_additions.size(), 1u);
  EXPECT_EQ(unset.environment_additions[0].second, "native");
  ::setenv("KZ_3DM_MESH_WRITER", "", 1);
  // Set but empty still counts as set: no default is added, and the child inherits the value as it
  // is.
  EXPECT_TRUE(python_export_command(paths, "pdf", "a", "b").environment_additions.empty());
  ::unsetenv("KZ_3DM_MESH_WRITER");
  // A path that is not valid UTF-8 reaches the child as its bytes.
  const std::filesystem::path odd = std::string("/tmp/\xff.json");
  EXPECT_EQ(python_export_command(paths, "pdf", odd, "b").arguments[4], "/tmp/\xff.json");
}

TEST(HelperInvocations, SplitFileListAndCancelText) {
  EXPECT_EQ(goz_split_file_list(3), "part-00001.GoZ\npart-00002.GoZ\npart-00003.GoZ\n");
  // Zero parts still lists one file.
  EXPECT_EQ(goz_split_file_list(0), "part-00001.GoZ\n");
  // Numbers are padded to five digits but not cut, so 123456 keeps all six.
  const std::string big = goz_split_file_list(123456);
  EXPECT_TRUE(big.ends_with("part-123456.GoZ\n"));
  core::CancelFlag cancel;
  EXPECT_EQ(cancelled_text(cancel), std::nullopt);
  cancel.cancel();
  EXPECT_EQ(cancelled_text(cancel), "已取消");
}

}  // namespace
}  // namespace ov::exporter
