/*
 * Checks how binary STL containers are opened, read and cached. The opening tests vary the header
 * count and file size and compare error texts through OpenError; the stream test seeks through a
 * large file; the cache tests look at entry identity and counters. A valid container is exactly 84
 * + 50 * count bytes long, and the fixtures and offsets here are built on that rule.
 */
#include "gozwright/stl_container.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "gozwright/errors.hpp"
#include "stl_fixture.hpp"

namespace ov::gozwright {
namespace {

using testing::Bytes;
using testing::TempFolder;

// An empty result means the container opened; the reader is dropped at once.
std::string OpenError(const std::filesystem::path& path) {
  try {
    OpenBinaryStl(path);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// A container header with `count`, padded (sparsely) to `size` bytes.
void WriteContainer(const std::filesystem::path& path, std::uint32_t count, std::uint64_t size) {
  Bytes b;
  b.zeros(80).put(count);
  testing::WriteFileBytes(path, b.str());
  // Extending a file with truncate fills the gap with zero bytes, so facet data need not be
  // written.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

TEST(StlContainer, HeaderCountAndSizeChecks) {
  TempFolder folder;
  constexpr std::string_view k_invalid = "Invalid or oversized binary STL container";
  struct Row {
    std::uint32_t count;
    std::uint64_t size;
    std::string_view error;
  };
  // The size must match exactly: one facet needs 134 bytes, and 133 and 135 both fail. A count of
  // 0 is refused even though 84 bytes would fit it, and 20,000,000 is the highest count accepted.
  const Row rows[] = {
      {0, 84, k_invalid},
      {1, 134, ""},
      {1, 133, k_invalid},
      {1, 135, k_invalid},
      {3, 84 + 150, ""},
      {20'000'000, 1'000'000'084, ""},  // sparse: no disk space used
      {20'000'001, 84 + 50ull * 20'000'001, k_invalid},
      {0xFFFFFFFFu, 84, k_invalid},
  };
  for (const Row& row : rows) {
    WriteContainer(folder / "c.stl", row.count, row.size);
    EXPECT_EQ(OpenError(folder / "c.stl"), row.error) << row.count << " " << row.size;
  }
  testing::WriteFileBytes(folder / "short.stl", "0123456789");
  EXPECT_EQ(OpenError(folder / "short.stl"), "STL header truncated");
  EXPECT_EQ(OpenError(folder / "missing.stl"), "STL header truncated");
  // A folder, a missing file and a file shorter than the header share one message.
  EXPECT_EQ(OpenError(folder.path()), "STL header truncated");

  // The header text is never examined: "solid" as in a text STL is fine.
  testing::WriteFileBytes(folder / "solid.stl",
                          testing::StlBytes(testing::CubeFacets(), "solid x"));
  const auto reader = OpenBinaryStl(folder / "solid.stl");
  EXPECT_EQ(reader->triangle_count, 12u);
}

TEST(StlContainer, StreamSeeksAndReadsAcrossItsBuffer) {
  TempFolder folder;
  std::vector<testing::Facet> facets(30000);  // 1.5 MB: more than one buffer
  // Facet i holds i in its nine coordinates, so a value read back tells which facet it came from.
  // Floats represent these integers exactly, which allows the equality check below.
  for (std::size_t i = 0; i < facets.size(); ++i) facets[i].fill(static_cast<float>(i));
  testing::WriteStl(folder / "big.stl", facets);
  const auto reader = OpenBinaryStl(folder / "big.stl");
  // The order jumps backwards and forwards, and ends on the last facet so that the read after the
  // loop starts at the end of the file.
  for (const std::size_t index : {20971u, 0u, 20970u, 1u, 29999u}) {
    ASSERT_TRUE(reader->stream.Seek(84 + 50 * index));
    std::uint8_t facet[50];
    ASSERT_TRUE(reader->stream.Read(facet, 50));
    float x = 0;
    // The 12 bytes skipped are the normal, so this is x of the first corner. The copy avoids
    // reading a float at an unaligned address.
    std::memcpy(&x, facet + 12, 4);
    EXPECT_EQ(x, static_cast<float>(index));
  }
  std::uint8_t byte = 0;
  EXPECT_FALSE(reader->stream.Read(&byte, 1));  // after the last facet
}

TEST(StlContainer, CacheOpensEachContainerOncePerKey) {
  TempFolder folder;
  std::filesystem::create_directory(folder / "sub");
  const auto cube = testing::WriteStl(folder / "cube.stl", testing::CubeFacets());
  const auto cache = MakeStlFileCache();
  StlReader& first = cache->Reader(cube);
  for (const std::string& spelling :
       {(folder / "sub" / ".." / "cube.stl").string(), (folder / "." / "cube.stl").string(),
        folder.path().string() + "//cube.stl"}) {
    // Comparing addresses proves that the same reader is returned, not an equal second one.
    EXPECT_EQ(&cache->Reader(spelling), &first) << spelling;
  }
  EXPECT_EQ(cache->entry_count(), 1u);
  EXPECT_EQ(cache->open_count(), 1u);
  EXPECT_EQ(StlCacheKey(folder / "sub" / ".." / "cube.stl"), cube.string());
}

TEST(StlContainer, FailedOpenIsTriedAgainByALaterLookup) {
  TempFolder folder;
  const auto cache = MakeStlFileCache();
  EXPECT_THROW(cache->Reader(folder / "late.stl"), GozError);
  // The failed lookup leaves an entry behind, but that entry must not block the retry below. The
  // open count ends at 1, so only the successful open is counted.
  EXPECT_EQ(cache->entry_count(), 1u);
  testing::WriteStl(folder / "late.stl", testing::CubeFacets());
  EXPECT_EQ(cache->Reader(folder / "late.stl").triangle_count, 12u);
  EXPECT_EQ(cache->open_count(), 1u);
}

}  // namespace
}  // namespace ov::gozwright
