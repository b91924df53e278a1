#include "ov-io/file_stamp.hpp"

#include <time.h>

#include <algorithm>

namespace ov::io {
namespace {

// Seconds beyond about 290 years either side of the epoch are clamped: nanoseconds fit 64 bits.
std::int64_t nanoseconds(const struct timespec& t) {
  constexpr std::int64_t kLimit = 9'000'000'000;
  const std::int64_t seconds = std::clamp<std::int64_t>(t.tv_sec, -kLimit, kLimit);
  return seconds * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

}  // namespace

bool FileStamp::same_state(const FileStamp& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified_ns == other.modified_ns && changed_ns == other.changed_ns;
}

FileStamp stamp_of(const struct stat& st, std::int64_t now_ns) {
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.modified_ns = nanoseconds(st.st_mtim);
  stamp.changed_ns = nanoseconds(st.st_ctim);
  // A change time ahead of the clock (a clock set back) never settles.
  const std::int64_t last = std::max(stamp.modified_ns, stamp.changed_ns);
  stamp.settled = last <= now_ns - kStampSettleNs;
  return stamp;
}

std::int64_t wall_clock_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

std::optional<FileStamp> stamp_path(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_of(st, wall_clock_ns());
}

}  // namespace ov::io
