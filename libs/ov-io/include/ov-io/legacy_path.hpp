// The older project format (".qtrp" in any letter case) is no longer read: such a path is refused
// by its name before the file is opened.
#pragma once

#include <expected>
#include <filesystem>

#include "ov-io/io_error.hpp"

namespace ov::io {

std::expected<void, IoError> reject_legacy_project_path(const std::filesystem::path& path);

}  // namespace ov::io
