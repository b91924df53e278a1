/*
 * Builds folder trees on disk and checks which material files a library takes from them, under
 * which key, and where loading stops with an error. Each test file carries a number in its
 * specular blue channel, so the result tells which of several files with the same key was used.
 * Unsuitable files are passed over quietly, while a bad root or an exceeded limit fails the whole
 * load. The limits are tried on both sides.
 */
#include "ov-scene/material_resources/material_library.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "material_fixtures.hpp"

namespace ov::scene {
namespace {

namespace fs = std::filesystem;
using testing::mtl_bytes;
using testing::TempTree;
using testing::write_file;

// A valid material file whose specular blue channel tells which file it was.
std::vector<std::uint8_t> tagged(std::int32_t tag) { return mtl_bytes({}, tag); }

// key -> (tag, folder relative to the root) of a loaded library.
std::map<std::string, std::pair<std::int32_t, std::string>> summary(const MaterialLibrary& lib,
                                                                    const fs::path& root) {
  std::map<std::string, std::pair<std::int32_t, std::string>> out;
  for (const auto& [key, m] : lib.materials) {
    // Files directly in the root show as ".", the relative path of a folder to itself.
    out[key] = {m.specular[2], lib.source_directories.at(key).lexically_relative(root).string()};
  }
  return out;
}

TEST(MaterialKey, TrimsUnicodeSpaceAndLowersAsciiOnly) {
  // The bytes are a no-break space in front and an ideographic space behind; both are trimmed like
  // ordinary spaces.
  EXPECT_EQ(material_key(" \xC2\xA0GOLD\xE3\x80\x80 "), "gold");
  // The capital Ä stays because only A to Z are lowered, so keys that differ in the case of other
  // letters stay separate.
  EXPECT_EQ(material_key("Ä Rosé"), "Ä rosé");
  EXPECT_EQ(material_key("  "), "");
  // A lone 0xC4 is an incomplete UTF-8 sequence and is replaced by U+FFFD, encoded here as three
  // bytes.
  EXPECT_EQ(material_key("A\xC4"), "a\xEF\xBF\xBD");
}

TEST(LoadMaterialDirectory, NamesOrderAndFirstWins) {
  TempTree tree;
  const fs::path& r = tree.root();
  // The root's own files are considered before those in subfolders, so this one holds the key
  // "gold".
  write_file(r / "Gold.mtl", tagged(1));
  write_file(r / "sub" / "gold.MTL", tagged(2));  // same key, never read
  write_file(r / "B.mtl", tagged(3));
  write_file(r / "b.mtl", tagged(4));  // sorts after B.mtl
  // A file that fails to parse does not occupy its key, which leaves "silver" free for the one in
  // the subfolder.
  write_file(r / "silver.mtl", testing::bytes_of("not a material"));
  write_file(r / "sub" / "silver.mtl", tagged(5));  // the root's file failed to parse
  // The key is trimmed after the extension is removed, giving "a".
  write_file(r / " a .mtl", tagged(6));
  // Only the last extension is cut off, so the key is "a.b".
  write_file(r / "a.b.mtl", tagged(7));
  write_file(r / "sub" / "deeper" / "z.mtl", tagged(8));
  // Passed over: no key, wrong extensions, a folder with the extension, too large.
  write_file(r / "  .mtl", tagged(9));
  write_file(r / ".mtl", tagged(10));
  write_file(r / "c.mtl.bak", tagged(11));
  write_file(r / "c.mtlx", tagged(12));
  fs::create_directories(r / "x.mtl");
  auto big = tagged(13);
  // 2 MiB is over the limit of 1 MiB for a file, so this otherwise valid material is missing from
  // the result.
  big.resize(2 * 1048576);
  write_file(r / "big.mtl", big);
  auto limit = tagged(14);
  limit.resize(1048576);  // exactly the limit: read, the trailing bytes ignored
  write_file(r / "limit.mtl", limit);
  const auto lib = load_material_directory(r);
  ASSERT_TRUE(lib) << lib.error();
  using S = std::map<std::string, std::pair<std::int32_t, std::string>>;
  EXPECT_EQ(summary(*lib, r), (S{{"gold", {1, "."}},
                                 {"b", {3, "."}},
                                 {"silver", {5, "sub"}},
                                 {"a", {6, "."}},
                                 {"a.b", {7, "."}},
                                 {"z", {8, "sub/deeper"}},
                                 {"limit", {14, "."}}}));
  EXPECT_EQ(lib->source_directories.at("gold"), r);  // the root exactly as passed
  // Lookups normalise their text the same way as file names; text that trims to nothing finds
  // nothing.
  ASSERT_NE(lib->find("  GOLD "), nullptr);
  EXPECT_EQ(lib->find("  GOLD ")->specular[2], 1);
  EXPECT_EQ(lib->find(""), nullptr);
  EXPECT_EQ(lib->find(" \xC2\xA0"), nullptr);
}

TEST(LoadMaterialDirectory, LinksAndSpecialFilesAreNotFollowed) {
  TempTree tree;
  const fs::path& r = tree.root();
  write_file(r / "outside" / "linked.mtl", tagged(1));
  // Loading starts in this folder, so the material outside could only be reached through one of
  // the two links.
  fs::create_directories(r / "walked");
  fs::create_directory_symlink(r / "outside", r / "walked" / "folder-link");
  fs::create_symlink(r / "outside" / "linked.mtl", r / "walked" / "file-link.mtl");
  // Opening a pipe for reading normally waits for a writer, so a loader that opened this entry by
  // its name alone would never return.
  ASSERT_EQ(::mkfifo((r / "walked" / "x.mtl").c_str(), 0600), 0);  // must not hang
  const auto lib = load_material_directory(r / "walked");
  ASSERT_TRUE(lib) << lib.error();
  EXPECT_TRUE(lib->materials.empty());
}

TEST(LoadMaterialDirectory, FolderErrors) {
  TempTree tree;
  const fs::path& r = tree.root();
  write_file(r / "file", tagged(1));
  struct Case {
    fs::path root;
    std::string message;
  };
  const std::vector<Case> cases = {
      {r / "missing", fmt::format("read {}: No such file or directory", (r / "missing").string())},
      {r / "file", fmt::format("read {}: Not a directory", (r / "file").string())}};
  for (const Case& c : cases) {
    const auto lib = load_material_directory(c.root);
    ASSERT_FALSE(lib);
    EXPECT_EQ(lib.error(), c.message);
  }
  // A folder without materials is a successful, empty result, unlike a missing one.
  fs::create_directories(r / "empty");
  const auto empty = load_material_directory(r / "empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->materials.empty());
}

TEST(LoadMaterialDirectory, DepthLimit) {
  TempTree tree;
  fs::path deepest = tree.root() / "walk";
  // The starting folder does not count as a level: sixteen folders below it are still read.
  for (int level = 0; level < 16; ++level) deepest /= "d";
  write_file(deepest / "deep.mtl", tagged(1));
  const auto sixteen = load_material_directory(tree.root() / "walk");
  ASSERT_TRUE(sixteen) << sixteen.error();
  EXPECT_EQ(sixteen->materials.size(), 1u);
  fs::create_directories(deepest / "d");  // a seventeenth level, even empty
  const auto seventeen = load_material_directory(tree.root() / "walk");
  ASSERT_FALSE(seventeen);
  EXPECT_EQ(seventeen.error(), "材料目录嵌套超过 16 层");
}

TEST(LoadMaterialDirectory, FolderCountLimit) {
  TempTree tree;
  const fs::path& r = tree.root();
  // The root, 64 groups and 4031 folders inside them: 4096 folders.
  for (int i = 0; i < 4031; ++i) fs::create_directories(r / fmt::format("g{}/{}", i % 64, i));
  EXPECT_TRUE(load_material_directory(r));
  // This is folder 4097. Empty folders count as well, so the limit bounds the walk and not just
  // the materials found.
  fs::create_directories(r / "one-more");
  const auto lib = load_material_directory(r);
  ASSERT_FALSE(lib);
  EXPECT_EQ(lib.error(), "材料目录超过 4096 个目录的读取上限");
}

TEST(LoadMaterialDirectory, MaterialCountLimit) {
  TempTree tree;
  const fs::path& r = tree.root();
  const auto bytes = tagged(0);
  for (int i = 0; i < 4096; ++i) write_file(r / fmt::format("m{}.mtl", i), bytes);
  write_file(r / "sub" / "m7.mtl", bytes);  // a held name: passed over without failure
  const auto full = load_material_directory(r);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->materials.size(), 4096u);
  // The name is new and would be entry 4097. The load fails although the content could never
  // become a material, so the limit applies before the file is parsed.
  write_file(r / "sub" / "new.mtl", testing::bytes_of("unparsable"));
  const auto over = load_material_directory(r);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "材料库超过 4096 项的读取上限");
}

}  // namespace
}  // namespace ov::scene
