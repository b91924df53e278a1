/*
 * Checks that reject_legacy_project_path refuses the qtrp extension in whatever case and leaves
 * other paths alone.
 */
#include "ov-io/legacy_path.hpp"

#include <gtest/gtest.h>

namespace ov::io {
namespace {

TEST(RejectLegacyProjectPath, OnlyTheFourLetterExtensionInAnyCase) {
  for (const char* refused : {"project.QTRP", "a.qtrp", "b.QtRp", "/some/folder/c.qtrp"}) {
    const auto result = reject_legacy_project_path(refused);
    ASSERT_FALSE(result.has_value()) << refused;
    EXPECT_EQ(result.error().kind, IoErrorKind::Unsupported);
    EXPECT_EQ(result.error().message, "QTRP 已停止支持，请使用 OV 或 JCD");
  }
  // These are near misses: a name that starts with its only dot has no extension, and longer,
  // shorter or dotless forms do not match.
  for (const char* accepted : {".qtrp", "a.qtrpx", "a.qtr", "a.ov", "folder/..", "qtrp", "/"}) {
    EXPECT_TRUE(reject_legacy_project_path(accepted).has_value()) << accepted;
  }
}

}  // namespace
}  // namespace ov::io
