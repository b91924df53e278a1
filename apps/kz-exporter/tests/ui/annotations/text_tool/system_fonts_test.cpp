/*
 * Builds tiny font files byte by byte and checks how display names are read from them and gathered
 * into a sorted catalogue. The helpers nest: name_table makes the name records, face_at puts a
 * table directory before them, and collection puts a list of face offsets before that. The results
 * go to a scratch folder through write, and build_catalogue reads them back. The files hold no
 * glyphs, only the structure needed to find a name, and header fields that are not set stay zero.
 */
#include "kz-exporter/ui/annotations/text_tool/system_fonts.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "../../../../../../libs/ov-export/tests/exporter_test_support.hpp"

namespace ov::exporter::system_fonts {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Font files store numbers big-endian, so the high byte goes first; bits above the low 16 are
// dropped.
void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v >> 16);
  put16(b, at + 2, v & 0xFFFF);
}

struct NameRecord {
  std::uint16_t platform;
  std::uint16_t language;
  std::uint16_t name_id;
  std::u16string text;  // written UTF-16 big-endian (platform 1: the low bytes)
};

// A name table holding the records.
Bytes name_table(const std::vector<NameRecord>& records) {
  // The strings are gathered apart because each record gives its string's offset from the start of
  // the string area, not of the table. One record puts that area at 6 + 12 = 18, the value written
  // at byte 4.
  Bytes strings;
  Bytes table(6 + 12 * records.size());
  put16(table, 2, static_cast<std::uint32_t>(records.size()));
  put16(table, 4, static_cast<std::uint32_t>(table.size()));
  for (std::size_t i = 0; i < records.size(); ++i) {
    const NameRecord& r = records[i];
    const std::size_t start = strings.size();
    for (char16_t c : r.text) {
      // Platform 1 takes one byte per character, so text for it has to stay within ASCII to be
      // valid UTF-8.
      if (r.platform != 1) strings.push_back(static_cast<std::uint8_t>(c >> 8));
      strings.push_back(static_cast<std::uint8_t>(c));
    }
    const std::size_t at = 6 + 12 * i;
    put16(table, at, r.platform);
    put16(table, at + 4, r.language);
    put16(table, at + 6, r.name_id);
    put16(table, at + 8, static_cast<std::uint32_t>(strings.size() - start));
    put16(table, at + 10, static_cast<std::uint32_t>(start));
  }
  table.insert(table.end(), strings.begin(), strings.end());
  return table;
}

// One face at file offset `base`: a table directory whose only real table is "name".
Bytes face_at(std::size_t base, const std::vector<NameRecord>& records,
              std::uint16_t claimed_tables = 1) {
  Bytes face(12 + 16 * std::size_t{claimed_tables});
  put16(face, 4, claimed_tables);
  const Bytes table = name_table(records);
  // The name record goes last, behind zeroed ones, so a reader has to walk all the claimed records
  // to reach it: with 300 claimed it sits at 12 + 16 * 299 = 4796.
  const std::size_t record = 12 + 16 * (std::size_t{claimed_tables} - 1);
  std::copy_n("name", 4, face.begin() + static_cast<std::ptrdiff_t>(record));
  // Table offsets count from the start of the file, not of the face, so `base` has to be added for
  // a face inside a collection.
  put32(face, record + 8, static_cast<std::uint32_t>(base + face.size()));
  put32(face, record + 12, static_cast<std::uint32_t>(table.size()));
  face.insert(face.end(), table.begin(), table.end());
  return face;
}

// Platform 3, language 0x0409 and name id 4 make this a Windows, US English, full name.
Bytes single_face(const std::u16string& name) { return face_at(0, {{3, 0x0409, 4, name}}); }

// A collection header claiming `claimed` faces whose offsets all point at one face.
Bytes collection(std::uint32_t claimed, std::uint32_t listed, const std::u16string& name) {
  // The face starts right after the offsets really written, whatever number is claimed: 300 listed
  // give 12 + 4 * 300 = 1212.
  const std::size_t base = 12 + 4 * std::size_t{listed};
  Bytes file(base);
  std::copy_n("ttcf", 4, file.begin());
  put32(file, 8, claimed);
  for (std::uint32_t i = 0; i < listed; ++i)
    put32(file, 12 + 4 * std::size_t{i}, static_cast<std::uint32_t>(base));
  const Bytes face = face_at(base, {{3, 0x0409, 4, name}});
  file.insert(file.end(), face.begin(), face.end());
  return file;
}

void write(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  testing::write_bytes(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<std::string> names_of(const std::vector<SystemFont>& fonts) {
  std::vector<std::string> names;
  for (const auto& f : fonts) names.push_back(f.name);
  return names;
}

TEST(SystemFonts, FontFileNames) {
  for (const char* yes : {"A.TTF", "b.OtC", "c.ttc", "d.otf", "x.y.ttf"}) {
    EXPECT_TRUE(is_font_file_name(yes)) << yes;
  }
  // A bare ".ttf" has no stem before the extension and is refused; so are near misses such as
  // ".tt" and ".ttff".
  for (const char* no : {"c.ttf.bak", "d.woff", ".ttf", "..", "ttf", "e.tt", "f.ttff", "g."}) {
    EXPECT_FALSE(is_font_file_name(no)) << no;
  }
}

TEST(SystemFonts, ChineseFullNameWinsOverEnglishFamily) {
  const auto best = [](const std::vector<NameRecord>& records) {
    return best_name_in_table(name_table(records));
  };
  EXPECT_EQ(best({{3, 0x0409, 1, u"Source Sans"}, {3, 0x0804, 4, u"思源黑体 常规"}}),
            "思源黑体 常规");
  // Traditional beats US English, a full name beats any family name, ties keep the first.
  EXPECT_EQ(best({{3, 0x0409, 4, u"English"}, {3, 0x0404, 4, u"繁體"}}), "繁體");
  // The kind of name is compared before the language, so an English full name beats a Chinese
  // family name.
  EXPECT_EQ(best({{3, 0x0804, 1, u"家族"}, {3, 0x0409, 4, u"Full"}}), "Full");
  EXPECT_EQ(best({{0, 0, 4, u"first"}, {0, 0, 4, u"second"}}), "first");
  // Macintosh names are UTF-8; other platforms and name ids are skipped.
  EXPECT_EQ(best({{1, 0, 1, u"Mac Family"}, {2, 0, 4, u"ISO"}, {3, 0x0804, 2, u"Sub"}}),
            "Mac Family");
  // White space only, or a lone surrogate, is no name; the untrimmed text is kept.
  EXPECT_EQ(best({{3, 0x0409, 4, u" \u3000 "}}), std::nullopt);
  EXPECT_EQ(best({{3, 0x0409, 4, u"\xD800x"}}), std::nullopt);
  EXPECT_EQ(best({{3, 0x0409, 4, u" Padded "}}), " Padded ");
  // A record whose string runs past the table is skipped.
  Bytes table = name_table({{3, 0x0409, 4, u"Cut"}});
  // Byte 8 of the first record is its length field; 200 reaches far past the 6 bytes of "Cut".
  put16(table, 6 + 8, 200);
  EXPECT_EQ(best_name_in_table(table), std::nullopt);
}

TEST(SystemFonts, RangeReadsAreExactAndBounded) {
  testing::ScratchFolder scratch;
  const fs::path path = scratch.path() / "f.ttf";
  write(path, Bytes(100, 7));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_file_range(fd, 90, 10), Bytes(10, 7));
  // 95 + 10 passes the end at 100, and the result is nothing rather than the 5 bytes that exist.
  EXPECT_EQ(read_file_range(fd, 95, 10), std::nullopt);
  EXPECT_EQ(read_file_range(fd, 0, 2'000'001), std::nullopt);
  // The range ends at 2^64 - 1, so the sum does not wrap, but the start is too large for a signed
  // 64-bit file offset.
  EXPECT_EQ(read_file_range(fd, ~std::uint64_t{0} - 4, 4), std::nullopt);
  ::close(fd);
}

TEST(SystemFonts, CatalogueOfTwoFolders) {
  testing::ScratchFolder scratch;
  const fs::path sys = scratch.path() / "sys";
  const fs::path user = scratch.path() / "home" / "fonts";
  write(sys / "b.ttf", single_face(u"Same"));
  write(user / "a.ttf", single_face(u"Same"));
  write(sys / "nested" / "b.ttf", single_face(u"alpha"));
  // More faces are listed than the 256 kept, so it is the limit that ends the list and not a lack
  // of offsets.
  write(sys / "many.ttc", collection(1000, 300, u"Many"));
  // The name is well formed but sits in the 300th table record, and the file gets no entry.
  write(sys / "tables.ttf", face_at(0, {{3, 0x0409, 4, u"Wide"}}, 300));
  write(sys / "blank.ttf", single_face(u"  "));
  write(sys / "short.ttf", Bytes(8, 0));
  write(sys / "note.ttf.bak", single_face(u"Backup"));
  // A FIFO named like a font is no regular file and never blocks the scan.
  ASSERT_EQ(::mkfifo((sys / "pipe.ttf").c_str(), 0600), 0);
  fs::create_symlink(sys / "b.ttf", sys / "link.ttf");

  std::vector<FontFile> files;
  for (const char* name : {"b.ttf", "nested/b.ttf", "many.ttc", "tables.ttf", "blank.ttf",
                           "short.ttf", "note.ttf.bak", "pipe.ttf", "link.ttf"}) {
    files.push_back({sys / name, sys, "system"});
  }
  // The user font goes in first, so the system font's lead in the result comes from sorting and
  // not from input order.
  files.insert(files.begin(), FontFile{user / "a.ttf", user, "user"});
  const auto catalogue = build_catalogue(files);

  // One "alpha", 256 faces of "Many" and two of "Same"; the other files add nothing.
  ASSERT_EQ(catalogue.size(), 1u + 256u + 2u);
  // Plain byte order would put lower-case "alpha" after "Many" and "Same".
  EXPECT_EQ(catalogue[0].name, "alpha");
  // An id joins the source, the path relative to that source's folder and the face index, which
  // keeps the two b.ttf files apart.
  EXPECT_EQ(catalogue[0].id, "sysfont:system:nested/b.ttf:0");
  EXPECT_EQ(catalogue[1].id, "sysfont:system:many.ttc:0");
  // Ties of name go by id in byte order: ":99" is the last of the 256 faces.
  EXPECT_EQ(catalogue[256].id, "sysfont:system:many.ttc:99");
  EXPECT_EQ(catalogue[256].face_index, 99u);
  EXPECT_NE(find_font(catalogue, "sysfont:system:many.ttc:255"), nullptr);
  EXPECT_EQ(find_font(catalogue, "sysfont:system:many.ttc:256"), nullptr);
  // Equal display names in both folders: both, the system one first.
  EXPECT_EQ(catalogue[257].id, "sysfont:system:b.ttf:0");
  EXPECT_EQ(catalogue[258].id, "sysfont:user:a.ttf:0");
  EXPECT_EQ(catalogue[258].path, user / "a.ttf");
  // The result points into the catalogue itself, so it is valid only as long as that vector is
  // alive and unchanged.
  EXPECT_EQ(find_font(catalogue, "sysfont:user:a.ttf:0"), &catalogue[258]);
  EXPECT_EQ(find_font(catalogue, "sysfont:user:a.ttf:1"), nullptr);

  // Nothing writes to this FIFO, so a blocking open would hang here.
  EXPECT_EQ(read_font_file(sys / "pipe.ttf"), std::nullopt);
  EXPECT_EQ(read_font_file(sys / "b.ttf")->size(), single_face(u"Same").size());
}

TEST(SystemFonts, SortIgnoresCase) {
  testing::ScratchFolder scratch;
  std::vector<FontFile> files;
  const std::vector<std::u16string> names{u"beta", u"Alpha", u"Émile", u"delta", u"Ça"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const fs::path path =
        scratch.path() / (std::string("f").append(std::to_string(i)).append(".otf"));
    write(path, single_face(names[i]));
    files.push_back({path, scratch.path(), "system"});
  }
  // Accented capitals sort after the ASCII letters, not beside "C" and "E".
  EXPECT_EQ(names_of(build_catalogue(files)),
            (std::vector<std::string>{"Alpha", "beta", "delta", "Ça", "Émile"}));
}

TEST(SystemFonts, MachineCatalogueNamesTheCjkFacesInChinese) {
  const auto& catalogue = scan();
  // The same address twice: later calls return the stored catalogue by reference.
  EXPECT_EQ(&catalogue, &scan());
  const auto cjk = std::find_if(catalogue.begin(), catalogue.end(), [](const SystemFont& f) {
    return f.path.filename() == "NotoSansCJK-Regular.ttc";
  });
  // The result depends on the machine's fonts, and the skip also keeps the end iterator from being
  // dereferenced below.
  if (cjk == catalogue.end()) GTEST_SKIP() << "fonts-noto-cjk is not installed";
  EXPECT_TRUE(cjk->id.starts_with("sysfont:system:")) << cjk->id;
  // Debian's collection carries English names only: face 2 is the Simplified Chinese one.
  const auto sc = std::find_if(catalogue.begin(), catalogue.end(), [](const SystemFont& f) {
    return f.id.starts_with("sysfont:system:") && f.id.ends_with("/NotoSansCJK-Regular.ttc:2");
  });
  ASSERT_NE(sc, catalogue.end());
  EXPECT_EQ(sc->name, "Noto Sans CJK SC");
}

}  // namespace
}  // namespace ov::exporter::system_fonts
