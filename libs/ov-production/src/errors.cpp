/*
 * Builds error values for the production code by joining a fixed stage prefix and a text into one
 * command error. The stage helpers share a single joining function, so callers pass the bare text
 * and choose the stage by the helper they call. Converted IO errors and the SHA length error
 * bypass that function and carry no stage prefix.
 */
#include "ov-production/errors.hpp"

#include <string>
#include <utility>

namespace ov::production {
namespace {

session::SessionError prefixed(std::string_view prefix, std::string_view text) {
  std::string message;
  message.reserve(prefix.size() + text.size());
  message.append(prefix).append(text);
  return session::SessionError::command(std::move(message));
}

}  // namespace

session::SessionError err_group_member_state_invalid() {
  return prefixed(kProductionExportPrefix, "组成员状态无效");
}
session::SessionError err_native_samples_not_converted() {
  return prefixed(kProductionExportPrefix, "原生采样未转换为生产网格");
}
session::SessionError err_face_index_incomplete() {
  return prefixed(kProductionExportPrefix, "面索引不完整");
}

session::SessionError production_export_error(std::string_view text) {
  return prefixed(kProductionExportPrefix, text);
}
session::SessionError command_from_error(std::string_view display) {
  return prefixed(kProductionExportPrefix, display);
}
session::SessionError command_from_json_error(const doc::json::ReadError& error) {
  return prefixed(kProductionExportPrefix, error.to_string());
}
session::SessionError project_resource_error(std::string_view text) {
  return prefixed(kProjectResourcePrefix, text);
}
session::SessionError source_geometry_error(std::string_view text) {
  return prefixed(kSourceGeometryPrefix, text);
}
session::SessionError associative_modeling_error(const doc::json::ReadError& error) {
  return prefixed(kAssociativeModelingPrefix, error.to_string());
}
session::SessionError command_error_from_io(const io::IoError& error) {
  return session::SessionError::command(error.text());
}

// The first error's message leads and the second follows after "; ", under one export prefix added
// in front of both.
session::SessionError command_error_from_session_error(const session::SessionError& first, session::SessionError second) {
  // The inner texts are joined first so each keeps its own "command: " display prefix.
  const std::string inner = first.message() + "; " + second.message();
  return prefixed(kProductionExportPrefix, inner);
}

// Node 7 with message M gives the export prefix followed by "布尔树结点 7：M". A prefix already inside M
// stays, so nested calls show the path of nodes.
session::SessionError boolean_tree_node_error(std::uint64_t node, session::SessionError error) {
  const std::string inner = fmt::format("布尔树结点 {}：{}", node, error.message());
  return prefixed(kProductionExportPrefix, inner);
}

// Returned as an IO error rather than a command error; the last field is 0.
io::IoError err_sha_input_length_overflow() {
  return {io::IoErrorKind::Other, "SHA input length overflow", 0};
}

}  // namespace ov::production
