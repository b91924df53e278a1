/*
 * Checks how command-line switches become app state for smoke runs. The first tests call the
 * parsing helpers directly on argument lists; the later ones start an app through World and read
 * the fields, settings and queued actions that the switches left behind. Several switches take
 * effect only in smoke mode, and the malformed or out-of-range values tried here are ignored,
 * clamped or replaced by a default instead of stopping the start. Options that concern documents
 * act on the files named on the same command line.
 */
#include "kz-exporter/ui/shell/smoke_switches.hpp"

#include <gtest/gtest.h>

#include "ui/app_world.hpp"
#include "kz-exporter/ui/annotations/material_path.hpp"

namespace ov::exporter {
namespace {

namespace pa = preview_action;
using Args = std::vector<std::string>;

TEST(SmokeSwitches, SmokeModeAndCpuPreview) {
  struct Case {
    Args args;
    bool smoke;
    bool cpu_only;
  };
  // CPU preview is forced when --ui-smoke and --ui-smoke-cpu appear together; the CPU switch alone
  // or beside --ui-smoke-export is not enough. Whole arguments are matched, so --ui-smokes turns
  // nothing on.
  const Case cases[] = {
      {{}, false, false},
      {{"--ui-smoke"}, true, false},
      {{"--ui-smoke-export"}, true, false},
      {{"--ui-smoke-cpu"}, false, false},
      {{"--ui-smoke", "--ui-smoke-cpu"}, true, true},
      {{"--ui-smoke-export", "--ui-smoke-cpu"}, true, false},
      {{"--ui-smokes"}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(smoke::smoke_mode(c.args), c.smoke) << c.args.size();
    EXPECT_EQ(smoke::forces_cpu_preview(c.args), c.cpu_only) << c.args.size();
  }
}

TEST(SmokeSwitches, CpuWorkerBudget) {
  const auto budget = [](Args args) { return smoke::cpu_budget_override(args); };
  EXPECT_EQ(budget({"--ui-smoke", "--ui-smoke-cpu-workers", "3"}), 3u);
  // --ui-smoke-cpu opens the worker switch by itself, although smoke_mode is false for it, and a
  // leading plus is accepted.
  EXPECT_EQ(budget({"--ui-smoke-cpu", "--ui-smoke-cpu-workers", "+6"}), 6u);
  // Out-of-range counts are refused, not clamped: 6 is taken above, while 7 and 0 give no
  // override.
  EXPECT_EQ(budget({"--ui-smoke", "--ui-smoke-cpu-workers", "7"}), std::nullopt);
  EXPECT_EQ(budget({"--ui-smoke", "--ui-smoke-cpu-workers", "0"}), std::nullopt);
  EXPECT_EQ(budget({"--ui-smoke-export", "--ui-smoke-cpu-workers", "2"}), std::nullopt);
  EXPECT_EQ(budget({"--ui-smoke", "--ui-smoke-cpu-workers"}), std::nullopt);
}

TEST(SmokeSwitches, ScopeRectNeedsExactlyFourFloats) {
  EXPECT_EQ(smoke::parse_scope_rect("0.1,0.2,0.3,0.4"), (std::array{0.1f, 0.2f, 0.3f, 0.4f}));
  // Pieces that are not numbers are dropped before counting: five pieces without x leave four,
  // which pass. Three or five real numbers fail.
  EXPECT_EQ(smoke::parse_scope_rect("0.1,x,0.2,0.3,0.4"), (std::array{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(smoke::parse_scope_rect("0.1,0.2,0.3"), std::nullopt);
  EXPECT_EQ(smoke::parse_scope_rect("1,2,3,4,5"), std::nullopt);
  EXPECT_EQ(smoke::parse_scope_rect(""), std::nullopt);
}

TEST(SmokeSwitches, PresenceSwitchesAndValues) {
  World world;
  // Good switches are mixed with faulty values to show that each is judged alone and a bad one
  // does not disturb its neighbours.
  auto app = world.make({"--ui-smoke", "--ui-smoke-state-only", "--ui-smoke-table-editor",
                         "--ui-smoke-scope-rect", "0.1,0.2,0.3", "--ui-smoke-scope-slot", "5",
                         "--ui-smoke-zoom", "2", "--ui-smoke-anchor", "0.25,x", "--ui-smoke-files",
                         "0,1,x,5", "--ui-smoke-views", "1,7,+6", "--ui-smoke-output", "/tmp/out",
                         "--ui-smoke-native-mesh"});
  EXPECT_TRUE(app->smoke);
  EXPECT_TRUE(app->smoke_state_only);
  EXPECT_TRUE(app->smoke_table_editor);
  EXPECT_FALSE(app->smoke_export);
  EXPECT_FALSE(app->smoke_text_editor);
  EXPECT_EQ(app->smoke_scope_rect, std::nullopt);
  // Slot 5 is out of range and becomes 0, whereas slot 3 is kept below.
  EXPECT_EQ(app->smoke_scope_slot, 0u);
  // "0.25,x" is not a full pair, so both anchor coordinates fall back to 0.5; the readable 0.25 is
  // not kept.
  EXPECT_EQ(app->smoke_zoom, (SmokeZoom{2.0f, 0.5f, 0.5f}));
  // Only the unreadable x is dropped; step 5 stays although no document is loaded.
  EXPECT_EQ(app->smoke_file_steps, (std::vector<std::uint64_t>{0, 1, 5}));
  // Here the range counts as well: 7 is dropped, while +6 is read as 6.
  EXPECT_EQ(app->smoke_view_steps, (std::vector<std::uint64_t>{1, 6}));
  EXPECT_EQ(app->settings.output, fs::path("/tmp/out"));
  EXPECT_EQ(app->settings.mesh_mode, MeshMode::Native);
  EXPECT_EQ(app->settings.stl_mesh_mode, MeshMode::Native);

  auto other = world.make({"--ui-smoke-export", "--ui-smoke-scope-slot", "3", "--ui-smoke-zoom",
                           "0.5", "--ui-smoke-anchor", "0.2,0.7", "--ui-smoke-all"});
  EXPECT_TRUE(other->smoke);
  EXPECT_EQ(other->smoke_scope_slot, 3u);
  EXPECT_EQ(other->smoke_zoom, (SmokeZoom{0.5f, 0.2f, 0.7f}));
  for (bool on : other->settings.formats) EXPECT_TRUE(on);
}

TEST(SmokeSwitches, QueuedActionsInSwitchOrder) {
  World world;
  auto app = world.make({"--ui-smoke", "--ui-smoke-fit", "--ui-smoke-view", "4", "--ui-smoke-color",
                         "--ui-smoke-alternate-hidden", "--ui-smoke-alternate-hidden"});
  // The assertion stops the test before the indexing below could run past a shorter queue. Colour,
  // view, two toggles and fit come out in that order although --ui-smoke-fit was given first, so
  // the command line does not set the order. The repeated toggle is queued once per occurrence.
  ASSERT_EQ(app->pending_actions.size(), 5u);
  EXPECT_EQ(std::get<pa::SetColor>(app->pending_actions[0]).color, true);
  EXPECT_EQ(std::get<pa::SetView>(app->pending_actions[1]).view, 4u);
  EXPECT_TRUE(std::holds_alternative<pa::ToggleAlternateHidden>(app->pending_actions[2]));
  EXPECT_TRUE(std::holds_alternative<pa::ToggleAlternateHidden>(app->pending_actions[3]));
  EXPECT_TRUE(std::holds_alternative<pa::Fit>(app->pending_actions[4]));

  // Outside smoke mode the alternate switch queues nothing; an invalid view none either.
  auto plain = world.make({"--ui-smoke-alternate-hidden", "--ui-smoke-view", "7"});
  EXPECT_FALSE(plain->smoke);
  EXPECT_TRUE(plain->pending_actions.empty());
}

TEST(SmokeSwitches, QuickExportSettings) {
  World world;
  auto app = world.make({"--ui-smoke-export", "--ui-smoke-annotations"});
  const ExportSettings& s = app->settings;
  // The reduced settings need both switches: export with annotations gives a width of 900, while
  // export alone keeps 4000 below. Counting from 0, format slots 1, 4 and 5 are on.
  EXPECT_EQ(s.formats, (std::array{false, true, false, false, true, true}));
  EXPECT_EQ(s.pdf_views, (std::array{true, false, false, false, false, false, false}));
  EXPECT_EQ(s.width, 900u);
  EXPECT_EQ(s.height, 600u);
  EXPECT_EQ(s.anti_alias, 1u);
  EXPECT_EQ(s.pdf_dpi, 150u);
  EXPECT_TRUE(s.pdf_wire);
  EXPECT_TRUE(s.pdf_include_material_list);

  auto no_table =
      world.make({"--ui-smoke-export", "--ui-smoke-annotations", "--ui-smoke-no-pdf-table"});
  // The extra switch overrides the material list that the other two turn on.
  EXPECT_FALSE(no_table->settings.pdf_include_material_list);

  // Export alone keeps the window's defaults (PDF wire off).
  auto alone = world.make({"--ui-smoke-export"});
  EXPECT_FALSE(alone->settings.pdf_wire);
  EXPECT_EQ(alone->settings.width, 4000u);
}

TEST(SmokeSwitches, LayoutOptionsAfterTheDocuments) {
  World world;
  const auto a = world.model("a.jcd");
  const auto b = world.model("b.jcd");
  auto three = world.make({"--ui-smoke", "--ui-smoke-view-count", "3", a.string()});
  // A count of 3 is not accepted and leaves one viewport; 4 is accepted, but only in smoke mode.
  EXPECT_EQ(three->viewport_count, 1u);
  auto four = world.make({"--ui-smoke", "--ui-smoke-view-count", "4"});
  EXPECT_EQ(four->viewport_count, 4u);
  auto not_smoke = world.make({"--ui-smoke-view-count", "4"});
  EXPECT_EQ(not_smoke->viewport_count, 1u);

  // A number that is too large is clamped, 9 to 4, while an unreadable or missing one means tab 0.
  // Without a switch the field stays nullopt, which keeps "not requested" apart from "tab 0". The
  // background popup switch also selects tab 0.
  EXPECT_EQ(world.make({"--ui-smoke", "--ui-smoke-adjustment-tools", "9"})->smoke_adjustment_tab,
            4u);
  EXPECT_EQ(world.make({"--ui-smoke", "--ui-smoke-adjustment-tools", "x"})->smoke_adjustment_tab,
            0u);
  EXPECT_EQ(world.make({"--ui-smoke", "--ui-smoke-adjustment-tools"})->smoke_adjustment_tab, 0u);
  EXPECT_EQ(world.make({"--ui-smoke", "--ui-smoke-background-popup"})->smoke_adjustment_tab, 0u);
  EXPECT_EQ(world.make({"--ui-smoke"})->smoke_adjustment_tab, std::nullopt);

  auto presets =
      world.make({"--ui-smoke", "--ui-smoke-material-preset", "3", a.string(), b.string()});
  // The preset is written into each loaded document, so it can be applied only once the files are
  // open.
  for (const FileEntry& entry : presets->files) {
    EXPECT_EQ(entry.stone_sheet.metal, (schedule::MetalChoice{3, 15.3}));
  }
  auto twelve = world.make({"--ui-smoke", "--ui-smoke-material-preset", "12", a.string()});
  // An unknown preset number leaves the default metal instead of being clamped to the nearest
  // preset.
  EXPECT_EQ(twelve->files.at(0).stone_sheet.metal, schedule::MetalChoice{});
}

TEST(SmokeSwitches, AnnotationFixture) {
  World world;
  const auto a = world.model("a.jcd");
  auto app = world.make({"--ui-smoke", "--ui-smoke-annotation-spaces", a.string()});
  const FileEntry& entry = app->files.at(0);
  // Each list holds a text at index 0 and a table at index 1. The sizes are asserted first because
  // the checks below index into both lists.
  ASSERT_EQ(entry.original_annotations.size(), 2u);
  ASSERT_EQ(entry.alternate_annotations.size(), 2u);
  EXPECT_EQ(entry.original_annotations[0].text, "Original space");
  EXPECT_EQ(entry.original_annotations[0].size, 0.025f);
  const auto& table = entry.alternate_annotations[1];
  ASSERT_TRUE(table.table);
  EXPECT_EQ(table.table->title, "Alternate space");
  EXPECT_EQ(table.table->rows, (std::vector<std::vector<std::string>>{{"fixture", "7"}}));
  EXPECT_EQ(table.table->text_color, (views::Rgb{180, 20, 30}));
  EXPECT_EQ(table.y, 0.4f);
  // This cell holds 31 but 7 in the alternate table, so swapped lists would be noticed.
  EXPECT_EQ(entry.original_annotations[1].table->rows[0][1], "31");
}

TEST(SmokeSwitches, DropModeQueuesTheDocuments) {
  World world;
  const auto a = world.model("a.jcd");
  const auto other = world.scratch.write("notes.txt", "x");
  auto app = world.make({"--ui-smoke", "--ui-smoke-drop", a.string(), other.string()});
  EXPECT_TRUE(app->files.empty());
  // Dropped paths are queued in order and unfiltered: notes.txt waits beside the model, and
  // nothing has been opened yet.
  EXPECT_EQ(app->pending_drops, (std::vector<fs::path>{a, other}));
}

TEST(SmokeSwitches, MaterialFolderInSmokeMode) {
  World world;
  // The setting file is not read in smoke mode.
  fs::create_directories(world.data_folder());
  testing::write_bytes(world.data_folder() / "kz-exporter-material-path.json", "42");
  auto app = world.make({"--ui-smoke"});
  EXPECT_EQ(app->notice, std::nullopt);
  EXPECT_EQ(app->settings.material_directory, std::nullopt);

  const fs::path empty = world.scratch.path() / "empty";
  fs::create_directories(empty);
  auto refused = world.make({"--ui-smoke", "--ui-smoke-material-path", empty.string()});
  // The folder exists but is empty, so the refusal concerns its contents; it is reported through
  // notice and the app still starts.
  EXPECT_EQ(refused->notice, std::string(kNoMaterialMessage));
}

}  // namespace
}  // namespace ov::exporter
