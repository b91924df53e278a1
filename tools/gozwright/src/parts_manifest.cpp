#include "gozwright/parts_manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include "gozwright/absolute_path.hpp"
#include "gozwright/errors.hpp"
#include "gozwright/unicode.hpp"
#include "gozwright/value_parsers.hpp"

namespace ov::gozwright {
namespace {

constexpr std::string_view k_format_message =
    "Parts manifest requires path<TAB>group<TAB>r,g,b[<TAB>offset_bytes<TAB>triangle_count]; "
    "split requires a sixth UTF-8 name column";
constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";

// Reads a file block by block; the file descriptor is closed on every path.
class ManifestFile {
 public:
  explicit ManifestFile(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ < 0) Fail("Cannot open parts manifest");
  }
  ~ManifestFile() { ::close(fd_); }
  ManifestFile(const ManifestFile&) = delete;
  ManifestFile& operator=(const ManifestFile&) = delete;

  // The next block of bytes; empty at the end of the file.
  std::string_view Next() {
    for (;;) {
      const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) Fail("Parts manifest read failed");
      return {buffer_.data(), static_cast<std::size_t>(got)};
    }
  }

 private:
  int fd_ = -1;
  std::array<char, 1 << 16> buffer_{};
};

// The TAB-separated columns of a line; `count` may exceed the seven kept (the line is then
// refused by its column count).
struct Columns {
  std::array<std::string_view, 7> text;
  std::size_t count = 0;
};

Columns SplitColumns(std::string_view line) {
  Columns columns;
  for (;;) {
    const std::size_t tab = line.find('\t');
    if (columns.count < columns.text.size()) columns.text[columns.count] = line.substr(0, tab);
    ++columns.count;
    if (tab == std::string_view::npos) return columns;
    line.remove_prefix(tab + 1);
  }
}

// The container path of the previous line: manifests name one container on many lines in a
// row, and its absolute form is worked out once.
struct PathMemo {
  std::string column;
  std::filesystem::path absolute;
};

// The part of one line (its line end already removed).
GozPart ParseLine(std::string_view line, const std::filesystem::path& folder, bool split,
                  PathMemo& memo) {
  const Columns split_line = SplitColumns(line);
  const std::array<std::string_view, 7>& columns = split_line.text;
  const bool count_ok =
      split ? split_line.count == 6 : (split_line.count == 3 || split_line.count == 5);
  if (!count_ok || line.find('\r') != std::string_view::npos ||
      line.find('\0') != std::string_view::npos)
    Fail(k_format_message);

  // Column 1: the container, relative to the manifest's folder unless absolute.
  const bool same_path = !memo.column.empty() && columns[0] == memo.column;
  std::filesystem::path stl_path;
  if (!same_path) {
    stl_path = *Utf16ToUtf8(GozManifestToWide(columns[0]));
    if (!stl_path.is_absolute()) stl_path = folder / stl_path;
  }

  GozPart part;
  const std::u16string group = GozManifestToWide(columns[1]);
  part.group = static_cast<std::uint16_t>(
      ParseDecimalU32(group, k_max_group, "Group ID must be in 1..65535"));
  if (part.group == 0) Fail("Group ID must be in 1..65535");
  part.has_group = true;

  if (std::count(columns[2].begin(), columns[2].end(), ',') != 2)
    Fail("Parts manifest colors require r,g,b; alpha is not a GoZ color channel");
  ParseGozColor(GozManifestToWide(columns[2]), part);

  if (split_line.count >= 5) {
    part.range_offset =
        ParseDecimalU64(GozManifestToWide(columns[3]), UINT64_MAX, "Invalid STL range offset");
    part.range_count = ParseDecimalU32(GozManifestToWide(columns[4]), k_max_triangles,
                                       "Invalid STL range triangle count");
    if (part.range_count == 0) Fail("STL range triangle count must be positive");
    part.has_range_offset = part.has_range_count = true;
  }
  if (split) part.name = GozObjectNameToUtf8(GozManifestToWide(columns[5]));
  if (!same_path) {
    memo.absolute = AbsolutePath(stl_path);
    memo.column = columns[0];
  }
  part.stl_path = memo.absolute;
  return part;
}

}  // namespace

std::vector<GozPart> ReadGozPartsManifest(const std::filesystem::path& manifest_path, bool split) {
  ManifestFile file(manifest_path);
  const std::filesystem::path folder = manifest_path.parent_path();
  std::vector<GozPart> parts;
  PathMemo memo;
  std::string line;
  const auto take_line = [&] {
    std::string_view text = line;
    if (parts.empty() && text.starts_with(k_byte_order_mark))
      text.remove_prefix(k_byte_order_mark.size());
    if (text.ends_with('\r')) text.remove_suffix(1);
    parts.push_back(ParseLine(text, folder, split, memo));
    if (parts.size() > k_max_manifest_parts) Fail("Too many GoZ parts");
    line.clear();
  };
  for (std::string_view block = file.Next(); !block.empty(); block = file.Next()) {
    for (std::size_t lf = block.find('\n'); lf != std::string_view::npos; lf = block.find('\n')) {
      line.append(block.substr(0, lf));
      take_line();
      block.remove_prefix(lf + 1);
    }
    line.append(block);
  }
  if (!line.empty()) take_line();  // a last line without its line end
  if (parts.empty()) Fail("Parts manifest is empty");
  return parts;
}

}  // namespace ov::gozwright
