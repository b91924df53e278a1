/*
 * Tests how manifest text becomes a list of parts: path conversion, number parsing, the accepted
 * line forms and the message for each fault. The free functions are tested alone first, then
 * read_mesh_manifest on files that the fixture writes into its temporary folder. Faults are
 * compared as exact message text, so rewording a message or changing the order of the checks
 * breaks these tests.
 */
#include "meshwright/mesh_manifest.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "test_files.hpp"

namespace ov::meshwright {
namespace {

using testing::TempFolder;
namespace fs = std::filesystem;

// Returns the message of whatever f throws, or an empty string when it returns normally. No
// expected message is empty, so a missing throw shows up as a mismatch.
std::string error_of(auto&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(ManifestPathToWide, ConvertsCleanUtf8AndRefusesTheRest) {
  EXPECT_EQ(manifest_path_to_wide("a/b.stl"), u"a/b.stl");
  EXPECT_EQ(manifest_path_to_wide("\xC3\xA9"), u"\u00E9");
  // One character outside the basic plane takes two UTF-16 units, a surrogate pair.
  EXPECT_EQ(manifest_path_to_wide("\xF0\x9F\x98\x80").size(), 2u);  // beyond U+FFFF
  const struct {
    std::string field;
    const char* message;
  } bad[] = {
      {"", "Empty or NUL-containing UTF-8 path"},
      {std::string("a\0b", 3), "Empty or NUL-containing UTF-8 path"},
      {"\xC3\x28", "Invalid UTF-8 manifest path"},
      {"\x80", "Invalid UTF-8 manifest path"},
      {"\xC0\xAF", "Invalid UTF-8 manifest path"},
      {"\xED\xA0\x80", "Invalid UTF-8 manifest path"},      // a surrogate
      {"\xF4\x90\x80\x80", "Invalid UTF-8 manifest path"},  // past U+10FFFF
      {"ab\xE2\x82", "Invalid UTF-8 manifest path"},        // cut short
  };
  // Streaming the field names the failing row.
  for (const auto& b : bad)
    EXPECT_EQ(error_of([&] { manifest_path_to_wide(b.field); }), b.message) << b.field;
}

TEST(ParseManifestNumber, DigitsOnlyWithinTheMaximum) {
  // Leading zeros are accepted and do not switch to another base.
  EXPECT_EQ(parse_manifest_number("007", 10, "m"), 7u);
  EXPECT_EQ(parse_manifest_number("18446744073709551615", UINT64_MAX, "m"), UINT64_MAX);
  // With a maximum of 10, "11" is one too many. 18446744073709551616 is 2^64, which would wrap to
  // 0 and pass the maximum if the digits were summed unchecked.
  for (const char* field : {"", "+1", " 1", "0x1", "11", "18446744073709551616", "1 "})
    EXPECT_EQ(error_of([&] { parse_manifest_number(field, 10, "m"); }), "m") << field;
  // Here the maximum is the largest 64-bit value, so comparing the wrapped result with it could
  // not catch the overflow.
  EXPECT_EQ(error_of([&] { parse_manifest_number("18446744073709551616", UINT64_MAX, "m"); }), "m");
}

class ReadMeshManifest : public TempFolder {
 protected:
  std::vector<MeshManifestPart> read(const std::string& text) {
    return read_mesh_manifest(file("parts.tsv", text));
  }
  std::string fault(const std::string& text) {
    return error_of([&] { read(text); });
  }
};

TEST_F(ReadMeshManifest, DefaultsAndFieldForms) {
  // The rows have one, three, four, six and eight fields, and then one again. Together they cover
  // a leading byte order mark, a CRLF ending, an absolute path and a last line without a newline.
  const auto parts = read(
      "\xEF\xBB\xBF"
      "a.stl\n"
      "sub/../b.stl\t7\tflat\r\n"
      "/x/c.stl\t2\t134\t5\n"
      "d.bin\t3\t0\t9\tsmooth\tf64\n"
      "e.bin\t4\t0\t9\tflat\tf64\tside/e.af\t9223372036854775807\n"
      "\xEF\xBB\xBF"
      "f.stl");
  ASSERT_EQ(parts.size(), 6u);
  EXPECT_EQ(parts[5].path, dir_ /
                               "\xEF\xBB\xBF"
                               "f.stl");  // only the first line loses its byte order mark
  EXPECT_EQ(parts[0].path, dir_ / "a.stl");
  EXPECT_EQ(parts[0].final_object_index, 0);
  EXPECT_FALSE(parts[0].has_range);
  // A binary STL has an 80-byte header and a 4-byte count, so its first triangle starts at byte
  // 84.
  EXPECT_EQ(parts[0].offset_bytes, 84u);
  EXPECT_EQ(parts[0].triangle_count, 0u);
  EXPECT_FALSE(parts[0].flat);
  EXPECT_FALSE(parts[0].precise_f64);
  // The "sub/.." in the field is gone: paths are normalised after being joined to the manifest's
  // folder.
  EXPECT_EQ(parts[1].path, dir_ / "b.stl");
  EXPECT_EQ(parts[1].final_object_index, 7);
  EXPECT_TRUE(parts[1].flat);
  EXPECT_EQ(parts[2].path, fs::path("/x/c.stl"));
  EXPECT_TRUE(parts[2].has_range);
  EXPECT_EQ(parts[2].offset_bytes, 134u);
  EXPECT_EQ(parts[2].triangle_count, 5u);
  EXPECT_TRUE(parts[3].precise_f64);
  EXPECT_TRUE(parts[3].sidecar_path.empty());
  EXPECT_TRUE(parts[4].flat);
  EXPECT_EQ(parts[4].sidecar_path, dir_ / "side/e.af");
  // 2^63 - 1 is the largest ID, since bit 63 is a flag in the sidecar. The fault table below has
  // 2^63 refused.
  EXPECT_EQ(parts[4].face_appearance_id, 9223372036854775807u);
}

TEST_F(ReadMeshManifest, FaultsInStepOrder) {
  // Where a row could break several rules, the expected message shows which check comes first. In
  // "a.stl\t1\nb.stl" the second line has no index and defaults to its position, 1, which the
  // first line has already taken.
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "Empty or unreadable mesh manifest"},
      {"\n", "Invalid mesh manifest line"},
      {"a.stl\n\n", "Invalid mesh manifest line"},
      {"a.stl\r\r\n", "Invalid mesh manifest line"},
      {"a\rb.stl\n", "Invalid mesh manifest line"},
      {std::string("a\0b", 3), "Invalid mesh manifest line"},
      {"a\t0\t84\t1\tflat\tf64\tx", k_manifest_field_message},
      {"a\t0\t84\t1\tflat\tf64\tx\t1\t2", k_manifest_field_message},
      {"a.stl\t1\nb.stl", "Duplicate final object index"},
      {"a.stl\t2147483648", "Final object index out of range"},
      {"a.stl\t0\t+84\t1", "Invalid STL range offset"},
      {"a.stl\t0\t 84\t1", "Invalid STL range offset"},
      {"a.stl\t0\t84\t0", "STL range triangle count must be positive"},
      {"a.stl\t0\t84\t20000001", "Invalid STL range triangle count"},
      {"a.stl\t0\t84\t1\tsmooth\tf32", "Unknown mesh encoding"},
      {"a\t0\t0\t1\tflat\tf64\tb\t9223372036854775808", "Invalid face appearance ID"},
      {"a\t0\t0\t1\tFlat\tf64\tb\t1", "Mesh normal policy must be flat or smooth"},
      {"a.stl\t0\tFlat", "Mesh normal policy must be flat or smooth"},
      {"\t0", "Empty or NUL-containing UTF-8 path"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault(c.text), c.message) << c.text;
  EXPECT_EQ(error_of([&] { read_mesh_manifest(dir_ / "missing.tsv"); }),
            "Cannot open mesh manifest");
}

TEST_F(ReadMeshManifest, AtMostOneHundredThousandParts) {
  std::string text;
  // Exactly 100,000 lines pass, and one more is refused even without a closing newline.
  for (int i = 0; i < 100'000; ++i) text += "a.stl\n";
  EXPECT_EQ(read(text).size(), 100'000u);
  EXPECT_EQ(fault(text + "a.stl"), "Too many mesh parts");
}

// A doubled separator adds no element, while letter case, a leading root and an extra element all
// count. The paths need not exist.
TEST(SamePath, ComparesElementByElement) {
  EXPECT_TRUE(same_path("/a//b/c", "/a/b/c"));
  EXPECT_FALSE(same_path("/a/b", "/a/B"));
  EXPECT_FALSE(same_path("/a/b", "a/b"));
  EXPECT_FALSE(same_path("/a/b", "/a/b/c"));
}

}  // namespace
}  // namespace ov::meshwright
