#include "ov-platform/process_paths.hpp"

#include <gtest/gtest.h>

namespace ov::platform {
namespace {

TEST(ProcessPaths, ExecutableFolderHoldsThisProgram) {
  const auto folder = executable_folder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(*folder));
  EXPECT_TRUE(std::filesystem::exists(*folder / "ov_platform_process_paths_test"));
}

TEST(ProcessPaths, IoErrorText) {
  EXPECT_EQ(io_error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace ov::platform
