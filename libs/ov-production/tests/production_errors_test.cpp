/*
 * Pins the exact text each production error constructor yields, as users and callers may see it.
 * Each table entry must be a Command error whose stored text equals the expected string; wrapped
 * session errors show their own "command: " prefix inside it, while an I/O error passes its text
 * through unprefixed.
 */
#include "ov-production/errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ov::production {
namespace {

TEST(ProductionErrors, MessagesPutTheInnerDisplayBehindTheAreaPrefix) {
  doc::json::ReadError json;
  json.message = "expected value";
  const std::vector<std::pair<session::SessionError, std::string>> cases = {
      {err_group_member_state_invalid(), "生产导出：组成员状态无效"},
      {err_native_samples_not_converted(), "生产导出：原生采样未转换为生产网格"},
      {err_face_index_incomplete(), "生产导出：面索引不完整"},
      {production_export_error("x"), "生产导出：x"},
      {command_from_error("solid backend rejected geometry: y"),
       "生产导出：solid backend rejected geometry: y"},
      {command_from_json_error(json), "生产导出：expected value"},
      {project_resource_error("r"), "项目资源：r"},
      {source_geometry_error("g"), "来源几何：g"},
      {associative_modeling_error(json), "关联建模失败: expected value"},
      {command_error_from_io({io::IoErrorKind::NotFound, "gone", 2}), "gone"},
      {command_error_from_session_error(session::SessionError::command("A"), session::SessionError::command("B")),
       "生产导出：command: A; command: B"},
      {boolean_tree_node_error(3, session::SessionError::command("A")),
       "生产导出：布尔树结点 3：command: A"},
  };
  // The stored text is compared rather than message(), which would put "command: " in front of
  // each entry.
  for (const auto& [error, text] : cases) {
    ASSERT_TRUE(error.is<session::SessionError::Command>()) << text;
    EXPECT_EQ(error.get_if<session::SessionError::Command>()->text, text);
  }
  // Checked apart from the table because it yields an IoError, not a SessionError.
  const io::IoError sha = err_sha_input_length_overflow();
  EXPECT_EQ(sha.kind, io::IoErrorKind::Other);
  EXPECT_EQ(sha.text(), "SHA input length overflow");
}

}  // namespace
}  // namespace ov::production
