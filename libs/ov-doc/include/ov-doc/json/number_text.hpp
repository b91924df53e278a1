// The writer's number and string texts: shortest round-trip digits laid out in a plain or a
// scientific form, and JSON strings with the usual escapes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ov::doc::json {

// Appends an f64: NaN and the infinities as null; otherwise the shortest digits that read back
// to the same f64, in plain form (an integral value ends in ".0") when the decimal exponent E of
// the first digit is -5 <= E <= 15, else as d.ddde+E / de-E. Negative zero is "-0.0".
// Examples: 2.0, 0.5, 0.00001, 1e-6, 1.5e-6, 1000000000000000.0, 1e+16.
void write_f64(std::string& out, double value);

// Appends an f32 the same way with the shortest f32 digits and the plain form for -6 <= E <= 12:
// 0.000001, 1e-7, 1000000000000.0, 1e+13.
void write_f32(std::string& out, float value);

// The f64 text as a string.
std::string f64_text(double value);

// Appends a JSON string: the bytes in double quotes with \" \\ \b \f \n \r \t escaped and other
// control characters below 0x20 as \u00XX (lower-case hex); every other byte as it is.
void write_string(std::string& out, std::string_view text);

}  // namespace ov::doc::json
