#include "ov-io/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "ov-core/first_touch.hpp"

namespace ov::io {

void OpenFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<OpenFile, IoError> open_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  OpenFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(IoError{IoErrorKind::InvalidInput, "not a regular file", 0});
  }
  file.set_size(static_cast<std::uint64_t>(st.st_size));
  file.set_stamp(stamp_of(st, wall_clock_ns()));
  return file;
}

namespace {

// One read, retried when interrupted; a broken pipe reads as the end of the data.
std::expected<std::size_t, IoError> read_some(int fd, std::uint8_t* into, std::size_t want) {
  for (;;) {
    const ssize_t n = ::read(fd, into, want);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EPIPE) return 0;
    return std::unexpected(IoError::from_errno(errno));
  }
}

}  // namespace

std::expected<std::vector<std::uint8_t>, IoError> bounded_read_loop(OpenFile file,
                                                                    std::uint64_t cap) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // One byte past the cap is enough to know the cap was passed.
  const std::uint64_t reader_limit = cap == kMax ? kMax : cap + 1;
  std::vector<std::uint8_t> bytes;
  // The size seen at opening is the usual final size: one allocation of exactly that many bytes,
  // then a small probe shows whether the file ended there.
  const std::uint64_t expected = std::min(file.size(), cap);
  if (expected > bytes.max_size()) return std::unexpected(IoError::from_errno(ENOMEM));
  core::resize_touched(bytes, static_cast<std::size_t>(expected));
  std::size_t filled = 0;
  std::array<std::uint8_t, 32> probe{};
  for (;;) {
    if (filled < bytes.size()) {
      auto n = read_some(file.fd(), bytes.data() + filled, bytes.size() - filled);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      filled += *n;
      continue;
    }
    const std::uint64_t room = reader_limit - filled;
    if (room == 0) break;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(probe.size(), room));
    auto n = read_some(file.fd(), probe.data(), want);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    // The file grew after it was opened: grow by doubling, as any growing buffer would.
    bytes.resize(filled + *n);
    std::memcpy(bytes.data() + filled, probe.data(), *n);
    filled += *n;
    const std::uint64_t next = std::min<std::uint64_t>(
        std::max<std::uint64_t>(2 * bytes.capacity(), bytes.capacity() + 32), reader_limit);
    if (next > filled) bytes.resize(static_cast<std::size_t>(next));
  }
  file.close();
  bytes.resize(filled);
  if (filled > cap) return std::unexpected(IoError::invalid_data(kBoundedReadLimitMessage));
  return bytes;
}

std::expected<std::vector<std::uint8_t>, IoError> read_bounded(const std::filesystem::path& path,
                                                               std::uint64_t limit) {
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  if (file->size() > limit) return std::unexpected(IoError::invalid_data(kBoundedReadLimitMessage));
  return bounded_read_loop(std::move(*file), limit);
}

}  // namespace ov::io
