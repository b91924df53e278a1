/*
 * Checks the parsing of the debug settings and the decision whether a pixel's tree is dumped. The
 * parsers take plain text, and a null pointer stands for a missing setting, so no test touches the
 * environment. Their results, a pixel list and an optional window, are what tree_dump_covers
 * weighs against each other.
 */
#include "ov-raster/debug_switches.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ov::raster {
namespace {

using Pixels = std::vector<std::pair<std::int32_t, std::int32_t>>;

TEST(DebugSwitches, IntegerParsing) {
  struct Row {
    const char* text;
    std::optional<std::int32_t> value;
  };
  for (const Row& r :
       {Row{"12", 12}, Row{"+12", 12}, Row{"-12", -12}, Row{"-2147483648", INT32_MIN},
        Row{"2147483647", INT32_MAX}, Row{"2147483648", std::nullopt}, Row{"", std::nullopt},
        Row{"-", std::nullopt}, Row{" 1", std::nullopt}, Row{"x", std::nullopt},
        Row{"1,", std::nullopt}})
    EXPECT_EQ(parse_i32(r.text), r.value) << r.text;
}

TEST(DebugSwitches, PixelListAndWindow) {
  // A malformed entry is dropped whole: "5,6,7" doesn't become (5, 6), and its neighbours are
  // still read.
  EXPECT_EQ(parse_pixel_list("3,4;bad;5,6,7;-1,+2"), (Pixels{{3, 4}, {-1, 2}}));
  EXPECT_EQ(parse_pixel_list(",1;1,;;"), Pixels{});
  std::string forty;
  // Of the 40 entries (0, 0) to (39, 0) the first 32 are kept, so the last is (31, 0).
  for (int i = 0; i < 40; ++i) forty += std::to_string(i) + ",0;";
  const Pixels kept = parse_pixel_list(forty);
  ASSERT_EQ(kept.size(), 32u);
  EXPECT_EQ(kept.back(), (std::pair<std::int32_t, std::int32_t>{31, 0}));

  // A missing or malformed column bound leaves that side open, but without a valid row there is no
  // window.
  EXPECT_EQ(parse_tree_dump_window("12", nullptr, nullptr),
            (TreeDumpWindow{12, INT32_MIN, INT32_MAX}));
  EXPECT_EQ(parse_tree_dump_window("12", "3", "bad"), (TreeDumpWindow{12, 3, INT32_MAX}));
  EXPECT_EQ(parse_tree_dump_window("x", "3", "4"), std::nullopt);
  EXPECT_EQ(parse_tree_dump_window(nullptr, "3", "4"), std::nullopt);
}

TEST(DebugSwitches, DumpCoversListThenWindowThenEverything) {
  const Pixels list{{3, 4}};
  const std::optional<TreeDumpWindow> window = TreeDumpWindow{12, 5, 7};
  struct Row {
    bool enabled;
    bool with_list;
    bool with_window;
    std::int32_t column, row;
    bool covered;
  };
  // A list that isn't empty decides alone: (6, 12) lies in the window of row 12, columns 5 to 7,
  // yet is refused because the list lacks it.
  for (const Row& r : {Row{false, false, false, 0, 0, false}, Row{true, false, false, -9, 99, true},
                       Row{true, true, true, 3, 4, true}, Row{true, true, true, 6, 12, false},
                       Row{true, false, true, 6, 12, true}, Row{true, false, true, 8, 12, false},
                       Row{true, false, true, 6, 11, false}}) {
    EXPECT_EQ(tree_dump_covers(r.enabled, r.with_list ? list : Pixels{},
                               r.with_window ? window : std::nullopt, r.column, r.row),
              r.covered)
        << r.enabled << r.with_list << r.with_window << " " << r.column << "," << r.row;
  }
}

}  // namespace
}  // namespace ov::raster
