/*
 * Writes a nlohmann::json value as compact text, appending to one string through a recursive walk.
 * Strings and doubles go through the doc::json writers, and integers through std::to_chars. The
 * number and point_json helpers build values whose non-finite coordinates are already null.
 */
#include "ov-app/storage/exchange_source/json_text.hpp"

#include <charconv>
#include <cmath>

#include "ov-doc/json/number_text.hpp"

namespace ov::app::exchange_source {
namespace {

template <class T>
void write_integer(std::string& out, T value) {
  // The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20 characters,
  // so the conversion always fits. to_chars writes no terminator, hence the append up to `end`.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

}  // namespace

void write_json(std::string& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        doc::json::write_string(out, key);
        out += ':';
        write_json(out, member);
      }
      out += '}';
      return;
    }
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        write_json(out, element);
      }
      out += ']';
      return;
    }
    case Type::string:
      doc::json::write_string(out, value.get_ref<const std::string&>());
      return;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Type::number_integer:
      write_integer(out, value.get<std::int64_t>());
      return;
    // Kept apart from the signed case because values above 9223372036854775807 do not fit in
    // int64_t.
    case Type::number_unsigned:
      write_integer(out, value.get<std::uint64_t>());
      return;
    case Type::number_float:
      doc::json::write_f64(out, value.get<double>());
      return;
    case Type::null:
    case Type::binary:
    case Type::discarded:
      out += "null";
      return;
  }
}

std::string json_text(const nlohmann::json& value) {
  std::string out;
  write_json(out, value);
  return out;
}

nlohmann::json number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// Always three elements: (1, NaN, 3) becomes [1.0,null,3.0], so positions keep their meaning.
nlohmann::json point_json(double x, double y, double z) {
  return nlohmann::json::array({number(x), number(y), number(z)});
}

}  // namespace ov::app::exchange_source
