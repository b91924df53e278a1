/*
 * Holds a JSON array as raw bytes while its elements are unsigned integers up to 255, and switches
 * to a list of values at the first that is not. Also words a value for error messages.
 */
#include "ov-doc/json/value.hpp"

#include <fmt/format.h>

#include "ov-doc/json/number_text.hpp"
#include "ov-doc/json/read_error.hpp"

namespace ov::doc::json {

void Array::push(Value value) {
  if (packed_) {
    // 255 stays packed; 256, a float 1.0 or a signed integer unpacks the array.
    if (const auto* u = std::get_if<std::uint64_t>(&value.storage); u && *u <= 255) {
      bytes_.push_back(static_cast<std::uint8_t>(*u));
      return;
    }
    unpack();
  }
  items_.push_back(std::move(value));
}

void Array::unpack() {
  if (!packed_) return;
  // The extra slot is for the value whose push forced the unpacking.
  items_.reserve(bytes_.size() + 1);
  for (const std::uint8_t b : bytes_) items_.emplace_back(std::uint64_t{b});
  bytes_.clear();
  bytes_.shrink_to_fit();
  packed_ = false;
}

std::vector<Value>& Array::elements() {
  unpack();
  return items_;
}

std::vector<std::uint8_t> Array::take_bytes() {
  // An unpacked array yields an empty vector, just as an empty packed one does.
  if (!packed_) return {};
  return std::move(bytes_);
}

std::string describe(const Value& value) {
  struct Describe {
    std::string operator()(const Null&) const { return "null"; }
    std::string operator()(bool b) const { return fmt::format("boolean `{}`", b); }
    std::string operator()(std::uint64_t u) const { return fmt::format("integer `{}`", u); }
    std::string operator()(std::int64_t i) const { return fmt::format("integer `{}`", i); }
    std::string operator()(const Float& f) const {
      return fmt::format("floating point `{}`", f64_text(f.f64));
    }
    std::string operator()(const std::string& s) const {
      return fmt::format("string \"{}\"", lossy_utf8(s));
    }
    std::string operator()(const Array&) const { return "sequence"; }
    std::string operator()(const Object&) const { return "map"; }
  };
  return std::visit(Describe{}, value.storage);
}

}  // namespace ov::doc::json
