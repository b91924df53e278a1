// The value forms of the project manifest, read straight from the text: unsigned integers,
// texts, byte lists, lists and maps. Every error carries the position where the reader noticed
// it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov-doc/json/reader.hpp"
#include "ov-doc/json/streamed_record.hpp"

namespace ov::io::json_fields {

using ov::doc::json::Reader;
using ov::doc::json::ReadError;
template <typename T>
using Result = std::expected<T, ReadError>;

using ov::doc::json::read_streamed_record;
using ov::doc::json::refuse_type;

// An integer literal 0..max; a negative or too large literal is an invalid value, a float
// literal or any other value an invalid type. `name` is the type's name ("u32", "u64").
Result<std::uint64_t> read_unsigned(Reader& reader, std::uint64_t max, std::string_view name);

Result<std::string> read_text(Reader& reader);
// null gives no value; otherwise a text.
Result<std::optional<std::string>> read_optional_text(Reader& reader);
// A JSON array of integers 0..255.
Result<std::vector<std::uint8_t>> read_bytes(Reader& reader);

// A JSON array of any length; `element(reader)` reads each element in order.
template <typename F>
Result<void> read_list(Reader& reader, F element) {
  if (reader.peek() != '[') return std::unexpected(refuse_type(reader, "a sequence"));
  if (auto e = reader.enter(); !e) return std::unexpected(std::move(e.error()));
  bool first = true;
  while (true) {
    auto more = reader.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    if (auto r = element(reader); !r) return std::unexpected(std::move(r.error()));
  }
}

// A JSON object whose keys are data; `member(reader, key)` reads each value in order.
template <typename F>
Result<void> read_map(Reader& reader, F member) {
  if (reader.peek() != '{') return std::unexpected(refuse_type(reader, "a map"));
  if (auto e = reader.enter(); !e) return std::unexpected(std::move(e.error()));
  bool first = true;
  while (true) {
    auto key = reader.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return {};
    if (auto r = member(reader, std::move(**key)); !r) return std::unexpected(std::move(r.error()));
  }
}

}  // namespace ov::io::json_fields
