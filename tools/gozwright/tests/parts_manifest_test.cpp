/*
 * Feeds small tab-separated manifests to ReadGozPartsManifest and checks either the exact error
 * text or the parsed GozPart records. Read is the common path: it writes the text into a scratch
 * folder, parses it and turns an exception into a string, so a table row can state its outcome as
 * data. The split flag selects the layout with a name column, and the tests cover both settings.
 * Further tests pin the path and colour conversion, the line limit and the error for a manifest
 * that cannot be opened.
 */
#include "gozwright/parts_manifest.hpp"

#include <gtest/gtest.h>

#include "gozwright/errors.hpp"
#include "test_files.hpp"

namespace ov::gozwright {
namespace {

using testing::TempFolder;

constexpr std::string_view k_format =
    "Parts manifest requires path<TAB>group<TAB>r,g,b[<TAB>offset_bytes<TAB>triangle_count]; "
    "split requires a sixth UTF-8 name column";
constexpr std::string_view k_alpha =
    "Parts manifest colors require r,g,b; alpha is not a GoZ color channel";
constexpr std::string_view k_empty_value = "Empty UTF-8 value in parts manifest";

// When the reader throws, the assignment to parts does not happen, so a refused manifest shows up
// as an error with zero parts.
struct Outcome {
  std::string error;
  std::vector<GozPart> parts;
};

Outcome Read(const TempFolder& folder, std::string_view content, bool split) {
  // The same file name is reused and truncated on each call, so one TempFolder serves a whole
  // table of cases.
  testing::WriteFileBytes(folder / "goz-parts.tsv", content);
  Outcome outcome;
  try {
    outcome.parts = ReadGozPartsManifest(folder / "goz-parts.tsv", split);
  } catch (const std::exception& error) {
    outcome.error = error.what();
  }
  return outcome;
}

// The expected messages also fix the order of checks. A wrong column count gives k_format before a
// value is looked at: two tabs in a row make four columns, while an empty group still has three
// and reaches k_empty_value. Likewise "1,2" and "10,20,30,255" lack the two commas of r,g,b and
// give k_alpha, but "10,,30" has them and fails later on its empty channel.
TEST(PartsManifest, AcceptsAndRefusesLinesAsDocumented) {
  TempFolder folder;
  struct Row {
    std::string_view what;
    std::string content;
    bool split;
    std::string_view error;  // "" when accepted
    std::size_t parts;
  };
  // The NUL row passes its length of 16 because a string built from the bare literal would end at
  // the NUL. The numeric rows sit just past their limits: 65536 for a group, 20000001 for a count
  // and 18446744073709551616, which is 2^64, for an offset.
  const Row rows[] = {
      {"whole container", "/a.stl\t1\t10,20,30\n", false, "", 1},
      {"range, no final line end", "/a.stl\t1\t10,20,30\t84\t2", false, "", 1},
      {"mixed kinds", "/a.stl\t1\t1,2,3\n/b.stl\t2\t4,5,6\t134\t1\n", false, "", 2},
      {"CR LF and a byte-order mark", "\xEF\xBB\xBF/a.stl\t1\t1,2,3\r\n/b.stl\t2\t1,2,3\r\n", false,
       "", 2},
      {"split", "/a.stl\t1\t1,2,3\t84\t1\tring\n", true, "", 1},
      {"empty file", "", false, "Parts manifest is empty", 0},
      {"only a line end", "\n", false, k_format, 0},
      {"trailing blank line", "/a.stl\t1\t1,2,3\n\n", false, k_format, 0},
      {"CR inside a line", "/a.stl\t1\t1,2,3\r\r\n", false, k_format, 0},
      {"CR in a column", "/a\r.stl\t1\t1,2,3\n", false, k_format, 0},
      {"NUL in a line", std::string("/a.stl\t1\t1,2,3\0\n", 16), false, k_format, 0},
      {"four columns", "/a.stl\t1\t1,2,3\t84\n", false, k_format, 0},
      {"six columns, merged", "/a.stl\t1\t1,2,3\t84\t1\tx\n", false, k_format, 0},
      {"three columns, split", "/a.stl\t1\t1,2,3\n", true, k_format, 0},
      {"five columns, split", "/a.stl\t1\t1,2,3\t84\t1\n", true, k_format, 0},
      {"two tabs in a row", "/a.stl\t\t1\t1,2,3\n", false, k_format, 0},
      {"four channels", "/a.stl\t1\t10,20,30,255\n", false, k_alpha, 0},
      {"empty colour", "/a.stl\t1\t\n", false, k_alpha, 0},
      {"empty channel", "/a.stl\t1\t10,,30\n", false,
       "Color must contain 3 or 4 integer channels in 0..255", 0},
      {"empty path", "\t1\t1,2,3\n", false, k_empty_value, 0},
      {"empty group", "/a.stl\t\t1,2,3\n", false, k_empty_value, 0},
      {"empty offset", "/a.stl\t1\t1,2,3\t\t1\n", false, k_empty_value, 0},
      {"empty count", "/a.stl\t1\t1,2,3\t84\t\n", false, k_empty_value, 0},
      {"empty name", "/a.stl\t1\t1,2,3\t84\t1\t\n", true, k_empty_value, 0},
      {"group 0", "/a.stl\t0\t1,2,3\n", false, "Group ID must be in 1..65535", 0},
      {"group 65536", "/a.stl\t65536\t1,2,3\n", false, "Group ID must be in 1..65535", 0},
      {"count 0", "/a.stl\t1\t1,2,3\t84\t0\n", false, "STL range triangle count must be positive",
       0},
      {"count too large", "/a.stl\t1\t1,2,3\t84\t20000001\n", false,
       "Invalid STL range triangle count", 0},
      {"offset beyond 64 bits", "/a.stl\t1\t1,2,3\t18446744073709551616\t1\n", false,
       "Invalid STL range offset", 0},
      {"invalid UTF-8 path", "/a\x80.stl\t1\t1,2,3\n", false, "Invalid UTF-8 in parts manifest", 0},
      {"oversized name", "/a.stl\t1\t1,2,3\t84\t1\t" + std::string(1025, 'n') + "\n", true,
       "Invalid or oversized object name", 0},
      {"a later line fails the whole manifest", "/a.stl\t1\t1,2,3\n/b.stl\t1\t1,2\n", false,
       k_alpha, 0},
  };
  for (const Row& row : rows) {
    const Outcome outcome = Read(folder, row.content, row.split);
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, and row.what tells which row
    // failed.
    EXPECT_EQ(outcome.error, row.error) << row.what;
    EXPECT_EQ(outcome.parts.size(), row.parts) << row.what;
  }
}

TEST(PartsManifest, FillsEveryFieldOfAPart) {
  TempFolder folder;
  const Outcome merged =
      Read(folder, "parts/a.stl\t7\t10,20,30\t134\t3\n../x.stl\t65535\t0,0,255\n", false);
  // Both checks must stop the test, because parts[0] and parts[1] are indexed below.
  ASSERT_EQ(merged.error, "");
  ASSERT_EQ(merged.parts.size(), 2u);
  const GozPart& a = merged.parts[0];
  // A relative path is resolved against the manifest's own folder, not the working directory.
  EXPECT_EQ(a.stl_path, folder.path() / "parts" / "a.stl");
  // The merged layout has no name column, so the part carries this default name.
  EXPECT_EQ(a.name, "KZ_Model");
  EXPECT_TRUE(a.has_color);
  // Red is the highest of the three bytes: 10,20,30 becomes 0x0A, 0x14, 0x1E. Alpha is 255
  // although the manifest cannot give one.
  EXPECT_EQ(a.color, 0x0A141Eu);
  EXPECT_EQ(a.alpha, 255u);
  EXPECT_TRUE(a.has_group);
  EXPECT_EQ(a.group, 7);
  EXPECT_TRUE(a.has_range_offset && a.has_range_count);
  EXPECT_EQ(a.range_offset, 134u);
  EXPECT_EQ(a.range_count, 3u);
  const GozPart& x = merged.parts[1];
  // Path comparison is by text, so "../x.stl" must come back with the ".." already folded away.
  EXPECT_EQ(x.stl_path, folder.path().parent_path() / "x.stl");
  EXPECT_EQ(x.group, 65535);
  EXPECT_EQ(x.color, 0xFFu);
  // A three-column line means the whole container, which is recorded by leaving both range flags
  // unset.
  EXPECT_FALSE(x.has_range_offset || x.has_range_count);

  const Outcome split =
      Read(folder, "/abs/a.stl\t1\t1,2,3\t84\t1\t\xE6\x88\x92\xE6\x8C\x87\n", true);
  ASSERT_EQ(split.error, "");
  // An absolute path is kept as written and is not joined to the manifest's folder.
  EXPECT_EQ(split.parts[0].stl_path, "/abs/a.stl");
  EXPECT_EQ(split.parts[0].name, "\xE6\x88\x92\xE6\x8C\x87");
}

TEST(PartsManifest, AtMostOneHundredThousandLines) {
  TempFolder folder;
  std::string content;
  for (int i = 0; i < 100'000; ++i) content += "/c\t1\t1,2,3\n";
  EXPECT_EQ(Read(folder, content, false).parts.size(), 100'000u);
  // The 100,001st line has no line end, which shows that an unterminated last line counts towards
  // the limit too.
  content += "/c\t1\t1,2,3";
  EXPECT_EQ(Read(folder, content, false).error, "Too many GoZ parts");
}

TEST(PartsManifest, CannotOpen) {
  TempFolder folder;
  // The second path is the folder itself. It exists, yet it must be refused with the same message
  // as a missing file.
  for (const auto& path : {folder / "missing.tsv", folder.path()}) {
    try {
      ReadGozPartsManifest(path, false);
      // Reached only when the call returns without throwing.
      ADD_FAILURE() << path;
    } catch (const GozError& error) {
      EXPECT_STREQ(error.what(), "Cannot open parts manifest");
    }
  }
}

}  // namespace
}  // namespace ov::gozwright
