#pragma once
// Strict UTF-8 / UTF-16 conversion. The command line and the parts manifest are checked as
// Unicode text, so a name that is not valid Unicode is refused the same way whatever its source.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ov::gozwright {

// The UTF-16 length of `utf8`, or none when it holds any invalid sequence: a stray continuation
// byte, a sequence cut short, an overlong form, an encoded surrogate (U+D800..U+DFFF) or a value
// above U+10FFFF.
std::optional<std::size_t> MeasureUtf16(std::string_view utf8);

// `utf8` as UTF-16, or none by the rules of MeasureUtf16.
std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8);

// The UTF-8 length of `utf16`, or none when it holds an unpaired surrogate.
std::optional<std::size_t> MeasureUtf8(std::u16string_view utf16);

// `utf16` as UTF-8, or none by the rules of MeasureUtf8.
std::optional<std::string> Utf16ToUtf8(std::u16string_view utf16);

// A command-line argument (bytes, meant as UTF-8) as UTF-16 text that never fails: every byte of
// an invalid sequence becomes the unpaired surrogate U+DC00 + byte, so the strict conversions
// above refuse exactly the arguments that are not valid UTF-8.
std::u16string ArgumentToUtf16(std::string_view bytes);

}  // namespace ov::gozwright
