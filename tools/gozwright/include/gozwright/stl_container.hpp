#pragma once
// Binary STL containers: opening and checking one file (OpenBinaryStl) and the cache that keeps
// every opened container for a run, so that a container many parts share is opened and checked
// once.
//
// A container is an 80-byte header (never examined), the triangle count as a little-endian u32
// at offset 80, then 50-byte facets from offset 84; the count is 1..20,000,000 and the file is
// exactly 84 + 50 x count bytes long.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ov::gozwright {

inline constexpr std::uint64_t k_stl_header_bytes = 84;
inline constexpr std::uint64_t k_stl_facet_bytes = 50;

// A buffered, read-only byte stream over one open file.
class StlStream {
 public:
  StlStream() = default;
  ~StlStream();
  StlStream(const StlStream&) = delete;
  StlStream& operator=(const StlStream&) = delete;

  // Opens `path` read-only (shared with other readers). False when it cannot be opened or is not
  // a regular file.
  bool Open(const std::filesystem::path& path);
  // The size of the open file as the file system reports it now; false on failure.
  bool Size(std::uint64_t& size, int& error) const;
  // Moves to `offset` bytes from the start, whatever an earlier reader left, and drops what was
  // buffered; false on failure.
  bool Seek(std::uint64_t offset);
  // Copies the next `bytes` bytes to `destination`; false when fewer arrive.
  bool Read(void* destination, std::size_t bytes);
  // Copies up to `bytes` bytes, stopping early only at the end of the file or on an error;
  // returns how many were copied.
  std::size_t ReadUpTo(void* destination, std::size_t bytes);

 private:
  // Replaces the (fully consumed) buffer with the next bytes of the file; false at its end or on
  // an error.
  bool Refill();

  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;  // next unread byte in buffer_
  std::size_t end_ = 0;    // end of the valid bytes in buffer_
};

// One opened container, its stream left at offset 84 by OpenBinaryStl.
struct StlReader {
  StlStream stream;
  std::uint32_t triangle_count = 0;
};

// Opens and checks the container at `path` (opened as given). Raises "STL header truncated"
// when the file cannot be opened or holds fewer than 84 bytes, "Invalid or oversized binary STL
// container" for a count of 0 or above 20,000,000 or a size other than 84 + 50 x count, and the
// file-system error of "file_size" when the size cannot be had.
std::unique_ptr<StlReader> OpenBinaryStl(const std::filesystem::path& path);

// The cache key of a path: its absolute form, normalised lexically ("." dropped, ".." resolved,
// separator runs reduced), without consulting the file system; compared exactly (letter case
// counts). Raises the file-system error of "absolute" when there is no absolute form.
std::string StlCacheKey(const std::filesystem::path& path);

// Every container opened in one run, by key. Held through shared handles; the last handle closes
// every container. Used by one thread.
class StlFileCache {
 public:
  // The reader of `path`'s container: the entry of its key, opened with OpenBinaryStl when the
  // entry has no reader yet. When opening fails the entry stays empty and the error is raised,
  // so a later lookup tries again.
  StlReader& Reader(const std::filesystem::path& path);

  // Number of keys looked up so far, and of successful opens.
  std::size_t entry_count() const { return entries_.size(); }
  std::size_t open_count() const { return open_count_; }

 private:
  std::unordered_map<std::string, std::unique_ptr<StlReader>> entries_;
  std::size_t open_count_ = 0;
};

// A new, empty cache.
std::shared_ptr<StlFileCache> MakeStlFileCache();

}  // namespace ov::gozwright
