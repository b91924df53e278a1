/*
 * Writes Json values as text, compact or pretty, and reads such text back. One recursive writer,
 * append_value, serves both layouts: it handles containers itself and hands the remaining types to
 * append_scalar, while strings and object keys go through append_string so that invalid UTF-8 is
 * repaired on the way out. Reading is stricter: parse_json rejects invalid UTF-8 with a position,
 * then runs the document reader and converts its result with from_value. The file functions wrap
 * these two paths and turn read failures into error text.
 */
#include "ov-export/job/json.hpp"

#include <fmt/format.h>

#include <cstring>
#include <span>
#include <variant>

#include "ov-export/job/io_error_text.hpp"
#include "ov-export/job/file_commit.hpp"
#include "ov-core/utf8.hpp"
#include "ov-doc/json/number_text.hpp"
#include "ov-doc/json/reader.hpp"
#include "ov-io/bounded_read.hpp"

namespace ov::exporter {
namespace {

// Valid text is passed on unchanged; otherwise a repaired copy is written, so write_string is
// never handed malformed UTF-8. The result can therefore differ from the input, but writing does
// not fail because of it.
void append_string(std::string& out, const std::string& text) {
  if (core::utf8::is_valid(text)) {
    doc::json::write_string(out, text);
    return;
  }
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  doc::json::write_string(out, core::utf8::lossy(bytes));
}

void append_scalar(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out.append("null");
      return;
    case Json::value_t::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      return;
    case Json::value_t::number_unsigned:
      fmt::format_to(std::back_inserter(out), "{}", value.get<std::uint64_t>());
      return;
    case Json::value_t::number_integer:
      fmt::format_to(std::back_inserter(out), "{}", value.get<std::int64_t>());
      return;
    case Json::value_t::number_float:
      doc::json::write_f64(out, value.get<double>());
      return;
    case Json::value_t::string:
      append_string(out, value.get_ref<const std::string&>());
      return;
    // The bytes become a plain array of numbers, so the two bytes 1 and 255 give [1,255] in both
    // layouts, without line breaks.
    case Json::value_t::binary:  // never built by the exporter; written as its bytes
      out.append("[");
      for (std::size_t i = 0; i < value.get_binary().size(); ++i) {
        if (i > 0) out.push_back(',');
        fmt::format_to(std::back_inserter(out), "{}", value.get_binary()[i]);
      }
      out.append("]");
      return;
    // append_value deals with containers before calling here, so these cases add nothing to the
    // output.
    case Json::value_t::array:
    case Json::value_t::object:
      break;
  }
}

// `indent` < 0: compact; otherwise the depth of `value` in the pretty form.
void append_value(std::string& out, const Json& value, int indent) {
  const bool pretty = indent >= 0;
  // Does nothing in compact mode. That check has to come before the cast, because a negative depth
  // would turn into a huge fill count.
  auto newline = [&](int depth) {
    if (!pretty) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  };
  if (value.is_array()) {
    // An empty container stays on one line as [] or {}, even in the pretty form.
    if (value.empty()) {
      out.append("[]");
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.push_back(',');
      first = false;
      newline(indent + 1);
      // Compact mode must pass -1 on unchanged: indent + 1 would be 0, which switches the nested
      // value to the pretty form.
      append_value(out, element, pretty ? indent + 1 : -1);
    }
    // The closing bracket lines up with the container itself, one level less than its elements. At
    // depth 0 the array [1] is written as an opening bracket, a line with two spaces and the 1,
    // then the closing bracket at column one.
    newline(indent);
    out.push_back(']');
    return;
  }
  if (value.is_object()) {
    if (value.empty()) {
      out.append("{}");
      return;
    }
    out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out.push_back(',');
      first = false;
      newline(indent + 1);
      append_string(out, key);
      out.append(pretty ? ": " : ":");
      append_value(out, member, pretty ? indent + 1 : -1);
    }
    newline(indent);
    out.push_back('}');
    return;
  }
  append_scalar(out, value);
}

// Consumes the reader's value tree and rebuilds it as Json, recursing once per nesting level.
// Types not named in the branches are handed to Json's own constructor.
Json from_value(doc::json::Value&& value) {
  return std::visit(
      [](auto&& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, doc::json::Null>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, doc::json::Float>) {
          return v.f64;
        } else if constexpr (std::is_same_v<T, doc::json::Array>) {
          // Starting from an explicit array keeps an empty input as []; a default Json would stay
          // null. The object branch does the same for {}.
          Json out = Json::array();
          for (auto& element : v.elements()) out.push_back(from_value(std::move(element)));
          return out;
        } else if constexpr (std::is_same_v<T, doc::json::Object>) {
          Json out = Json::object();
          // Assignment by key means that if members holds a key twice, the later value replaces
          // the earlier one.
          for (auto& [key, member] : v.members) out[key] = from_value(std::move(member));
          return out;
        } else {
          return Json(std::move(v));
        }
      },
      std::move(value.storage));
}

}  // namespace

void append_compact_json(std::string& out, const Json& value) { append_value(out, value, -1); }

std::string compact_json(const Json& value) {
  std::string out;
  append_compact_json(out, value);
  return out;
}

std::string pretty_json(const Json& value) {
  std::string out;
  out.reserve(128);
  append_value(out, value, 0);
  return out;
}

// UTF-8 is checked over the whole text before the reader starts, so an encoding error is reported
// ahead of a syntax error that stands earlier in the text.
std::expected<Json, std::string> parse_json(std::string_view text) {
  const std::size_t valid = core::utf8::valid_prefix(text);
  if (valid < text.size()) {
    // Same place convention as the parser: 1-based line, column of the offending byte.
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < valid; ++i) {
      if (text[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return std::unexpected(
        fmt::format("invalid UTF-8 at line {} column {}", line, valid - line_start + 1));
  }
  // The reader refuses the level at which its budget would run out, so one more unit lets
  // containers nest kJsonNestingLimit deep.
  doc::json::Reader reader(text, kJsonNestingLimit + 1);
  auto value = reader.read_value();
  if (!value) return std::unexpected(value.error().to_string());
  // Reading one value is not enough for success: finish must accept the end of the input too,
  // before the value is converted.
  if (auto end = reader.finish(); !end) return std::unexpected(end.error().to_string());
  return from_value(std::move(*value));
}

// The size is bounded by kJsonFileLimit before parsing begins. A failure with a system error code
// gets the system's wording; one without a code uses the reader's own text.
std::expected<Json, std::string> read_json_file(const std::filesystem::path& path) {
  auto bytes = io::read_bounded(path, kJsonFileLimit);
  if (!bytes) {
    const auto& error = bytes.error();
    return std::unexpected(error.os_error != 0 ? platform::io_error_text(std::error_code(
                                                     error.os_error, std::system_category()))
                                               : error.text());
  }
  return parse_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// The text is held in a local because the span passed on merely borrows its bytes. The return
// value is that of write_file_bytes, unchanged.
std::optional<std::string> write_pretty_json_file(const Json& value,
                                                  const std::filesystem::path& path) {
  const std::string text = pretty_json(value);
  return write_file_bytes(
      path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace ov::exporter
