// Reading files named by outside data (material and texture files): opened read-only without
// following a final symbolic link or blocking on a FIFO, refused unless regular, read within a
// limit that is checked before anything is read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "ov-io/bounded_read.hpp"

namespace ov::scene {

// Opens `path` with O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC and checks with fstat that it
// is a regular file ("not a regular file" otherwise). Errors of the system carry its text.
std::expected<io::OpenFile, io::IoError> open_outside_file(const std::filesystem::path& path);

// The whole content of an open file, at most `limit` bytes: a size above the limit at opening
// or more bytes arriving while reading fail with io::kBoundedReadLimitMessage.
std::expected<std::vector<std::uint8_t>, io::IoError> read_outside_file(io::OpenFile file,
                                                                        std::uint64_t limit);

// The bytes of an open texture file: at most 64 MiB by its size and by what is read, else "BMP
// file exceeds input size limit"; read errors give the system's text. The file is closed.
std::expected<std::vector<std::uint8_t>, std::string> read_texture_file(io::OpenFile file);

}  // namespace ov::scene
