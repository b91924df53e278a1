/*
 * Turns the next JSON value into an integer, a text or a byte list, or into an error located by
 * the reader. The text and byte readers peek at the first character and refuse a wrong type before
 * reading it, while read_unsigned reads the value first and judges it by the alternative it is
 * stored in. Errors from the reader itself are passed on as they are.
 */
#include "json_fields.hpp"

#include <variant>

namespace ov::io::json_fields {

namespace json = ov::doc::json;

Result<std::uint64_t> read_unsigned(Reader& reader, std::uint64_t max, std::string_view name) {
  auto value = reader.read_value();
  if (!value) return std::unexpected(std::move(value.error()));
  if (const auto* u = std::get_if<std::uint64_t>(&value->storage)) {
    if (*u > max)
      return std::unexpected(reader.located(json::invalid_value(json::describe(*value), name)));
    return *u;
  }
  // A signed integer has the right type but the wrong value, so -1 is an invalid value, while 1.5
  // or a text falls through to invalid type.
  if (std::holds_alternative<std::int64_t>(value->storage))
    return std::unexpected(reader.located(json::invalid_value(json::describe(*value), name)));
  return std::unexpected(reader.located(json::invalid_type(json::describe(*value), name)));
}

Result<std::string> read_text(Reader& reader) {
  if (reader.peek() != '"') return std::unexpected(refuse_type(reader, "a string"));
  return reader.read_string();
}

Result<std::optional<std::string>> read_optional_text(Reader& reader) {
  // In JSON only null starts with n, so read_value either consumes a null or reports a malformed
  // literal.
  if (reader.peek() == 'n') {
    auto value = reader.read_value();
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<std::string>{};
  }
  auto text = read_text(reader);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>{std::move(*text)};
}

Result<std::vector<std::uint8_t>> read_bytes(Reader& reader) {
  if (reader.peek() != '[') return std::unexpected(refuse_type(reader, "a sequence"));
  auto value = reader.read_value();
  if (!value) return std::unexpected(std::move(value.error()));
  auto& array = std::get<json::Array>(value->storage);
  // Integer literals 0..255 stay packed: the common case costs no node per byte.
  if (array.packed()) return array.take_bytes();
  std::vector<std::uint8_t> bytes;
  bytes.reserve(array.size());
  for (const auto& element : array.elements()) {
    if (const auto* u = std::get_if<std::uint64_t>(&element.storage); u && *u <= 255) {
      bytes.push_back(static_cast<std::uint8_t>(*u));
      continue;
    }
    // The same split as in read_unsigned: 256 and -1 are invalid values, 1.5 and null are invalid
    // types.
    const bool integer = std::holds_alternative<std::uint64_t>(element.storage) ||
                         std::holds_alternative<std::int64_t>(element.storage);
    const auto found = json::describe(element);
    return std::unexpected(reader.located(integer ? json::invalid_value(found, "u8")
                                                  : json::invalid_type(found, "u8")));
  }
  return bytes;
}

}  // namespace ov::io::json_fields
