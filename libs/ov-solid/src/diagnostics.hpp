#pragma once
// Number texts of the backend's messages and the OV_STL_TRACE line writer.

#include <string>
#include <string_view>

namespace ov::solid::diagnostics {

// Shortest round-trip decimal without exponent: 0.00002, 0.0000000001, 2.
std::string plain_decimal(double value);

// Shortest round-trip text with at least one fractional digit ("0.0", "0.5") when the value is
// zero or 0.0001 <= |value| < 1e16, scientific otherwise ("2e-5", "1.5e16"); "inf", "-inf",
// "NaN".
std::string debug_decimal(double value);

// True when OV_STL_TRACE is present in the environment (any value, empty included).
bool trace_enabled();

// Writes the line and a newline to standard error in one write; a failed write is ignored.
void write_trace_line(std::string_view line);

}  // namespace ov::solid::diagnostics
