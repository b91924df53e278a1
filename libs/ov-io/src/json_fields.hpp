// The record rules of the project manifest, read straight from the text: records in object or
// array form, unsigned integers, texts, byte lists, lists and maps. Every error carries the
// position where the reader noticed it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ov-doc/json/reader.hpp"

namespace ov::io::json_fields {

using ov::doc::json::Reader;
using ov::doc::json::ReadError;
template <typename T>
using Result = std::expected<T, ReadError>;

// Reads the next value whole and refuses it as an invalid type (its read error first, if any).
ReadError refuse_type(Reader& reader, std::string_view expected);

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

// One record: an object whose keys are `names` (any order, each once; unknown keys refused at
// the name; after the closing brace the first absent key with `required_in_object` set is a
// missing field), or an array of at least `required_in_array` and at most N elements (fewer is
// an invalid length describing "struct NAME with N elements", more is refused at the surplus
// element). `read_member(reader, index, out)` reads the value of field `index`.
template <typename T, std::size_t N, typename ReadMember>
Result<T> read_record(Reader& reader, const std::array<std::string_view, N>& names,
                      const std::array<bool, N>& required_in_object, std::size_t required_in_array,
                      std::string_view name, ReadMember read_member) {
  namespace json = ov::doc::json;
  T out{};
  const auto c = reader.peek();
  if (c == '{') {
    if (auto e = reader.enter(); !e) return std::unexpected(std::move(e.error()));
    std::array<bool, N> seen{};
    bool first = true;
    while (true) {
      auto key = reader.next_key(first);
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      std::size_t index = 0;
      while (index < N && names[index] != **key) ++index;
      if (index == N) return std::unexpected(reader.located(json::unknown_field(**key, names)));
      if (seen[index]) return std::unexpected(reader.located(json::duplicate_field(**key)));
      seen[index] = true;
      if (auto r = read_member(reader, index, out); !r)
        return std::unexpected(std::move(r.error()));
    }
    for (std::size_t i = 0; i < N; ++i)
      if (!seen[i] && required_in_object[i])
        return std::unexpected(reader.located(json::missing_field(names[i])));
    return out;
  }
  if (c == '[') {
    if (auto e = reader.enter(); !e) return std::unexpected(std::move(e.error()));
    bool first = true;
    for (std::size_t i = 0; i < N; ++i) {
      auto more = reader.next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        if (i < required_in_array)
          return std::unexpected(reader.located(json::invalid_length(
              i, fmt::format("struct {} with {}", name, json::element_count(N)))));
        return out;
      }
      if (auto r = read_member(reader, i, out); !r) return std::unexpected(std::move(r.error()));
    }
    if (auto e = reader.close_fixed_array(); !e) return std::unexpected(std::move(e.error()));
    return out;
  }
  return std::unexpected(refuse_type(reader, fmt::format("struct {}", name)));
}

}  // namespace ov::io::json_fields
