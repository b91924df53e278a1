/*
 * Fetches small kernel text files whole and picks numbers out of them. One function returns the
 * text or an errno, another takes a decimal off the front of a view, and the third finds a "key:"
 * line and uses the second to read its value.
 */
#include "proc_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace ov::platform::detail {

std::expected<std::string, int> read_proc_file(const char* path, std::size_t limit) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(errno);
  // Most of these files are a few hundred bytes: read through a small buffer rather than
  // clearing `limit` bytes up front.
  std::string text;
  char buffer[4096];
  while (text.size() < limit) {
    // Capping each read at the space left keeps the text within `limit`; a longer file is cut
    // there without an error.
    const std::size_t want = std::min(sizeof buffer, limit - text.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the read's error is saved first.
      const int error = errno;
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

bool parse_u64(std::string_view& text, std::uint64_t& value) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end == first) return false;
  // The distance is counted from the start of the view, so skipped blanks go too: "  42 kB"
  // becomes " kB".
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

std::optional<std::uint64_t> kib_line_bytes(std::string_view text, std::string_view key) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Requiring the colon right after the key stops "Swap" from matching "SwapFree:".
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':') {
      line.remove_prefix(key.size() + 1);
      std::uint64_t kib = 0;
      if (!parse_u64(line, kib)) return std::nullopt;
      return kib > UINT64_MAX / 1024 ? UINT64_MAX : kib * 1024;
    }
    pos = end + 1;
  }
  return std::nullopt;
}

}  // namespace ov::platform::detail
