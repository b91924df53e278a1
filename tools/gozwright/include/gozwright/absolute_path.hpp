#pragma once
// Absolute paths of the command line and the manifests.

#include <filesystem>

namespace ov::gozwright {

// `path` resolved against the current folder and normalised lexically ("." dropped, ".."
// resolved, separator runs reduced); the file system is not consulted. Raises the file-system
// error of "absolute" when the path has no absolute form (the empty path, or no current folder).
std::filesystem::path AbsolutePath(const std::filesystem::path& path);

}  // namespace ov::gozwright
