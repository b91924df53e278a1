#pragma once
// The strict value parsers shared by the command line and the parts manifest: bounded unsigned
// decimals, the r,g,b[,a] colour, the object name's UTF-8 form and a manifest value's UTF-16
// form. None trims, rounds or guesses; each refusal raises GozError with its message.

#include <cstdint>
#include <string>
#include <string_view>

#include "gozwright/goz_part.hpp"

namespace ov::gozwright {

// The decimal value of `text` (ASCII digits only, leading zeros allowed, at least one digit).
// Raises GozError(`message`) for any other character, for a value that does not fit 64 bits, or
// for a value above `maximum`.
std::uint64_t ParseDecimalU64(std::u16string_view text, std::uint64_t maximum,
                              std::string_view message);
// As above with 32 bits.
std::uint32_t ParseDecimalU32(std::u16string_view text, std::uint32_t maximum,
                              std::string_view message);

// Parses "r,g,b" or "r,g,b,a" (each 0..255) into `part`: sets `color` (0x00RRGGBB),
// `has_color` and, with four channels, `alpha`. On any refusal raises
// "Color must contain 3 or 4 integer channels in 0..255" and leaves `part` unchanged.
void ParseGozColor(std::u16string_view text, GozPart& part);

// The object name as UTF-8: refuses the empty name ("Object name must not be empty"), text that
// is not valid UTF-16 or longer than 1024 UTF-8 bytes ("Invalid or oversized object name").
std::string GozObjectNameToUtf8(std::u16string_view name);

// A manifest value as UTF-16: refuses the empty value ("Empty UTF-8 value in parts manifest")
// and invalid UTF-8 ("Invalid UTF-8 in parts manifest").
std::u16string GozManifestToWide(std::string_view utf8);

}  // namespace ov::gozwright
