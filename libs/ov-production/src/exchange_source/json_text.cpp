/*
 * Writes a JSON tree as compact text and builds the number and point values that go into such
 * trees. write_json recurses through objects and arrays and appends to one string, passing text to
 * the document writer and numbers to the integer or double routine. Non-finite values have no JSON
 * form, so number() turns them into null when the tree is built, and write_double does the same
 * for trees built without it.
 */
#include "ov-production/exchange_source/json_text.hpp"

#include <charconv>
#include <cmath>

#include "ov-doc/json/number_text.hpp"

namespace ov::production::exchange_source {
namespace {

template <class T>
void write_integer(std::string& out, T value) {
  // The longest 64-bit integer text has 20 characters, sign included, so the conversion cannot run
  // out of room and its error code is not read.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// The document writer's f64 text without its temporary strings: integral values below 1e15
// as their integer digits and ".0", other values whose first digit has a decimal exponent of
// -5..15 laid out plain from the shortest scientific digits, and everything else through the
// writer itself. Values are frequent in a manifest; this keeps their text allocation-free.
void write_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == std::trunc(value) && std::fabs(value) < 1e15) {
    // Zero is handled before the integer cast because the cast would lose the sign of -0.0.
    if (value == 0) {
      out += std::signbit(value) ? "-0.0" : "0.0";
      return;
    }
    write_integer(out, static_cast<std::int64_t>(value));
    out += ".0";
    return;
  }
  char sci[32];
  const char* end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* e = sci;
  while (e != end && *e != 'e') ++e;
  int exponent = 0;
  // from_chars accepts a minus but no leading plus, so the plus is stepped over: e+02 is read from
  // 02, e-05 from -05.
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exponent);
  if (exponent < -5 || exponent > 15) {
    doc::json::write_f64(out, value);
    return;
  }
  const char* first = sci;
  if (*first == '-') {
    out += '-';
    ++first;
  }
  char digits[24];
  std::size_t n = 0;
  // Only the digits are kept: 1.2345e+02 leaves 12345 with exponent 2, so three digits go before
  // the point and the text becomes 123.45.
  for (const char* c = first; c != e; ++c)
    if (*c != '.') digits[n++] = *c;
  if (exponent < 0) {
    out += "0.";
    // 1.5e-03 has exponent -3, which gives two zeros after the point and the text 0.0015.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, n);
    return;
  }
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (n <= whole) {  // an integral text: the writer lays it out with its zeros
    // The minus sign may already be in out, and write_f64 writes the whole value with its own
    // sign. first - sci is 1 for a negative value and 0 otherwise, so exactly that sign is taken
    // back.
    out.resize(out.size() - static_cast<std::size_t>(first - sci));
    doc::json::write_f64(out, value);
    return;
  }
  out.append(digits, whole);
  out += '.';
  out.append(digits + whole, n - whole);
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
    case Type::number_unsigned:
      write_integer(out, value.get<std::uint64_t>());
      return;
    case Type::number_float:
      write_double(out, value.get<double>());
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

// A finite value stays a floating-point node, so 2 is later written as 2.0 and not as an integer.
nlohmann::json number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

nlohmann::json point_json(double x, double y, double z) {
  return nlohmann::json::array({number(x), number(y), number(z)});
}

}  // namespace ov::production::exchange_source
