#pragma once
// The meshwright program: writes the parts of parts.tsv as mesh objects of a 3DM file (write),
// checks an existing final file against them (verify), or puts them into the placeholders of a
// skeleton model with its appearance applied (assemble); every written file is read back and
// compared before it takes its name.

#include <string>
#include <vector>

namespace ov::meshwright {

inline constexpr const char* k_usage =
    "Usage: meshwright parts.tsv transfer.3dm | --verify parts.tsv final.3dm | [--tell-written] "
    "[--skeleton-after-go] --assemble parts.tsv skeleton.3dm appearance.tsv final.3dm";

inline constexpr const char* k_transfer_layer = "KZ mesh transfer";

// Runs the program on its arguments (without the program name). On success writes the summary
// line to standard output and returns 0; every failure is thrown with its message.
int run_meshwright(const std::vector<std::string>& args);

}  // namespace ov::meshwright
