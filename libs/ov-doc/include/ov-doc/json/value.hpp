// A JSON value held in memory as a tree (Reader::read_value): scalars, strings, arrays and
// objects with repeated keys kept. The feature record readers walk checked text instead and use
// it only for single scalars.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ov::doc::json {

class Value;

struct Null {
  friend bool operator==(Null, Null) = default;
};

// A number literal with a fraction or an exponent, or an integer beyond 64 bits. Both
// precisions are rounded from the decimal text once, so an f32 reader never rounds twice.
struct Float {
  double f64 = 0.0;
  float f32 = 0.0f;
};

// Elements in document order. An array whose elements are all integer literals 0..255 is kept
// packed as bytes (one byte per element instead of one node), which keeps large byte blocks
// small; elements() gives the general form either way.
class Array {
 public:
  Array() = default;

  std::size_t size() const { return packed_ ? bytes_.size() : items_.size(); }
  bool packed() const { return packed_; }

  // Appends an element, leaving the packed form when the element is not a byte.
  void push(Value value);
  // Appends a byte element to a packed array; false (nothing appended) when not packed.
  bool try_push_byte(std::uint8_t byte) {
    if (!packed_) return false;
    bytes_.push_back(byte);
    return true;
  }
  // The elements as nodes (unpacks a packed array).
  std::vector<Value>& elements();
  // Moves the bytes out when packed; nothing otherwise.
  std::vector<std::uint8_t> take_bytes();

 private:
  void unpack();

  bool packed_ = true;
  std::vector<std::uint8_t> bytes_;
  std::vector<Value> items_;
};

// Members in document order; a repeated name is kept as a further member.
struct Object {
  std::vector<std::pair<std::string, Value>> members;
};

class Value {
 public:
  using Storage =
      std::variant<Null, bool, std::uint64_t, std::int64_t, Float, std::string, Array, Object>;

  Value() = default;
  template <typename T>
  requires std::is_constructible_v<Storage, T&&> Value(T&& v)
      : storage(std::forward<T>(v)) {}  // NOLINT(google-explicit-constructor)

  Storage storage;
};

// Describes a value as the reader's messages name what they found: integer `5`, floating
// point `1.5` (in the writer's f64 text), boolean `true`, string "abc", null, sequence, map.
std::string describe(const Value& value);

}  // namespace ov::doc::json
