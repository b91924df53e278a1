/*
 * Checks the .mtl parser, the writer and the edit validator by comparing exact bytes and exact
 * messages. The parser cases take bytes from mtl_bytes and damage them at known offsets, while the
 * round trip goes from a material to bytes and back. The validator cases start from a valid
 * material, apply one edit and compare the message. Parser and validator are separate:
 * out-of-range colours and percentages are kept when a file is read and refused when a material is
 * edited.
 */
#include "ov-scene/material_resources/mtl_file.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "material_fixtures.hpp"

namespace ov::scene {
namespace {

using testing::bytes_of;
using testing::mtl_bytes;

TEST(ParseMtl, RefusalsInOrder) {
  const std::vector<std::uint8_t> bare = mtl_bytes({});
  // The smallest file is a 60-byte fixed part plus four 4-byte path lengths, 60 + 16 = 76. The
  // offsets used below depend on this layout.
  ASSERT_EQ(bare.size(), 76u);
  struct Case {
    std::string what;
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  std::vector<Case> cases = {
      {"empty", {}, ".mtl is only 0 bytes"},
      {"59 bytes", {bare.begin(), bare.begin() + 59}, ".mtl is only 59 bytes"},
  };
  // From 60 bytes on the fixed part is complete, but fewer than 16 bytes are left for the four
  // lengths. The message therefore changes at 60 and stays the same up to 75.
  for (long n = 60; n < 76; ++n) {
    cases.push_back({"prefix " + std::to_string(n),
                     {bare.begin(), bare.begin() + n},
                     ".mtl texture table is truncated"});
  }
  auto lower = bare;
  lower[0] = 's';
  cases.push_back({"signature case", lower, ".mtl does not start with SILKIDEAMATL0100"});
  auto negative = bare;
  // Bytes 68 to 71 are the third length, after those at 60 and 64. Four 0xFF bytes read as the
  // signed 32-bit value -1.
  for (std::size_t k = 68; k < 72; ++k) negative.at(k) = 0xFF;
  cases.push_back({"negative count", negative, ".mtl texture path length -1 is negative"});
  // Absent paths take up their length field alone, so the fourth length sits at 72 and "abc" fills
  // 76 to 78. A length of 4 would need byte 79, which the 79-byte file does not have.
  auto past = mtl_bytes({std::nullopt, std::nullopt, std::nullopt, "abc"});
  past[72] = 4;  // one byte more than the file holds
  cases.push_back({"past the end", past, ".mtl texture path runs past the end of the file"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto m = parse_mtl(c.bytes);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), c.message);
  }
}

TEST(ParseMtl, ValuesAndPathsRoundTrip) {
  const auto bare = mtl_bytes({});
  const auto empty = parse_mtl(bare);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->texture_paths, (decltype(empty->texture_paths){}));
  EXPECT_EQ(write_mtl(*empty), bare);

  // Out-of-convention values are kept; a fourth path ending exactly at the end is accepted.
  MtlMaterial m;
  m.ambient = {300, -1, 7};
  m.diffuse = {1, 2, 3};
  m.specular = {4, 5, 6};
  m.shininess_percent = 150;
  m.transparency_percent = -3;
  m.texture_paths = {"tex\\gold", std::nullopt, "金.bmp", "g"};
  const auto file = write_mtl(m);
  // Lengths count UTF-8 bytes, not characters: "tex\gold" is 8, the second name is 3 + 4 = 7 and
  // "g" is 1, so the file has 92 bytes. The absent path adds nothing beyond its length field.
  EXPECT_EQ(file.size(), 76u + 8 + 7 + 1);
  const auto back = parse_mtl(file);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
  EXPECT_EQ(write_mtl(*back), file);

  // Trailing bytes are ignored and dropped on writing; a present empty path is written absent.
  auto trailing = file;
  trailing.push_back(0x42);
  ASSERT_TRUE(parse_mtl(trailing));
  EXPECT_EQ(write_mtl(*parse_mtl(trailing)), file);
  MtlMaterial blank;
  blank.texture_paths[1] = "";
  EXPECT_EQ(write_mtl(blank), write_mtl(MtlMaterial{}));
  EXPECT_EQ(write_mtl(blank).size(), 76u);
}

TEST(ParseMtl, IllFormedPathBytesBecomeReplacementCharacters) {
  auto file = mtl_bytes({});
  // Cuts off the four lengths so that a hand-made table can follow: length 2, the bytes C4 3A,
  // then three zero lengths.
  file.resize(60);
  const std::vector<std::uint8_t> table = {2, 0, 0, 0, 0xC4, 0x3A, 0, 0, 0,
                                           0, 0, 0, 0, 0,    0,    0, 0, 0};
  file.insert(file.end(), table.begin(), table.end());

  const auto m = parse_mtl(file);
  ASSERT_TRUE(m) << m.error();
  // 0xC4 opens a two-byte UTF-8 sequence, but 0x3A cannot continue it. Just the first byte becomes
  // U+FFFD (EF BF BD), and the colon survives.
  EXPECT_EQ(m->texture_paths[0], "\xEF\xBF\xBD:");
  const auto rewritten = write_mtl(*m);
  // Writing does not bring the original byte back: the path is now 3 + 1 = 4 bytes long, so its
  // length field changes from 2 to 4.
  EXPECT_EQ(std::vector<std::uint8_t>(rewritten.begin() + 60, rewritten.begin() + 68),
            (std::vector<std::uint8_t>{4, 0, 0, 0, 0xEF, 0xBF, 0xBD, 0x3A}));
}

TEST(ValidateMaterialEdit, FirstFailingGroupInOrder) {
  using Edit = std::function<void(MtlMaterial&)>;
  const std::string kPath = "贴图路径不能包含控制字符、空白路径或超过 4096 字节；清空槽位请留空";
  struct Case {
    const char* what;
    Edit edit;
    std::string message;  // empty: passes
  };
  // Cases with two faults fix the order of the checks: ambient is reported before diffuse, and
  // shininess before transparency.
  const std::vector<Case> cases = {
      {"valid", [](MtlMaterial&) {}, ""},
      {"ambient 300 and diffuse -1",
       [](MtlMaterial& m) {
         m.ambient[2] = 300;
         m.diffuse[0] = -1;
       },
       "环境色 分量需在 0..=255"},
      {"diffuse -1", [](MtlMaterial& m) { m.diffuse[0] = -1; }, "漫反射 分量需在 0..=255"},
      {"specular 256", [](MtlMaterial& m) { m.specular[1] = 256; }, "高光 分量需在 0..=255"},
      {"shininess 101", [](MtlMaterial& m) { m.shininess_percent = 101; }, "光泽度需在 0..=100%"},
      {"both percentages",
       [](MtlMaterial& m) {
         m.shininess_percent = -1;
         m.transparency_percent = 101;
       },
       "光泽度需在 0..=100%"},
      {"transparency 101", [](MtlMaterial& m) { m.transparency_percent = 101; },
       "透明度需在 0..=100%"},
      {"bounds pass",
       [](MtlMaterial& m) {
         m.shininess_percent = 100;
         m.ambient = {0, 255, 0};
       },
       ""},
      {"4096 bytes", [](MtlMaterial& m) { m.texture_paths[3] = std::string(4096, 'a'); }, ""},
      {"4097 bytes", [](MtlMaterial& m) { m.texture_paths[3] = std::string(4097, 'a'); }, kPath},
      {"tab", [](MtlMaterial& m) { m.texture_paths[0] = "a\tb"; }, kPath},
      {"U+007F",
       [](MtlMaterial& m) {
         // The literal is split because a hex escape takes in every hex digit that follows, and
         // "b" is one of them.
         m.texture_paths[0] =
             "a\x7F"
             "b";
       },
       kPath},
      {"U+0085",
       [](MtlMaterial& m) {
         // C2 85 is the UTF-8 form of the control character U+0085, so looking for single bytes
         // below 0x20 would not be enough.
         m.texture_paths[0] =
             "a\xC2\x85"
             "b";
       },
       kPath},
      {"U+00A0 inside",
       [](MtlMaterial& m) {
         // U+00A0 is a space, not a control character. It may stand between letters, but a path
         // made of nothing but spaces counts as blank.
         m.texture_paths[0] =
             "a\xC2\xA0"
             "b";
       },
       ""},
      {"U+00A0 and spaces", [](MtlMaterial& m) { m.texture_paths[2] = " \xC2\xA0 "; }, kPath},
      {"empty present path", [](MtlMaterial& m) { m.texture_paths[1] = ""; }, kPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MtlMaterial m;
    m.texture_paths[0] = "tex\\gold";
    c.edit(m);
    const auto result = validate_material_edit(m);
    if (c.message.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.message);
    }
  }
}

}  // namespace
}  // namespace ov::scene
