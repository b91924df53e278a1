/*
 * Provides buffered reads of binary STL files and shares the open ones. StlFileCache::Reader opens
 * a container on first use through OpenBinaryStl, which checks the header's count against the file
 * size, and returns the same StlReader afterwards. Its users share one file position and buffer,
 * so a range read has to begin with a Seek.
 */
#include "gozwright/stl_container.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gozwright/absolute_path.hpp"
#include "gozwright/errors.hpp"
#include "gozwright/goz_part.hpp"

namespace ov::gozwright {
namespace {

// Large enough that one read call serves thousands of facets.
constexpr std::size_t k_stream_buffer_bytes = std::size_t{1} << 20;

}  // namespace

StlStream::~StlStream() {
  if (fd_ >= 0) ::close(fd_);
}

bool StlStream::Open(const std::filesystem::path& path) {
  // Non-blocking so that a FIFO or device named as a container cannot hang the run.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return false;
  struct stat info {};
  // On this refusal the descriptor stays in fd_ and the destructor closes it.
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  buffer_.resize(k_stream_buffer_bytes);
  return true;
}

bool StlStream::Size(std::uint64_t& size, int& error) const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    error = errno;
    return false;
  }
  size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

bool StlStream::Seek(std::uint64_t offset) {
  // Buffered bytes are dropped, so a read after a seek always sees the file as it is now.
  if (fd_ < 0 || offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
  begin_ = end_ = 0;
  return true;
}

bool StlStream::Refill() {
  begin_ = end_ = 0;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
    if (got < 0 && errno == EINTR) continue;
    // End of file and a read error look the same to the caller: no more bytes.
    if (got <= 0) return false;
    end_ = static_cast<std::size_t>(got);
    return true;
  }
}

// Copies until the request is met or no bytes come, so a result below bytes means the data ended
// early. ReadStlRanges uses that to handle the whole facets it got before it fails.
std::size_t StlStream::ReadUpTo(void* destination, std::size_t bytes) {
  if (fd_ < 0) return 0;
  auto* out = static_cast<std::uint8_t*>(destination);
  std::size_t copied = 0;
  while (copied < bytes) {
    if (begin_ == end_ && !Refill()) break;
    const std::size_t n = std::min(bytes - copied, end_ - begin_);
    std::memcpy(out + copied, buffer_.data() + begin_, n);
    begin_ += n;
    copied += n;
  }
  return copied;
}

bool StlStream::Read(void* destination, std::size_t bytes) {
  return ReadUpTo(destination, bytes) == bytes;
}

std::unique_ptr<StlReader> OpenBinaryStl(const std::filesystem::path& path) {
  auto reader = std::make_unique<StlReader>();
  std::uint8_t header[k_stl_header_bytes];
  if (!reader->stream.Open(path) || !reader->stream.Read(header, sizeof header))
    Fail("STL header truncated");
  std::uint32_t count = 0;
  std::memcpy(&count, header + 80, 4);
  if (count == 0 || count > k_max_triangles) Fail("Invalid or oversized binary STL container");
  std::uint64_t size = 0;
  int error = 0;
  if (!reader->stream.Size(size, error))
    FailFileSystem("file_size", std::error_code(error, std::generic_category()), path);
  // The size must match exactly, so trailing bytes are refused too: 12 triangles need 84 + 50 x 12
  // = 684 bytes.
  if (size != k_stl_header_bytes + k_stl_facet_bytes * count)
    Fail("Invalid or oversized binary STL container");
  reader->triangle_count = count;
  return reader;
}

// Different spellings such as a/../b.stl and b.stl give one key. Symbolic links are not resolved,
// so a link and its target are cached separately.
std::string StlCacheKey(const std::filesystem::path& path) { return AbsolutePath(path).native(); }

StlReader& StlFileCache::Reader(const std::filesystem::path& path) {
  // If opening throws, the entry stays empty and the next call tries again. Holding the reader by
  // pointer keeps returned references valid while other entries are added.
  std::unique_ptr<StlReader>& entry = entries_[StlCacheKey(path)];
  if (!entry) {
    entry = OpenBinaryStl(path);
    ++open_count_;
  }
  return *entry;
}

std::shared_ptr<StlFileCache> MakeStlFileCache() { return std::make_shared<StlFileCache>(); }

}  // namespace ov::gozwright
