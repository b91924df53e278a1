#pragma once
// A read-only binary input file of ours: opened as a regular file only (a FIFO never blocks
// the open), read sequentially through a buffer, repositioned at absolute offsets.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace ov::meshwright {

class BinaryFile {
 public:
  // Nothing when the file cannot be opened or is not a regular file.
  static std::optional<BinaryFile> open(const std::filesystem::path& path);
  BinaryFile(BinaryFile&& other) noexcept;
  BinaryFile& operator=(BinaryFile&& other) noexcept;
  BinaryFile(const BinaryFile&) = delete;
  ~BinaryFile();

  // The size the file system reports now; throws the file-system error of "file_size".
  std::uint64_t size() const;
  // Exactly `n` bytes from the current position; false on a short read or an error (the
  // position is then unspecified).
  bool read(void* out, std::size_t n);
  // Up to `n` bytes from the current position, fewer only at the end of the file or on an
  // error; the count read.
  std::size_t read_up_to(void* out, std::size_t n);
  // True when one more byte can be read.
  bool has_more();
  void seek(std::uint64_t offset);

 private:
  BinaryFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  bool fill();

  int fd_ = -1;
  std::filesystem::path path_;
  std::vector<std::byte> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t position_ = 0;  // file offset of buffer_[end_]
};

}  // namespace ov::meshwright
