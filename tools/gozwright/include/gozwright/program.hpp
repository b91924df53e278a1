#pragma once
// The gozwright program: its command line, its three modes and its one-line summaries.
//
//   gozwright input.stl output.GoZ [--name n] [--color r,g,b[,a]] [--group g]
//             [--offset bytes --count triangles]                       single
//   gozwright --parts parts.tsv output.GoZ [--name n]                  merged
//   gozwright --split-parts parts.tsv output_directory                 split
//
// Success prints one line on standard output ("GoZ verified: ..." or the split mode's JSON
// object) and exits 0; any failure prints its message alone on standard error, nothing on
// standard output, and exits 1.

#include <span>
#include <string>
#include <string_view>

#include "gozwright/goz_part.hpp"

namespace ov::gozwright {

inline constexpr std::string_view k_split_usage =
    "Usage: gozwright --split-parts parts.tsv output_directory";
inline constexpr std::string_view k_general_usage =
    "Usage: gozwright input.stl output.GoZ [--name name] [--color r,g,b[,a]] [--group 1..65535]; "
    "or gozwright --parts parts.tsv output.GoZ [--name name]";

// The option pairs `args[first..]` (word, value) applied to `options`. `merged` refuses the
// colour, group and range options. Raises the first refusal; a lone `--offset` or `--count` is
// refused after the last pair. The caller has checked that the words come in pairs.
void ParseGozOptions(std::span<const std::string_view> args, std::size_t first, bool merged,
                     GozPart& options);

// The split mode's file name of part `number` (from 1): "part-" and the number padded with zeros
// to at least five digits, then ".GoZ" (part-00001.GoZ, part-100000.GoZ).
std::string SplitPartFileName(std::size_t number);

// Runs one command (`args[0]` is the program). Returns the exit code; the summary goes to `out`
// on success, the failure's text and a newline to `err` otherwise.
int GozwrightMain(std::span<const std::string_view> args, std::string& out, std::string& err);

}  // namespace ov::gozwright
