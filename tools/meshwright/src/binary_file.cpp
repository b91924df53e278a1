/*
 * Reads a regular file through a 1 MiB buffer, using positioned reads so that the descriptor's own
 * offset plays no part. Bytes between begin_ and end_ are buffered but not yet handed out, and
 * position_ is the file offset just after them. Reads drain the buffer first, then refill it or,
 * for large requests, bypass it.
 */
#include "binary_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace ov::meshwright {

namespace {
constexpr std::size_t k_buffer_bytes = 1 << 20;
}

std::optional<BinaryFile> BinaryFile::open(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging; the check below then
  // rejects it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // The check is made on the open descriptor, so it concerns the very file that will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return BinaryFile(fd, path);
}

BinaryFile::BinaryFile(BinaryFile&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      buffer_(std::move(other.buffer_)),
      begin_(other.begin_),
      end_(other.end_),
      position_(other.position_) {
  // Without this the moved-from object's destructor would close the descriptor now owned here.
  other.fd_ = -1;
}

BinaryFile& BinaryFile::operator=(BinaryFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
    path_ = std::move(other.path_);
    buffer_ = std::move(other.buffer_);
    begin_ = other.begin_;
    end_ = other.end_;
    position_ = other.position_;
  }
  return *this;
}

BinaryFile::~BinaryFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t BinaryFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0)
    throw std::filesystem::filesystem_error("file_size", path_,
                                            std::error_code(errno, std::generic_category()));
  return static_cast<std::uint64_t>(st.st_size);
}

// Overwrites the buffer, so it may be called only when every buffered byte has been consumed. End
// of file and a read error both give false.
bool BinaryFile::fill() {
  if (buffer_.size() != k_buffer_bytes) buffer_.resize(k_buffer_bytes);
  begin_ = 0;
  end_ = 0;
  for (;;) {
    const auto n = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(position_));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    end_ = static_cast<std::size_t>(n);
    position_ += static_cast<std::uint64_t>(n);
    return true;
  }
}

bool BinaryFile::read(void* out, std::size_t n) { return read_up_to(out, n) == n; }

std::size_t BinaryFile::read_up_to(void* out, std::size_t n) {
  auto* dst = static_cast<std::byte*>(out);
  const std::size_t wanted = n;
  const std::size_t buffered = std::min(n, end_ - begin_);
  if (buffered > 0) std::memcpy(dst, buffer_.data() + begin_, buffered);
  begin_ += buffered;
  dst += buffered;
  n -= buffered;
  // The buffer is drained by now, so position_ is the next unread byte. With 100 bytes buffered, a
  // 3 MiB request copies those 100 and reads the rest directly.
  if (n >= k_buffer_bytes) {
    // Large blocks go straight into their destination.
    while (n > 0) {
      const auto got = ::pread(fd_, dst, n, static_cast<off_t>(position_));
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;
      dst += got;
      n -= static_cast<std::size_t>(got);
      position_ += static_cast<std::uint64_t>(got);
    }
    return wanted - n;
  }
  while (n > 0) {
    if (begin_ == end_ && !fill()) break;
    const std::size_t take = std::min(n, end_ - begin_);
    std::memcpy(dst, buffer_.data() + begin_, take);
    begin_ += take;
    dst += take;
    n -= take;
  }
  return wanted - n;
}

bool BinaryFile::has_more() { return begin_ < end_ || fill(); }

// Buffered bytes belong to the old position and must be dropped with it.
void BinaryFile::seek(std::uint64_t offset) {
  begin_ = end_ = 0;
  position_ = offset;
}

}  // namespace ov::meshwright
