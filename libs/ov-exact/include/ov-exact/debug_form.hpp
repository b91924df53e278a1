#pragma once
// Formatters for the debug texts of the nested error enumerations of exact planar work.
//
// Plain form: Name("text"), Name(Inner(...)), Name { field: value }. The alternate (multi-line)
// form puts each payload on its own line, every line of it indented by four spaces and
// followed by a comma, then the closing bracket on a line of its own.

#include <cstdint>
#include <string>
#include <string_view>

namespace ov::exact {

// Which of the two debug forms a debug text is written in.
enum class DebugStyle : std::uint8_t {
  Plain,      // one line
  Alternate,  // each payload on its own indented line
};

}  // namespace ov::exact

namespace ov::exact::debug_form {

// text in double quotes, with double quotes and backslashes escaped by a backslash.
std::string quoted(std::string_view text);
// name(payload), or name(\n    payload,\n) in the alternate style.
std::string tuple(std::string_view name, std::string_view payload, DebugStyle style);
// name { field: value }, or name {\n    field: value,\n} in the alternate style.
std::string record(std::string_view name, std::string_view field, std::string_view value,
                   DebugStyle style);

}  // namespace ov::exact::debug_form
