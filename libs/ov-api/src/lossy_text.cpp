/*
 * Decoding runs before trimming, so the trimmer sees well-formed UTF-8 whatever the input bytes.
 */
#include "lossy_text.hpp"

#include "ov-core/utf8.hpp"

namespace ov::api {

std::string lossy_trimmed_utf8(std::span<const std::uint8_t> bytes) {
  const std::string text = core::utf8::lossy(bytes);
  return std::string(core::utf8::trim_white_space(text));
}

}  // namespace ov::api
