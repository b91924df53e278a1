/*
 * Opens a file named by outside data and reads it whole within a limit. The type is checked with
 * fstat on the open descriptor, not on the path, so the file that passes is the file that is read,
 * even if the path is replaced meanwhile. The size recorded there is what the read tests first.
 */
#include "outside_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace ov::scene {

std::expected<io::OpenFile, io::IoError> open_outside_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io::IoError::from_errno(errno));
  // The size stays 0 until fstat has confirmed a regular file and supplied the real one.
  io::OpenFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(io::IoError::from_errno(errno));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(io::IoError{io::IoErrorKind::InvalidInput, "not a regular file", 0});
  }
  file.set_size(static_cast<std::uint64_t>(st.st_size));
  return file;
}

std::expected<std::vector<std::uint8_t>, io::IoError> read_outside_file(io::OpenFile file,
                                                                        std::uint64_t limit) {
  if (file.size() > limit) {
    return std::unexpected(io::IoError::invalid_data(io::kBoundedReadLimitMessage));
  }
  return io::bounded_read_loop(std::move(file), limit);
}

}  // namespace ov::scene
