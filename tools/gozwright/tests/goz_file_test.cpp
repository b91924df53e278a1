/*
 * Tests the GoZ writer and reader against each other and against hand-built bytes. The writer's
 * output is captured in memory and split into chunk rows, which pins down the order, sizes and
 * counts of the chunks. Reader tests assemble files from a 32-byte header and 16-byte chunk
 * headers, so they can state sizes and counts that do not match the data. Round trips compare
 * whole meshes, so a field that is lost or altered shows up.
 */
#include "gozwright/goz_file.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "test_files.hpp"

namespace ov::gozwright {
namespace {

using testing::Bytes;
using testing::TempFolder;

// The bytes WriteGozFile produces for `mesh`, captured in memory.
std::string WrittenBytes(const GozMesh& mesh, bool expect_ok = true) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* file = ::open_memstream(&buffer, &size);
  EXPECT_EQ(WriteGozFile(mesh, file), expect_ok);
  // open_memstream settles `buffer` and `size` only on a flush or close, so the stream must be
  // closed before they are read. The buffer then belongs to the caller, hence the free below.
  std::fclose(file);
  // Passes the size explicitly because the data contains zero bytes.
  std::string bytes(buffer, size);
  std::free(buffer);
  return bytes;
}

// (tag, chunk_size, count) of every chunk after the header, up to and including the end chunk.
using ChunkRow = std::tuple<std::int32_t, std::int32_t, std::int32_t>;
std::vector<ChunkRow> ChunkList(const std::string& bytes) {
  std::vector<ChunkRow> rows;
  // Chunks begin right after the 32-byte file header.
  std::size_t at = 32;
  while (at + 16 <= bytes.size()) {
    GozChunkHeader header;
    // Copied instead of cast, because a chunk with an odd payload leaves the next header
    // unaligned.
    std::memcpy(&header, bytes.data() + at, 16);
    rows.emplace_back(header.tag, header.chunk_size, header.count);
    // The end chunk has size 0; without this stop the loop would never advance.
    if (header.chunk_size == 0) break;
    // chunk_size includes the 16-byte chunk header, so adding it lands on the next chunk.
    at += static_cast<std::size_t>(header.chunk_size);
  }
  return rows;
}

// Sets each optional field with array lengths that fit the counts: 3 vertices have 9 floats and 3
// colours, 1 face has 4 indices, 24 attribute bytes and 1 polygroup. Tests that need a bad mesh
// change one thing in this one.
GozMesh FullMesh() {
  GozMesh mesh;
  mesh.name = "ring";
  mesh.tag2_text = "second";
  mesh.tag5001_word = 0xA1B2C3D4u;
  mesh.vertex_count = 3;
  mesh.vertices = std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, -2.5f};
  mesh.face_count = 1;
  mesh.face_tag = 20001;
  mesh.faces = std::vector<std::int32_t>{0, 1, 2, -1};
  mesh.face_attr_tag = 25002;
  mesh.face_attrs = std::vector<std::uint8_t>(24, 7);
  mesh.tag30002_values = std::vector<std::uint16_t>{1, 2, 3};
  mesh.vertex_colors = std::vector<std::uint32_t>{0xFF0000, 0x00FF00, 0x0000FF};
  mesh.polygroups = std::vector<std::uint16_t>{65535};
  mesh.tag40002_values = std::vector<std::uint8_t>{9};
  mesh.tag45001_text = "a";
  mesh.tag50001_text = "bb";
  mesh.tag55001_text = "ccc";
  // Differs from the 1.0 a mesh has by default, so a value that was not read back would be
  // noticed.
  mesh.tag55001_value = 0.25f;
  return mesh;
}

TEST(GozFile, WriteThenReadReturnsEveryField) {
  TempFolder folder;
  const GozMesh written = FullMesh();
  ASSERT_TRUE(WriteGozFile(written, folder / "full.GoZ"));
  GozMesh read;
  // Reading into a mesh that already holds data must replace it, not keep the old name.
  read.name = "stale";
  ASSERT_TRUE(ReadGozFile(read, folder / "full.GoZ"));
  EXPECT_EQ(read, written);
}

TEST(GozFile, HeaderAndChunksFollowTheFixedLayout) {
  const std::string bytes = WrittenBytes(FullMesh());
  std::string header(32, '\0');
  // The text fills 25 bytes; the other 7 of the 32 stay zero.
  std::memcpy(header.data(), "GoZbExported by gozwright", 25);
  EXPECT_EQ(bytes.substr(0, 32), header);
  // Rows stand in file order, which is not sorted by tag: 40002 comes after 55001. Each size is 16
  // for the header plus the payload, so three vertices of 12 bytes give 16 + 36.
  const std::vector<ChunkRow> expected = {
      {1, 24, 1},  // "ring": 4 bytes, NUL, 3 padding
      {2, 24, 1},  // "second": 6 bytes, NUL, 1 padding
      {5001, 20, 1},       {10001, 16 + 36, 3}, {20001, 16 + 16, 1}, {25002, 16 + 24, 1},
      {30002, 16 + 6, 3},  // 2-byte values: the next chunk starts off a multiple of 4
      {35001, 16 + 12, 3}, {40001, 16 + 2, 1},  {45001, 20, 1},      {50001, 20, 1},
      {55001, 20, 1},      {40002, 16 + 1, 1},  {0, 0, 0},
  };
  EXPECT_EQ(ChunkList(bytes), expected);
  // The chunk sizes account for every byte: the end chunk is the last 16.
  EXPECT_EQ(bytes.size(),
            32u + 24 + 24 + 20 + 52 + 32 + 40 + 22 + 28 + 18 + 20 + 20 + 20 + 17 + 16);
  // The 55001 chunk carries its value; every other chunk 0.0.
  const std::size_t at55001 = bytes.size() - 16 - 17 - 20;
  float value = 0;
  std::memcpy(&value, bytes.data() + at55001 + 12, 4);
  EXPECT_EQ(value, 0.25f);
}

TEST(GozFile, TextChunksArePaddedToFourBytes) {
  // The expected size is 16 plus the text and its NUL, rounded up to a multiple of 4. "abc" takes
  // 4 bytes and gives 20; "abcd" takes 5, is padded to 8 and gives 24.
  for (const auto& [text, size] : std::vector<std::pair<std::string, std::int32_t>>{
           {"", 20}, {"abc", 20}, {"abcd", 24}, {"abcdefg", 24}, {"abcdefgh", 28}}) {
    GozMesh mesh;
    mesh.name = text;
    mesh.face_tag = 20001;
    const std::vector<ChunkRow> chunks = ChunkList(WrittenBytes(mesh));
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front(), ChunkRow(1, size, 1)) << '"' << text << '"';
  }
}

TEST(GozFile, EmptyMeshKeepsTheAlwaysWrittenChunks) {
  TempFolder folder;
  GozMesh mesh;
  mesh.face_tag = 20001;
  const std::string bytes = WrittenBytes(mesh);
  // The 5001, vertex and face chunks appear even with nothing in them; a size of 16 is a header
  // without payload.
  const std::vector<ChunkRow> expected = {{5001, 20, 1}, {10001, 16, 0}, {20001, 16, 0}, {0, 0, 0}};
  EXPECT_EQ(ChunkList(bytes), expected);
  EXPECT_EQ(bytes.size(), 32u + 20 + 16 + 16 + 16);

  testing::WriteFileBytes(folder / "empty.GoZ", bytes);
  GozMesh read;
  ASSERT_TRUE(ReadGozFile(read, folder / "empty.GoZ"));
  EXPECT_FALSE(read.name.has_value());
  // A chunk with count 0 reads back as an absent array, not an empty one, which the equality check
  // below depends on.
  EXPECT_FALSE(read.vertices.has_value());
  EXPECT_EQ(read.tag55001_value, 1.0f);
  EXPECT_EQ(read, mesh);
}

// A mesh without a face chunk (its face tag never set): the end chunk still comes last, once, so
// every chunk written reads back.
TEST(GozFile, AMeshWithoutFacesEndsWithTheEndChunkOnly) {
  GozMesh bare;
  bare.vertex_count = 1;
  bare.vertices = std::vector<float>{1, 2, 3};

  // Adds optional chunks that do not depend on faces, to show that their order holds when the face
  // chunk is missing.
  GozMesh optional = bare;
  optional.name = "ring";
  optional.tag2_text = "second";
  optional.tag30002_values = std::vector<std::uint16_t>{4};
  optional.vertex_colors = std::vector<std::uint32_t>{0x00FF00};
  optional.tag45001_text = "a";
  optional.tag50001_text = "bb";
  optional.tag55001_text = "ccc";
  optional.tag55001_value = 0.25f;

  const std::vector<std::pair<GozMesh, std::vector<ChunkRow>>> cases = {
      {bare, {{5001, 20, 1}, {10001, 28, 1}, {0, 0, 0}}},
      {optional,
       {{1, 24, 1},
        {2, 24, 1},
        {5001, 20, 1},
        {10001, 28, 1},
        {30002, 18, 1},
        {35001, 20, 1},
        {45001, 20, 1},
        {50001, 20, 1},
        {55001, 20, 1},
        {0, 0, 0}}},
  };
  TempFolder folder;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [mesh, expected] = cases[i];
    const std::string bytes = WrittenBytes(mesh);
    EXPECT_EQ(ChunkList(bytes), expected) << "case " << i;
    // The end chunk states size 0, so the sum below adds nothing for it and its 16 bytes are
    // counted here.
    std::size_t total = 32 + 16;  // the header and the end chunk
    for (const auto& row : expected) total += static_cast<std::size_t>(std::get<1>(row));
    EXPECT_EQ(bytes.size(), total) << "case " << i;

    const auto path = folder / ("nofaces" + std::to_string(i) + ".GoZ");
    testing::WriteFileBytes(path, bytes);
    GozMesh read;
    ASSERT_TRUE(ReadGozFile(read, path)) << "case " << i;
    EXPECT_EQ(read, mesh) << "case " << i;
  }
}

TEST(GozFile, TheTag55001ValueNeedsItsText) {
  TempFolder folder;
  GozMesh mesh;
  mesh.face_tag = 20003;
  mesh.tag55001_value = 3.0f;
  ASSERT_TRUE(WriteGozFile(mesh, folder / "a.GoZ"));
  GozMesh read;
  ASSERT_TRUE(ReadGozFile(read, folder / "a.GoZ"));
  // Without the text no 55001 chunk is written, so the 3.0 has nowhere to go and the reader leaves
  // the default.
  EXPECT_EQ(read.tag55001_value, 1.0f);
  // The face tag is stored even for a mesh with no faces, and 20003 is kept as it is.
  EXPECT_EQ(read.face_tag, 20003u);
}

TEST(GozFile, WriterRefusesArraysThatDisagreeWithTheirCounts) {
  GozMesh missing;
  missing.vertex_count = 2;  // no vertex array
  missing.face_tag = 20001;
  WrittenBytes(missing, false);

  GozMesh short_faces = FullMesh();
  // Leaves 3 indices where one face needs 4.
  short_faces.faces->pop_back();
  WrittenBytes(short_faces, false);

  GozMesh colors = FullMesh();
  // Makes 4 colours for 3 vertices.
  colors.vertex_colors->push_back(0);
  WrittenBytes(colors, false);

  GozMesh negative = FullMesh();
  negative.face_count = -1;
  WrittenBytes(negative, false);
}

TEST(GozFile, WriterNeverReplacesAnExistingFile) {
  TempFolder folder;
  testing::WriteFileBytes(folder / "taken.GoZ", "keep");
  EXPECT_FALSE(WriteGozFile(FullMesh(), folder / "taken.GoZ"));
  EXPECT_EQ(testing::ReadFileBytes(folder / "taken.GoZ"), "keep");
  // The link points to a file that does not exist. Creating through it would make target.GoZ, so
  // the test checks both the refusal and that no target appeared.
  std::filesystem::create_symlink(folder / "target.GoZ", folder / "link.GoZ");
  EXPECT_FALSE(WriteGozFile(FullMesh(), folder / "link.GoZ"));
  EXPECT_FALSE(std::filesystem::exists(folder / "target.GoZ"));
}

// A header with the given first bytes, then a name chunk and the end chunk.
std::string FileWithMagic(std::string_view magic) {
  Bytes b;
  // Pads to the full 32-byte header whatever the length of `magic`.
  b.raw(magic).zeros(32 - magic.size());
  // Size 20 is the 16-byte chunk header plus "abc" and its NUL.
  b.put<std::int32_t>(1).put<std::int32_t>(20).put<std::int32_t>(1).put<float>(0).raw("abc").zeros(
      1);
  b.put<std::int32_t>(0).put<std::int32_t>(0).put<std::int32_t>(0).put<float>(0);
  return b.str();
}

TEST(GozFile, ReaderComparesTheMagicWithoutCaseUpToItsFirstZero) {
  TempFolder folder;
  for (const auto& [magic, accepted] :
       std::vector<std::pair<std::string, bool>>{{"GoZb", true},
                                                 {"GOZB", true},
                                                 {"gozb", true},
                                                 {"GoZa", false},
                                                 {"XoZb", false},
                                                 {std::string("\0XYZ", 4), true},
                                                 {std::string("Go\0Q", 4), true}}) {
    // Two of the cases contain a zero byte and are built with an explicit length to keep what
    // follows it. A leading zero leaves nothing to compare, so that file is accepted; "Go", a zero
    // and "Q" is compared only as far as "Go".
    testing::WriteFileBytes(folder / "m.GoZ", FileWithMagic(magic));
    GozMesh read;
    EXPECT_EQ(ReadGozFile(read, folder / "m.GoZ"), accepted) << magic;
    if (accepted) {
      // Shows that reading went on past the header into the name chunk.
      EXPECT_EQ(read.name, "abc");
    }
  }
}

Bytes Header() {
  Bytes b;
  b.raw("GoZb").zeros(28);
  return b;
}
// Writes size and count exactly as given, without comparing them to the payload, so tests can make
// them disagree.
void Chunk(Bytes& b, std::int32_t tag, std::int32_t size, std::int32_t count) {
  b.put(tag).put(size).put(count).put<float>(0);
}

TEST(GozFile, ReaderSkipsUnknownChunksAndFollowsCountsOverSizes) {
  TempFolder folder;
  Bytes b = Header();
  Chunk(b, 777, 16 + 5, 9);  // unknown: skipped by its size
  b.raw("12345");
  Chunk(b, 10002, 16 + 24, 1);  // known but never read
  b.zeros(24);
  Chunk(b, 35001, 16 + 8 + 4, 2);  // count asks for 8 of 12 bytes: the rest is skipped
  b.put<std::uint32_t>(5).put<std::uint32_t>(6).put<std::uint32_t>(0xDEAD);
  Chunk(b, 40001, 16, 2);  // count asks for more than the size: read into what follows
  // These 4 bytes lie beyond the stated size of 16. The end chunk is still found after them, so
  // the reader continues from where the values end, not from where the size says.
  b.put<std::uint16_t>(8).put<std::uint16_t>(9);
  // Reading stops here, so the text that follows is not taken for another chunk.
  Chunk(b, 0, 0, 0);
  b.raw("trailing bytes are ignored");
  testing::WriteFileBytes(folder / "x.GoZ", b.str());
  GozMesh read;
  ASSERT_TRUE(ReadGozFile(read, folder / "x.GoZ"));
  EXPECT_EQ(read.vertex_colors, (std::vector<std::uint32_t>{5, 6}));
  EXPECT_EQ(read.polygroups, (std::vector<std::uint16_t>{8, 9}));
}

TEST(GozFile, ReaderRefusesSizesItCannotTrust) {
  TempFolder folder;
  // Each case overwrites the same file and reads into a fresh mesh, so the cases cannot affect one
  // another.
  const auto refused = [&](const Bytes& b) {
    testing::WriteFileBytes(folder / "bad.GoZ", b.str());
    GozMesh read;
    return !ReadGozFile(read, folder / "bad.GoZ");
  };
  {
    Bytes b = Header();
    Chunk(b, 10001, 16, -1);  // negative count
    Chunk(b, 0, 0, 0);
    EXPECT_TRUE(refused(b));
  }
  {
    Bytes b = Header();
    // Taking off the 16-byte header would leave -8 bytes to skip.
    Chunk(b, 777, 8, 0);  // a size below its own header
    Chunk(b, 0, 0, 0);
    EXPECT_TRUE(refused(b));
  }
  {
    Bytes b = Header();
    // At 12 bytes per vertex the count asks for about 25.8 GB, while the payload holds a single
    // vertex.
    Chunk(b, 10001, 16 + 12, 0x7FFFFFFF);  // a count far beyond the file: nothing allocated
    b.zeros(12);
    Chunk(b, 0, 0, 0);
    EXPECT_TRUE(refused(b));
  }
  {
    Bytes b = Header();
    Chunk(b, 1, 0x7FFFFFFF, 1);  // a text beyond the file
    b.raw("abc").zeros(1);
    EXPECT_TRUE(refused(b));
  }
  {
    Bytes b = Header();
    // Size 20 leaves 4 bytes of text, all taken by letters, so no terminator falls inside the
    // chunk.
    Chunk(b, 1, 20, 1);  // a text without its NUL
    b.raw("abcd");
    Chunk(b, 0, 0, 0);
    EXPECT_TRUE(refused(b));
  }
  {
    Bytes b = Header();
    Chunk(b, 777, 16 + 100, 0);  // a skip beyond the file
    EXPECT_TRUE(refused(b));
  }
  {
    Bytes b = Header();  // no end chunk
    EXPECT_TRUE(refused(b));
  }
}

TEST(GozFile, EveryTruncationOfAValidFileIsRefused) {
  TempFolder folder;
  const std::string bytes = WrittenBytes(FullMesh());
  // Runs from an empty file to one that lacks only the last byte. That last case shows that the
  // end chunk's header must be complete, even though its tag and size have been read by then.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    testing::WriteFileBytes(folder / "t.GoZ", bytes.substr(0, length));
    GozMesh read;
    EXPECT_FALSE(ReadGozFile(read, folder / "t.GoZ")) << length;
  }
  GozMesh read;
  EXPECT_FALSE(ReadGozFile(read, folder / "missing.GoZ"));
  EXPECT_FALSE(ReadGozFile(read, folder.path()));  // a folder is not a GoZ file
}

}  // namespace
}  // namespace ov::gozwright
