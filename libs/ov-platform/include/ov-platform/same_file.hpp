// Whether two paths lead to one file: the guard of the audits, which read a model and must never
// write their reports or diagnostics over it.
#pragma once

#include <filesystem>

namespace ov::platform {

// True when writing `output` would replace or overwrite `existing`: both spell the same lexically
// normal absolute path, or both exist and are one file (device and inode, links followed, so a
// symbolic link, a hard link or a linked folder counts too). A path that cannot be examined is
// compared by its spelling only.
bool names_same_file(const std::filesystem::path& existing, const std::filesystem::path& output);

}  // namespace ov::platform
