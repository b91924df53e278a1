/*
 * Follows a texture from the path text in a material to a decoded picture: completing the file
 * name, listing candidate paths, opening the first usable one, decoding and caching it. Path
 * resolution is tested as plain text without files, loading with real files in a temporary tree. A
 * loader keeps its pictures and their total size between calls, so expected picture numbers depend
 * on the order of the calls within a test. Limits on file size, total decoded size and picture
 * width are checked at their edges.
 */
#include "ov-scene/material_resources/material_textures.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "../../ov-texture/tests/bmp_fixtures.hpp"
#include "material_fixtures.hpp"

namespace ov::scene {
namespace {

namespace fs = std::filesystem;
using texture::testing::make_bmp;
using testing::TempTree;
using testing::write_file;

std::vector<fs::path> paths_of(const std::vector<TextureCandidate>& candidates) {
  std::vector<fs::path> out;
  for (const auto& c : candidates) out.push_back(c.path);
  return out;
}

TEST(TextureFileName, AppendsBmpWithoutAShortExtension) {
  // A name counts as having an extension when a dot is among its last four UTF-16 units. "a.jpeg"
  // has its dot too far back and gains ".bmp". Two CJK characters are two units and leave the name
  // alone, while two emoji are four units and do not.
  const std::pair<const char*, const char*> cases[] = {
      {"a.bmp", "a.bmp"},
      {"a.jpg", "a.jpg"},
      {"a.", "a."},
      {"a", "a.bmp"},
      {"a.jpeg", "a.jpeg.bmp"},
      {"tex\\gold", "tex\\gold.bmp"},
      {"x.金金", "x.金金"},
      {"x.\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "x.\xF0\x9F\x98\x80\xF0\x9F\x98\x80.bmp"},
      {"", ".bmp"}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(texture_file_name(text), expected) << text;
}

TEST(ResolveTexturePath, CandidatesStayInsideTheConfiguredFolders) {
  const fs::path m = "/m", r = "/r", f = "/f";
  const TextureSources root_only{r, {}, {}};
  // Backslashes become folder separators. Under the material's folder the plain path comes before
  // TxtrMap, but under the root TxtrMap comes first.
  EXPECT_EQ(paths_of(resolve_texture_path("tex\\gold", &m, root_only)),
            (std::vector<fs::path>{"/m/tex/gold.bmp", "/m/TxtrMap/tex/gold.bmp",
                                   "/r/TxtrMap/tex/gold.bmp", "/r/tex/gold.bmp"}));
  // Extra folders follow the order of the material's folder, plain path first, unlike the root.
  const TextureSources folders{{}, {f}, {}};
  struct Case {
    const char* text;
    std::vector<fs::path> expected;
  };
  const std::vector<Case> cases = {
      // Absolute texts are found by their name; drive-relative ones lose the drive.
      {"C:\\old\\a.bmp", {"/m/a.bmp", "/m/TxtrMap/a.bmp", "/f/a.bmp", "/f/TxtrMap/a.bmp"}},
      {"\\\\server\\share\\a", {"/m/a.bmp", "/m/TxtrMap/a.bmp", "/f/a.bmp", "/f/TxtrMap/a.bmp"}},
      {"/etc/a.bmp", {"/m/a.bmp", "/m/TxtrMap/a.bmp", "/f/a.bmp", "/f/TxtrMap/a.bmp"}},
      {"C:sub\\a",
       {"/m/sub/a.bmp", "/m/TxtrMap/sub/a.bmp", "/f/sub/a.bmp", "/f/TxtrMap/sub/a.bmp"}},
      {"x\\..\\a", {"/m/a", "/m/TxtrMap/a", "/f/a", "/f/TxtrMap/a"}},  // ".\a": a dot within four
      // Climbing out of the folder, or naming no file, gives nothing.
      {"..\\..\\etc\\passwd", {}},
      {"sub\\..\\..\\", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paths_of(resolve_texture_path(c.text, &m, folders)), c.expected) << c.text;
  }
  // Overrides: exact text, then the completed name, then its last component; first in line.
  const TextureSources overrides{r, {}, {{"a.bmp", "/o/a.bmp"}}};
  // The three texts reach the override by different routes: "a" once completed to "a.bmp", "a.bmp"
  // as it stands, and the last through its final component.
  for (const char* text : {"a", "a.bmp", "D:\\x\\a.bmp"}) {
    const auto list = resolve_texture_path(text, nullptr, overrides);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front().path, "/o/a.bmp") << text;
    // With no material folder there are two candidates from the root, plus the override.
    EXPECT_EQ(list.size(), 3u) << text;
  }
}

class TextureLoading : public ::testing::Test {
 protected:
  // These folders do not exist until a test writes into them.
  fs::path m() const { return tree_.root() / "m"; }
  fs::path r() const { return tree_.root() / "r"; }
  TextureSources sources() const { return {r(), {}, {}}; }
  TempTree tree_;
};

TEST_F(TextureLoading, SpellingsShareOnePictureAndCaseDoesNot) {
  // The folder is spelled in lower case on disk, yet the search for TxtrMap has to find it.
  write_file(m() / "txtrmap" / "tex" / "gold.bmp", make_bmp(24, 2, 2, 40, 1));
  write_file(m() / "a.bmp", make_bmp(24, 1, 1, 40, 2));
  write_file(m() / "A.bmp", make_bmp(24, 1, 1, 40, 3));
  TextureLoader loader(sources());
  const fs::path folder = m();
  const auto gold = loader.load_texture_by_path("tex\\gold", &folder);
  ASSERT_TRUE(gold) << gold.error();
  // Picture numbers start at 1, so number n is element n - 1 of the loader's list.
  EXPECT_EQ(*gold, 1u);
  for (const char* spelling : {"tex/gold.bmp", "tex\\\\gold", "tex\\.\\gold"}) {
    // The same number again means that the spelling was recognised as the file already loaded, and
    // no second copy was stored.
    EXPECT_EQ(loader.load_texture_by_path(spelling, &folder), gold) << spelling;
  }
  // Two files whose names differ in letter case are two pictures.
  EXPECT_EQ(loader.load_texture_by_path("a", &folder), 2u);
  EXPECT_EQ(loader.load_texture_by_path("A", &folder), 3u);
  EXPECT_EQ(loader.textures().size(), 3u);
  // Pixels take three bytes and rows are padded to a multiple of four. The 2 x 2 picture has rows
  // of 6 padded to 8, so 16 bytes; each 1 x 1 picture has 3 padded to 4.
  EXPECT_EQ(loader.total_bytes(), 16u + 4 + 4);
  EXPECT_EQ(loader.textures()[2].pixels[0], 3);
}

TEST_F(TextureLoading, FirstOpenedCandidateDecides) {
  write_file(m() / "bad.bmp", testing::bytes_of("not a picture"));
  write_file(r() / "bad.bmp", make_bmp(24, 1, 1));
  write_file(r() / "TxtrMap" / "good.bmp", make_bmp(24, 1, 1));
  fs::create_directories(m() / "dir.bmp");  // not a regular file: passed over
  write_file(r() / "dir.bmp", make_bmp(24, 1, 1));
  TextureLoader loader(sources());
  const fs::path folder = m();
  const std::string bad = fmt::format("{}: not a BMP file", (m() / "bad.bmp").string());
  // The root holds a valid bad.bmp, but the search ends at the first file that opens, even when
  // its content cannot be decoded.
  EXPECT_EQ(loader.load_texture_by_path("bad", &folder), std::unexpected(bad));
  EXPECT_EQ(loader.load_texture_by_path("bad.bmp", &folder), std::unexpected(bad));  // cached
  // The earlier failures used up no number, so the first success is still 1.
  EXPECT_EQ(loader.load_texture_by_path("good", &folder), 1u);
  EXPECT_EQ(loader.load_texture_by_path("dir", &folder), 2u);
  // When no candidate opens, the error names the last one tried, which is the file directly in the
  // root.
  const std::string missing =
      fmt::format("{}: No such file or directory", (r() / "none.bmp").string());
  EXPECT_EQ(loader.load_texture_by_path("none", &folder), std::unexpected(missing));
  // This path climbs out of the folders and has no candidates, so the message falls back to the
  // completed text itself.
  EXPECT_EQ(loader.load_texture_by_path("..\\..\\none", &folder),
            std::unexpected(std::string("..\\..\\none.bmp: No such file or directory")));
  // Without a loader: the reader's text alone, or the last candidate's open failure.
  EXPECT_EQ(load_material_textures("bad", &folder, sources()),
            std::unexpected(std::string("not a BMP file")));
  EXPECT_EQ(load_material_textures("none", &folder, sources()), std::unexpected(missing));
  const auto good = load_material_textures("good", &folder, sources());
  ASSERT_TRUE(good);
  EXPECT_EQ(good->width, 1u);
}

TEST_F(TextureLoading, FileSizeLimitIsCheckedBeforeReading) {
  // The sizes are 64 MiB and one byte more. Both files contain only zeros, so the first passes the
  // size check and fails as a picture, while the second is stopped by its size.
  for (const std::uint64_t size : {std::uint64_t{67108864}, std::uint64_t{67108865}}) {
    const fs::path file = m() / fmt::format("{}.bmp", size);
    fs::create_directories(m());
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse: cheap to make
    ::close(fd);
  }
  TextureLoader loader(sources());
  const fs::path folder = m();
  EXPECT_EQ(loader.load_texture_by_path("67108864", &folder),
            std::unexpected(fmt::format("{}: not a BMP file", (m() / "67108864.bmp").string())));
  EXPECT_EQ(loader.load_texture_by_path("67108865", &folder),
            std::unexpected(fmt::format("{}: BMP file exceeds input size limit",
                                        (m() / "67108865.bmp").string())));
}

TEST(TextureLoader, TotalAndRenderLimits) {
  // 1-bit pictures of 1365 x 16384 decode to exactly 64 MiB each from small files.
  const auto big = std::make_shared<const std::vector<std::uint8_t>>(make_bmp(1, 1365, 16384));
  TextureLoader loader({});
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(loader.load_embedded_texture({fmt::format("e{}", i), big}),
              static_cast<std::uint32_t>(i + 1));
  }
  // Four pictures of 64 MiB reach 256 MiB exactly, which is still allowed.
  EXPECT_EQ(loader.total_bytes(), 268435456u);
  const std::unexpected<std::string> over(std::string("BMP decoded pixels exceed resource limit"));
  EXPECT_EQ(loader.load_embedded_texture({"e4", big}), over);
  // Even a picture of 4 bytes is refused now, through this entry point as well.
  EXPECT_EQ(loader.decode_texture(make_bmp(24, 1, 1)), over);
  // A picture already held is returned before the total is considered, so a full loader still
  // serves its cache.
  EXPECT_EQ(loader.load_embedded_texture({"e0", big}), 1u);  // cached
  EXPECT_EQ(loader.textures().size(), 4u);

  // A loader for rendering refuses what the raster snapshot could not hold; others keep it.
  const auto wide = make_bmp(24, 16385, 1);
  TextureLoader render({}, true);
  EXPECT_EQ(render.decode_texture(wide),
            std::unexpected(std::string("BMP exceeds the renderer's texture size limit")));
  EXPECT_TRUE(render.textures().empty());
  // The refused picture was not stored and took no number, so this one is 1.
  EXPECT_EQ(render.decode_texture(make_bmp(24, 16384, 1)), 1u);
  EXPECT_EQ(TextureLoader({}).decode_texture(wide), 1u);
}

}  // namespace
}  // namespace ov::scene
