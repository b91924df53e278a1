// Tiles of a tiled PDF page written beside the render: the files and entries of writing every
// band in turn, and the first failure in row order.
#include "ov-export/document/pdf_tile_writer.hpp"

#include <gtest/gtest.h>

#include "exporter_test_support.hpp"
#include "ov-views/image_encoding.hpp"

namespace ov::exporter {
namespace {

using testing::ScratchFolder;

// Builds RGB pixels, three bytes each. The shade shifts the repeating pattern, so neighbouring
// bands differ and a swapped band would show. The width is widened before the product so that the
// size is not computed in 32 bits.
std::vector<std::uint8_t> band_of(std::uint32_t width, std::uint32_t rows, std::uint8_t shade) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * rows * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<std::uint8_t>(shade + i % 7);
  return pixels;
}

TEST(PdfTileWriter, WritesEveryBandAndListsThemInRowOrder) {
  ScratchFolder scratch;
  PdfTileWriter writer(scratch.path(), 6, 5);
  const std::uint32_t firsts[] = {
      0,  4,  8,  12, 16, 20, 24, 28, 32, 36,
      40, 44, 48, 52, 56, 60, 64, 68, 72, 76};  // more bands than may wait at once
  for (const std::uint32_t first : firsts) {
    // The last band covers rows 76 to 78, the end not included, so it is shorter than the others.
    const std::uint32_t rows = first == 76 ? 2 : 4;
    ASSERT_TRUE(
        writer.add(first, first + rows, band_of(5, rows, static_cast<std::uint8_t>(first))));
  }
  auto entries = writer.finish();
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), std::size(firsts));
  for (std::size_t k = 0; k < std::size(firsts); ++k) {
    const Json& e = (*entries)[k];
    const std::uint32_t first = firsts[k];
    const std::uint32_t rows = first == 76 ? 2 : 4;
    EXPECT_EQ(e["y"], first);
    EXPECT_EQ(e["height"], rows);
    EXPECT_EQ(e["width"], 5);
    const auto file = scratch.path() / ("pdf-view-6-row-" + std::to_string(first) + ".png");
    EXPECT_EQ(e["path"], file.string());
    // The expected bytes come from encoding the same pixels directly, so the tile file must match
    // that PNG byte for byte.
    const auto want = views::encode_png(5, rows, band_of(5, rows, static_cast<std::uint8_t>(first)));
    ASSERT_TRUE(want);
    EXPECT_EQ(testing::read_all(file), std::string(want->begin(), want->end()));
  }
}

TEST(PdfTileWriter, TheFirstFailureInRowOrderIsTheResult) {
  ScratchFolder scratch;
  // The folder "missing" is never created, so no tile can be written there.
  PdfTileWriter writer(scratch.path() / "missing", 0, 3);
  ASSERT_TRUE(writer.add(0, 2, band_of(3, 2, 0)));
  // Whether this call succeeds depends on timing, so its outcome is not asserted. If it does fail,
  // the check at the end requires the same error that finish gives.
  auto later = writer.add(2, 4, band_of(3, 2, 1));  // may already see the first failure
  auto entries = writer.finish();
  ASSERT_FALSE(entries);
  // A second writer gets the first band alone. Its error is the reference: the writer with two
  // bands must report the failure of row 0, whichever band failed first in time.
  PdfTileWriter alone(scratch.path() / "missing", 0, 3);
  ASSERT_TRUE(alone.add(0, 2, band_of(3, 2, 0)));
  EXPECT_EQ(entries.error(), alone.finish().error());
  if (!later) {
    EXPECT_EQ(later.error(), entries.error());
  }
}

}  // namespace
}  // namespace ov::exporter
