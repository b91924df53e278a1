// The messages of the production export and its neighbours: fixed texts and wrappers that put an
// inner error's display text behind an area prefix. Every function returns a
// SessionError::Command (display "command: " + message) unless it says otherwise.
#pragma once

#include <cstdint>
#include <string_view>

#include "ov-session/session_error.hpp"
#include "ov-doc/json/read_error.hpp"
#include "ov-io/io_error.hpp"

namespace ov::production {

// Area prefixes. Three end with a full-width colon and no space; the associative modeling one
// with an ASCII colon and a space.
inline constexpr std::string_view kProductionExportPrefix = "生产导出：";
inline constexpr std::string_view kProjectResourcePrefix = "项目资源：";
inline constexpr std::string_view kSourceGeometryPrefix = "来源几何：";
inline constexpr std::string_view kAssociativeModelingPrefix = "关联建模失败: ";

// "生产导出：组成员状态无效".
session::SessionError err_group_member_state_invalid();
// "生产导出：原生采样未转换为生产网格".
session::SessionError err_native_samples_not_converted();
// "生产导出：面索引不完整".
session::SessionError err_face_index_incomplete();

// "生产导出：" + text.
session::SessionError production_export_error(std::string_view text);
// "生产导出：" + the display text of a lower layer's error (solid backend, kernel, native mesh).
session::SessionError command_from_error(std::string_view display);
// "生产导出：" + the JSON error's display text.
session::SessionError command_from_json_error(const doc::json::ReadError& error);
// "项目资源：" + text.
session::SessionError project_resource_error(std::string_view text);
// "来源几何：" + text.
session::SessionError source_geometry_error(std::string_view text);
// "关联建模失败: " + the JSON error's display text.
session::SessionError associative_modeling_error(const doc::json::ReadError& error);
// The I/O error's display text, without prefix.
session::SessionError command_error_from_io(const io::IoError& error);
// "生产导出：" + display(first) + "; " + display(second): 生产导出：command: A; command: B.
session::SessionError command_error_from_session_error(const session::SessionError& first, session::SessionError second);
// "生产导出：布尔树结点 " + index + "：" + display(error).
session::SessionError boolean_tree_node_error(std::uint64_t node, session::SessionError error);

// Not a SessionError: the I/O error (kind Other) "SHA input length overflow", raised when a
// streaming digest's 64-bit byte count would overflow.
io::IoError err_sha_input_length_overflow();

}  // namespace ov::production
