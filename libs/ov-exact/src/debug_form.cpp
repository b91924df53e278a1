/*
 * Builds debug text for a named value with one payload or field, on one line or, in the Alternate
 * style, spread over several. Both layouts of a nested value compose, because indented_entry
 * shifts a payload's own line breaks one level deeper at each wrap.
 */
#include "ov-exact/debug_form.hpp"

namespace ov::exact::debug_form {

namespace {

// Every line of `text` indented by four spaces, then ",\n".
std::string indented_entry(std::string_view text) {
  std::string out = "    ";
  for (const char ch : text) {
    out += ch;
    if (ch == '\n') out += "    ";
  }
  out += ",\n";
  return out;
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // A quote or backslash gets a backslash in front; other characters, line breaks included, are
    // copied unchanged.
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  out += '"';
  return out;
}

std::string tuple(std::string_view name, std::string_view payload, DebugStyle style) {
  std::string out(name);
  if (style == DebugStyle::Alternate) {
    out += "(\n";
    out += indented_entry(payload);
  } else {
    out += '(';
    out += payload;
  }
  out += ')';
  return out;
}

std::string record(std::string_view name, std::string_view field, std::string_view value,
                   DebugStyle style) {
  std::string entry(field);
  entry += ": ";
  entry += value;
  std::string out(name);
  if (style == DebugStyle::Alternate) {
    out += " {\n";
    out += indented_entry(entry);
    out += '}';
  } else {
    out += " { " + entry + " }";
  }
  return out;
}

}  // namespace ov::exact::debug_form
