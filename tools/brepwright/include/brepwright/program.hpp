#pragma once
// The brepwright program: write mode (input.txt output.3dm) and verify mode (--verify input.txt
// final.3dm object_index).

#include <string>
#include <vector>

namespace ov::brepwright {

inline constexpr const char* k_usage =
    "Usage: brepwright input.txt output.3dm | --verify input.txt final.3dm object_index";

// Runs the program on its arguments (without the program name). On success writes the summary
// line to standard output and returns 0; every failure is thrown (the entry point reports it).
int run_brepwright(const std::vector<std::string>& args);

// The object index of verify mode: digits only, at most the 32-bit signed range.
int parse_object_index(const std::string& text);

// The summary line (without its line feed).
std::string brep_summary(int faces, int loops, int edges, int vertices, double volume);

}  // namespace ov::brepwright
