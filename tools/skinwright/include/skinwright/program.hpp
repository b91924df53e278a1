#pragma once
// The skinwright program: skinwright appearance.tsv input.3dm output.3dm.

#include <string>
#include <vector>

namespace ov::skinwright {

inline constexpr const char* k_usage = "Usage: skinwright appearance.tsv input.3dm output.3dm";

// Runs the program on its arguments (without the program name). On success writes the
// appearance counts line to standard output and returns 0; every failure is thrown.
int run_skinwright(const std::vector<std::string>& args);

}  // namespace ov::skinwright
