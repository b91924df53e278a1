// Text from raw name bytes: UTF-8 decoded leniently and trimmed of Unicode white space.
#pragma once

#include <span>
#include <string>

namespace ov::api {

// The bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD, then trimmed of Unicode
// white space (White_Space property) at both ends.
std::string lossy_trimmed_utf8(std::span<const std::uint8_t> bytes);

}  // namespace ov::api
