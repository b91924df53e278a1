// What the file system says of a file without reading it: device, inode, size and the change
// times to the nanosecond. A file whose stamp is unchanged still holds the bytes it held when
// the stamp was taken, provided the stamp was settled: taken when the file's last change lay
// clearly in the past, so that a later write cannot leave the same coarse change time behind.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace ov::io {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  // False when the file changed less than kStampSettleNs before the stamp was taken: a check
  // against such a stamp always reads the file.
  bool settled = false;

  // Whether two stamps name the same state of the same file (settledness aside).
  bool same_state(const FileStamp& other) const;
};

// How long ago a file's last change must lie for its stamp to be trusted.
inline constexpr std::int64_t kStampSettleNs = 2'000'000'000;

// The stamp of a stat result taken at wall-clock time `now_ns`.
FileStamp stamp_of(const struct stat& st, std::int64_t now_ns);
// The current wall-clock time in nanoseconds since the epoch.
std::int64_t wall_clock_ns();
// The stamp of the file at `path` (links followed), or none when it cannot be stat'ed.
std::optional<FileStamp> stamp_path(const std::filesystem::path& path);

}  // namespace ov::io
