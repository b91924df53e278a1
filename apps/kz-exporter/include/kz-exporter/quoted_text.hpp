// The quoted form of a message on the console: between double quotes, a quote and a backslash
// preceded by a backslash, tab, CR, LF and NUL as \t \r \n \0, other control characters as
// \u{hex}; printable text (Chinese included) unchanged. Bytes that are not UTF-8 come out as
// \xNN, so the form is always valid UTF-8 and one line.
#pragma once

#include <string>
#include <string_view>

namespace ov::exporter {

// The text between the quotes, without the quotes.
std::string escaped_text(std::string_view text);

// "\"" + escaped_text(text) + "\"".
std::string quoted_text(std::string_view text);

}  // namespace ov::exporter
