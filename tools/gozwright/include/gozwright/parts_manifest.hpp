#pragma once
// Parts manifests: the TAB-separated lists of STL ranges that make up a GoZ export.
//
// Accepted form: UTF-8, one part per line, lines ended by LF or CR LF (the last may lack its end),
// an optional byte-order mark before the first line, no header, comments or blank lines, at most
// 100,000 lines. Columns: 1 path (absolute, or relative to the manifest's folder), 2 group
// 1..65535, 3 r,g,b (exactly two commas), 4 offset_bytes and 5 triangle_count (together), 6 the
// object name (split manifests only). A merged line has 3 or 5 columns, a split line exactly 6.

#include <filesystem>
#include <vector>

#include "gozwright/goz_part.hpp"

namespace ov::gozwright {

inline constexpr std::size_t k_max_manifest_parts = 100'000;

// The parts of the manifest at `manifest_path` (absolute) in file order, at least one; `split`
// selects the six-column form. Every part has a colour and a group; stl_path is absolute; name is
// set only in the split form. The first refusal raises its message and stops the reading: the
// manifest is never partly used.
std::vector<GozPart> ReadGozPartsManifest(const std::filesystem::path& manifest_path, bool split);

}  // namespace ov::gozwright
