// A path as UTF-8 text for display and for the native form: bytes that are not UTF-8 become
// U+FFFD.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "ov-core/utf8.hpp"

namespace ov::session {

inline std::string path_to_text(const std::filesystem::path& path) {
  const std::string& native = path.native();
  return core::utf8::lossy(
      std::span(reinterpret_cast<const std::uint8_t*>(native.data()), native.size()));
}

}  // namespace ov::session
