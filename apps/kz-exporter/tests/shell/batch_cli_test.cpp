/*
 * Checks how a command line becomes a batch request, along with the number parsers, the model name
 * test and the folder walk that the request relies on. The option tests go through one helper that
 * supplies fixed defaults and a fixed processor budget, then look at the settings, the inputs or
 * the exact error text. The walk tests build real folder trees in scratch folders, some through
 * the parser and some by calling the walk directly.
 */
#include "kz-exporter/shell/batch_cli.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "../../../../libs/ov-export/tests/exporter_test_support.hpp"

namespace ov::exporter {
namespace {

using testing::ScratchFolder;

// The default of 5 workers and the budget of 7 differ on purpose, so the resulting worker count
// shows which of the two was used.
std::expected<BatchRequest, std::string> parse(const std::vector<std::string>& args,
                                               std::uint64_t cpu = 7) {
  ExportSettings defaults;
  defaults.csg_workers = 5;
  return parse_batch_arguments(args, defaults, [cpu] { return cpu; });
}

// Reading error() from a result that holds a value is undefined behaviour, so an unexpected
// success becomes the text <ok>, which matches none of the expected messages.
std::string error_of(const std::vector<std::string>& args) {
  auto r = parse(args);
  return r ? std::string("<ok>") : r.error();
}

TEST(BatchCli, BadOptionsAndValuesGiveTheirMessages) {
  // Names are matched with case: STL, A4 and Native are refused. A trailing comma or an empty list
  // yields an empty format name, which the message then shows as nothing. 800x600x2 fails on its
  // shape, while 800x has the right shape and fails on its empty height. 4294967296 is one more
  // than 32 bits can hold, and the blank in " 2" is not trimmed. The rows with an option as the
  // last argument cover its missing value.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--fast"}, "未知参数 --fast"},
      {{"--out=x"}, "未知参数 --out=x"},
      {{"--formats", "STL"}, "未知格式 STL"},
      {{"--formats", "stl,"}, "未知格式 "},
      {{"--formats", ""}, "未知格式 "},
      {{"--views", "front,side"}, "未知视图 side"},
      {{"--size", "800X600"}, "尺寸使用 WxH"},
      {{"--size", "800x600x2"}, "尺寸使用 WxH"},
      {{"--size", "800x"}, "高度无效"},
      {{"--size", "-8x600"}, "宽度无效"},
      {{"--aa", "4294967296"}, "抗锯齿无效"},
      {{"--aa", " 2"}, "抗锯齿无效"},
      {{"--tolerance", "0.0.1"}, "公差无效"},
      {{"--tolerance", "e5"}, "公差无效"},
      {{"--pdf-paper", "A4"}, "纸张使用 a4 或 a3"},
      {{"--precision", "fine"}, "精度使用 saved 或 custom"},
      {{"--csg-strategy", "fast"}, "减体计算使用 baseline/grouped/grouped-frontier"},
      {{"--3dm-geometry", "nurbs"}, "3DM 类型使用 mesh/source/strict"},
      {{"--mesh-mode", "Native"}, "导出方式使用 native 或 evaluated"},
      {{"--out"}, "--out 缺路径"},
      {{"--size"}, "--size 缺 WxH"},
      {{"--text-marks"}, "缺文字标记文件"},
      {{"--csg-workers"}, "缺减体线程数"},
      {{"--csg-workers", "-1"}, "减体线程数无效"},
  };
  for (const auto& [args, message] : cases) EXPECT_EQ(error_of(args), message) << args[0];
}

TEST(BatchCli, OptionsSetTheirFieldsInOrder) {
  auto r =
      parse({"--formats",    "stl,jpeg",    "--views",         "front",     "--views",     "top",
             "--size",       "+800x600",    "--tolerance",     "0.01",      "--precision", "saved",
             "--mesh-mode",  "native",      "--stl-mesh-mode", "evaluated", "--pdf-paper", "a3",
             "--pdf-shaded", "--goz-split", "--compact-mm",    "-INFINITY", "-x"});
  ASSERT_TRUE(r) << r.error();
  const ExportSettings& s = r->settings;
  EXPECT_EQ(s.formats, (std::array<bool, 6>{true, false, false, false, false, true}));
  // One view is on although --views was given twice, so the lists are not added together.
  EXPECT_EQ(s.image_views, (std::array<bool, 7>{false, false, false, false, true, false, false}));
  EXPECT_EQ(s.width, 800u);
  EXPECT_EQ(s.height, 600u);
  // --tolerance switches the precision to custom, and the later --precision saved switches it back
  // without discarding the 0.01.
  EXPECT_EQ(s.precision, Precision::Saved);
  EXPECT_EQ(s.tolerance, 0.01);
  EXPECT_EQ(s.mesh_mode, MeshMode::Native);
  EXPECT_EQ(s.stl_mesh_mode, MeshMode::Evaluated);
  EXPECT_TRUE(s.pdf_a3);
  // --pdf-shaded has no field of its own here; it shows up as pdf_wire being off.
  EXPECT_FALSE(s.pdf_wire);
  EXPECT_TRUE(s.goz_split);
  // Infinity is accepted in capitals, and the leading minus does not make the value look like an
  // option.
  EXPECT_EQ(s.compact_mm, -std::numeric_limits<double>::infinity());
  // "-x" is an input, passed on unchecked.
  EXPECT_EQ(r->inputs, std::vector<std::filesystem::path>{"-x"});

  // The same pairs in the opposite order end differently. --tolerance now has the last word on
  // precision, and --mesh-mode also sets the STL mode, overwriting the evaluated value given
  // before it.
  auto reversed = parse({"--precision", "saved", "--tolerance", "0.01", "--stl-mesh-mode",
                         "evaluated", "--mesh-mode", "native"});
  ASSERT_TRUE(reversed);
  EXPECT_EQ(reversed->settings.precision, Precision::Custom);
  EXPECT_EQ(reversed->settings.stl_mesh_mode, MeshMode::Native);
  // A value is taken whatever it looks like: --out swallows "--size".
  auto out = parse({"--out", "--size", "800x600"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->settings.output, "--size");
  EXPECT_EQ(out->inputs, std::vector<std::filesystem::path>{"800x600"});
}

TEST(BatchCli, AdaptiveRereadsTheBudgetOnlyWithoutExplicitWorkers) {
  // Adaptive mode takes the budget of 7 from the callback. An explicit count of 3 wins whether it
  // comes before or after the flag, and without either option the default of 5 stays.
  EXPECT_EQ(parse({"--csg-adaptive"})->settings.csg_workers, 7u);
  EXPECT_EQ(parse({"--csg-workers", "3", "--csg-adaptive"})->settings.csg_workers, 3u);
  EXPECT_EQ(parse({"--csg-adaptive", "--csg-workers", "3"})->settings.csg_workers, 3u);
  EXPECT_EQ(parse({})->settings.csg_workers, 5u);
  // --fast alone is an error, so success here shows that arguments after --help are not judged.
  EXPECT_TRUE(parse({"--help", "--fast"})->help);
}

TEST(BatchCli, NumbersAndModelNames) {
  EXPECT_EQ(parse_u32("+4294967295"), 4294967295u);
  EXPECT_EQ(parse_u32("4294967296"), std::nullopt);
  EXPECT_EQ(parse_u32("+"), std::nullopt);
  EXPECT_EQ(parse_u64("18446744073709551615"), 18446744073709551615ull);
  // A decimal may begin or end with its point: .5e1 is 0.5 times 10, which is 5.
  EXPECT_EQ(parse_decimal("+.5e1"), 5.0);
  EXPECT_EQ(parse_decimal("5."), 5.0);
  // A value too large for a double becomes infinity instead of being refused, unlike the integer
  // parsers, which return nothing on overflow.
  EXPECT_EQ(parse_decimal("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(*parse_decimal("NaN")));
  EXPECT_EQ(parse_decimal("0x10"), std::nullopt);
  EXPECT_EQ(parse_decimal("."), std::nullopt);
  for (const char* name : {"a.jcd", "A.JCD", "x.Ov", "a.b.jcd"})
    EXPECT_TRUE(is_model_file_name(name));
  // The last extension decides, and a name consisting of the extension alone is no model.
  for (const char* name : {".jcd", "..", "a.jcd.bak", "jcd", "a."})
    EXPECT_FALSE(is_model_file_name(name));
}

TEST(BatchCli, FolderWalkSortsModelsAndSkipsLinks) {
  ScratchFolder scratch;
  const auto& root = scratch.path();
  scratch.write("b.jcd", "");
  scratch.write("A.JCD", "");
  scratch.write("a.jcd.bak", "");
  std::filesystem::create_directory(root / "a");
  scratch.write("a/x.ov", "");
  std::filesystem::create_directory(root / "elsewhere");
  scratch.write("elsewhere/far.jcd", "");
  std::filesystem::create_directory(root / "in");
  // Both links lead to real models. Following them would add link.jcd and linked/far.jcd to the
  // list expected below.
  std::filesystem::create_symlink(root / "b.jcd", root / "in" / "link.jcd");
  std::filesystem::create_directory_symlink(root / "elsewhere", root / "in" / "linked");
  scratch.write("in/y.jcd", "");

  auto r = parse({(root / "in").string(), root.string()});
  ASSERT_TRUE(r) << r.error();
  // Arguments keep their order and each folder is sorted by itself, with capitals before small
  // letters. in/y.jcd appears twice because the first folder lies inside the second and duplicates
  // are kept.
  const std::vector<std::filesystem::path> want = {
      root / "in/y.jcd",          root / "A.JCD",   root / "a/x.ov", root / "b.jcd",
      root / "elsewhere/far.jcd", root / "in/y.jcd"};
  EXPECT_EQ(r->inputs, want);
}

TEST(BatchCli, FolderWalkStopsAtTheModelLimitAndTheDepthLimit) {
  ScratchFolder scratch;
  std::filesystem::path deep = scratch.path();
  // Builds a chain one folder deeper than the limit with one model per level. The walk leaves out
  // the deepest one without reporting an error.
  for (std::uint32_t depth = 1; depth <= kFolderDepthLimit + 1; ++depth) {
    deep /= "d";
    std::filesystem::create_directory(deep);
    std::ofstream(deep / (std::to_string(depth) + ".jcd"));
  }
  auto found = find_models(scratch.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), kFolderDepthLimit);  // depth 33 is not listed

  ScratchFolder many;
  for (std::size_t i = 0; i < kFolderModelLimit; ++i)
    std::ofstream(many.path() / (std::to_string(i) + ".jcd"));
  // A folder holding exactly the limit is accepted. One more model turns the whole walk into an
  // error rather than a shortened list.
  EXPECT_EQ(find_models(many.path())->size(), kFolderModelLimit);
  std::ofstream(many.path() / "one-more.jcd");
  EXPECT_EQ(find_models(many.path()).error(), "目录超过 10000 个模型，请分批添加");
}

TEST(BatchCli, NonUtf8NamesAreRefusedWithTheirBytesShown) {
  EXPECT_EQ(non_utf8_problem("ok 中文"), std::nullopt);
  // Only the invalid byte is spelled out as \xff; the newline after it stays as it is.
  EXPECT_EQ(non_utf8_problem("a\xff\n.jcd"), "参数或路径不是有效的 UTF-8 文本：a\\xff\n.jcd");
  ScratchFolder scratch;
  std::ofstream(scratch.path() / "bad\xfe.jcd");
  // A single unreadable name fails the entire walk, and the message gives the full path with the
  // byte spelled out.
  EXPECT_EQ(find_models(scratch.path()).error(),
            "参数或路径不是有效的 UTF-8 文本：" + (scratch.path() / "bad\\xfe.jcd").string());
}

}  // namespace
}  // namespace ov::exporter
