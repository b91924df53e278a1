/*
 * Checks the texts of the sheet toolbar and how its controls turn edits into requests. A control
 * changes the value in DocumentTableEditor directly; the matching finish function then compares it
 * with the value held before and fills a request only when they differ. The earlier value must
 * therefore be taken before the edit.
 */
#include "kz-exporter/ui/annotations/text_tool/stone_sheet_toolbar.hpp"

#include <gtest/gtest.h>

namespace ov::exporter::text_tool {
namespace {

TEST(StoneSheetToolbar, ModeTextsByRangeState) {
  EXPECT_EQ(assembly_mode_text({0, 0}, 0), "去重");
  EXPECT_EQ(assembly_mode_text({1, 0}, 0), "全部");
  EXPECT_EQ(assembly_mode_text({1, 0}, 2), "范围 · 全部");
  EXPECT_EQ(range_commands(0), (RangeCommands{true, false}));
  EXPECT_EQ(range_commands(1), (RangeCommands{true, true}));
  EXPECT_EQ(range_commands(2), (RangeCommands{false, false}));
  EXPECT_EQ(assembly_mode_tooltip(0, 0),
            "识别到 0 件重复副本。只排除核实的完整首饰副本，同款散石及原件内的重复石均保留。"
            "金属重量仍为全模型重量。");
  EXPECT_TRUE(assembly_mode_tooltip(3, 1).starts_with("仅统计完整框入"));
}

TEST(StoneSheetToolbar, StoredThirdModeAsksForUniqueOnTheFirstFrame) {
  DocumentTableEditor tools;
  tools.assembly_mode = {2, 77};
  // Normalising rewrites the stored {2, 77} in place to {0, 0} and returns what
  // finish_assembly_mode compares against, so the correction itself counts as a change.
  const AssemblyMode before = normalise_assembly_mode(tools.assembly_mode);
  EXPECT_EQ(assembly_mode_text(tools.assembly_mode, 0), "去重");
  finish_assembly_mode(tools, before, std::nullopt);
  EXPECT_EQ(tools.mode_request, (AssemblyMode{0, 0}));
  EXPECT_FALSE(tools.range_request);

  DocumentTableEditor same;
  const AssemblyMode kept = normalise_assembly_mode(same.assembly_mode);
  finish_assembly_mode(same, kept, false);
  EXPECT_FALSE(same.mode_request);
  // A request of false differs from no request: here the optional holds false, while the
  // EXPECT_FALSE above on tools.range_request checks that it is empty.
  EXPECT_EQ(same.range_request, false);
}

TEST(StoneSheetToolbar, LanguageToggle) {
  DocumentTableEditor tools;
  bool english = true;
  EXPECT_EQ(language_toggle_text(english), "中文");
  EXPECT_EQ(language_toggle_tooltip(english), "切换到中文");
  toggle_language(english, tools);
  EXPECT_FALSE(english);
  // The request carries the new state of the flag, so false means a switch to Chinese.
  EXPECT_EQ(tools.language_request, false);
  EXPECT_EQ(language_toggle_text(english), "EN");
  EXPECT_EQ(language_toggle_tooltip(english), "Switch to English");
}

TEST(StoneSheetToolbar, AlloyChangesBecomeRequests) {
  DocumentTableEditor tools;
  const schedule::MetalChoice before = tools.alloy_choice;
  tools.alloy_choice.preset = 10;  // the same preset again
  finish_alloy_choice(tools, before);
  EXPECT_FALSE(tools.material_request);
  tools.alloy_choice = {0, before.density};
  finish_alloy_choice(tools, before);
  EXPECT_EQ(tools.material_request, (schedule::MetalChoice{0, 19.32}));
  tools.material_request.reset();
  // With no preset the typed density goes into the request as it is.
  tools.alloy_choice = {std::nullopt, 12.5};
  finish_alloy_choice(tools, before);
  EXPECT_EQ(tools.material_request, (schedule::MetalChoice{std::nullopt, 12.5}));
}

}  // namespace
}  // namespace ov::exporter::text_tool
