// The record rules applied straight from the text: one record in object form (keys in any
// order, each once) or array form (fields by position), with the reader's positions attached
// to every refusal. Shared by every record read token by token: the feature record and recipe,
// and the project manifest's own records.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <string_view>

#include <fmt/format.h>

#include "ov-doc/json/read_error.hpp"
#include "ov-doc/json/reader.hpp"

namespace ov::doc::json {

// Reads the next value whole and refuses it as an invalid type naming `expected` (the value's
// own read error first, if it has one).
ReadError refuse_type(Reader& reader, std::string_view expected);

// One record. An object: a key not in `names` is refused at the name (unknown field, listing
// the names in order), a key met twice likewise (duplicate field); after the closing brace the
// first absent field whose `required_in_object` is set is a missing field. An array: element i
// is field i; ending before `required_in_array` elements is an invalid length describing
// "struct NAME with N elements"; an element past the N-th is refused as trailing characters.
// Anything else is an invalid type ("struct NAME"). `read_member(reader, index, out)` reads the
// value of field `index` into `out` and gives std::expected<void, ReadError>.
template <typename T, std::size_t N, typename ReadMember>
std::expected<T, ReadError> read_streamed_record(Reader& reader,
                                                 const std::array<std::string_view, N>& names,
                                                 const std::array<bool, N>& required_in_object,
                                                 std::size_t required_in_array,
                                                 std::string_view name, ReadMember read_member) {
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
      if (index == N) return std::unexpected(reader.located(unknown_field(**key, names)));
      if (seen[index]) return std::unexpected(reader.located(duplicate_field(**key)));
      seen[index] = true;
      if (auto r = read_member(reader, index, out); !r)
        return std::unexpected(std::move(r.error()));
    }
    for (std::size_t i = 0; i < N; ++i)
      if (!seen[i] && required_in_object[i])
        return std::unexpected(reader.located(missing_field(names[i])));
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
          return std::unexpected(reader.located(
              invalid_length(i, fmt::format("struct {} with {}", name, element_count(N)))));
        return out;
      }
      if (auto r = read_member(reader, i, out); !r) return std::unexpected(std::move(r.error()));
    }
    if (auto e = reader.close_fixed_array(); !e) return std::unexpected(std::move(e.error()));
    return out;
  }
  return std::unexpected(refuse_type(reader, fmt::format("struct {}", name)));
}

}  // namespace ov::doc::json
