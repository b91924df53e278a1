// UTF-8 text from outside bytes: lossy decoding and Unicode white-space trimming.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ov::core::utf8 {

// The bytes as UTF-8 text, each maximal invalid subsequence replaced by U+FFFD (the usual
// "lossy" decoding: overlong forms, surrogates and values above U+10FFFF are invalid).
std::string lossy(std::span<const std::uint8_t> bytes);

// True when the bytes are valid UTF-8 as they stand.
bool is_valid(std::string_view text);

// The length of the longest valid UTF-8 prefix: the offset of the first invalid sequence, or the
// text's length when it is all valid.
std::size_t valid_prefix(std::string_view text);

// The code point that starts at byte `at` of valid UTF-8 text, and its length in bytes.
char32_t decode(std::string_view text, std::size_t at, std::size_t& length);

// Appends the UTF-8 form of a code point below U+110000 (surrogates are the caller's to refuse).
void append(std::string& out, std::uint32_t cp);

// The text without Unicode white space (the White_Space property) at either end. The text must
// be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace ov::core::utf8
