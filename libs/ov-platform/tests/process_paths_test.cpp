/*
 * Checks that the folder reported for the running program really holds it, and that system errors
 * and hashing failures come out as one style of text.
 */
#include "ov-platform/process_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ov-core/hash.hpp"

namespace ov::platform {
namespace {

TEST(ProcessPaths, ExecutableFolderHoldsThisProgram) {
  const auto folder = executable_folder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(*folder));
  // The test binary's own file name is spelled out here, so renaming the build target makes this
  // check fail.
  EXPECT_TRUE(std::filesystem::exists(*folder / "ov_platform_process_paths_test"));
}

TEST(ProcessPaths, IoErrorText) {
  EXPECT_EQ(io_error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
            "No such file or directory (os error 2)");
}

TEST(ProcessPaths, FileHashErrorsReadLikeEveryOtherFileError) {
  const std::filesystem::path folder = ::testing::TempDir();
  const std::filesystem::path file = folder / "process-paths-hash-text";
  std::ofstream(file) << "x";
  // The second path goes below a regular file, hence error 20; the folder exists but cannot be
  // hashed, so its text carries no system error number.
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {folder / "process-paths-missing", "No such file or directory (os error 2)"},
      {file / "below", "Not a directory (os error 20)"},
      {folder, "not a regular file"},
  };
  for (const auto& [path, text] : cases) {
    const auto digest = core::hash::sha256_file(path);
    ASSERT_FALSE(digest) << path;
    EXPECT_EQ(io_error_text(digest.error()), text) << path;
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace ov::platform
