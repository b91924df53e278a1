/*
 * Refuses a path whose last component has the extension qtrp in any letter case, judging by the
 * name alone without touching the disk.
 */
#include "ov-io/legacy_path.hpp"

#include <string>

namespace ov::io {

std::expected<void, IoError> reject_legacy_project_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  // A dot at the start belongs to the name, so ".qtrp" passes while "a.QTRP" is refused.
  if (dot == std::string::npos || dot == 0) return {};
  std::string extension = name.substr(dot + 1);
  if (extension.size() != 4) return {};
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (extension != "qtrp") return {};
  return std::unexpected(IoError{IoErrorKind::Unsupported, "QTRP 已停止支持，请使用 OV 或 JCD", 0});
}

}  // namespace ov::io
