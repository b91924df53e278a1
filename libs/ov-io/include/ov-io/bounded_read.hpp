// Whole-file reads with a byte limit: a file larger than its caller allows is refused before it
// is read, and a file that grows while it is read is refused as soon as it passes the limit.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "ov-io/file_stamp.hpp"
#include "ov-io/io_error.hpp"

namespace ov::io {

inline constexpr const char* kBoundedReadLimitMessage = "file exceeds the bounded read limit";

// An open regular file: the descriptor (owned) and the size it had when opened.
class OpenFile {
 public:
  explicit OpenFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  OpenFile(OpenFile&& other) noexcept : fd_(other.fd_), size_(other.size_), stamp_(other.stamp_) {
    other.fd_ = -1;
  }
  OpenFile& operator=(OpenFile&&) = delete;
  OpenFile(const OpenFile&) = delete;
  ~OpenFile() { close(); }

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  void set_size(std::uint64_t size) { size_ = size; }
  // The file's stamp when it was opened.
  const FileStamp& stamp() const { return stamp_; }
  void set_stamp(const FileStamp& stamp) { stamp_ = stamp; }
  void close();

 private:
  int fd_;
  std::uint64_t size_;
  FileStamp stamp_;
};

// Opens an outside file read-only without following it into a blocking open (a FIFO never
// hangs) and refuses anything but a regular file ("not a regular file").
std::expected<OpenFile, IoError> open_regular_file(const std::filesystem::path& path);

// Reads the file from its current position to its end, refusing more than `cap` bytes with
// "file exceeds the bounded read limit". Interrupted reads are retried and a broken pipe ends the
// data. The file is closed whatever happens; its
// size at opening sizes the first allocation.
std::expected<std::vector<std::uint8_t>, IoError> bounded_read_loop(OpenFile file,
                                                                    std::uint64_t cap);

// The whole file, at most `limit` bytes.
std::expected<std::vector<std::uint8_t>, IoError> read_bounded(const std::filesystem::path& path,
                                                               std::uint64_t limit);

}  // namespace ov::io
