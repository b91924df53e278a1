/*
 * Checks the logic behind the adjustment panel without drawing it: which tab shows and where,
 * measurement sizes and colours, the colour and placement of text and table annotations, and the
 * choice of a material folder. The first tests call plain functions on values, vectors and a
 * DocumentTableEditor, whose fields they set by hand and read back. The material tests build an
 * application through World and follow a choice from the picked folder to the setting file, the
 * settings, the released textures and the new preview requests. Steps within a test build on one
 * another, so moving one changes what the later expectations see.
 */
#include "kz-exporter/ui/annotations/adjustment_tools.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "ui/app_world.hpp"
#include "kz-exporter/ui/annotations/material_path.hpp"
#include "kz-exporter/ui/annotations/table_editor.hpp"
#include "ov-scene/material_resources/mtl_file.hpp"

namespace ov::exporter {
namespace {

using namespace adjustment_tools;

TEST(AdjustmentTools, ShownTabFollowsTheToolWindowsAndPlacement) {
  // Tabs 0, 1 and 4 show while nothing awaits placement, whereas 2 and 3 need a pending placement.
  // Numbers past the last tab (5 and 9) give none even then, and an open tool window hides a
  // stored tab 0.
  struct Case {
    std::optional<std::uint64_t> stored;
    bool window_open;
    bool awaiting;
    std::optional<std::uint64_t> shown;
  } cases[] = {
      {std::nullopt, false, false, std::nullopt},
      {0, false, false, 0},
      {1, false, false, 1},
      {4, false, false, 4},
      {5, false, true, std::nullopt},
      {9, false, true, std::nullopt},
      {2, false, false, std::nullopt},
      {2, false, true, 2},
      {3, false, false, std::nullopt},
      {3, false, true, 3},
      {0, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    // The 99 only stands for "no stored tab" in the failure message; it takes no part in the
    // check.
    EXPECT_EQ(shown_tab(c.stored, c.window_open, c.awaiting), c.shown)
        << c.stored.value_or(99) << c.window_open << c.awaiting;
  }
  // Tab 4 opens from an anchor of its own, while the other four share one.
  EXPECT_EQ(anchor_id(4), ui_id("material-path-anchor"));
  for (std::uint64_t tab : {0u, 1u, 2u, 3u}) EXPECT_EQ(anchor_id(tab), ui_id("adjustment-anchor"));
}

TEST(AdjustmentTools, PanelKeepsAwayFromTheScreenEdges) {
  const ScreenRect screen{0, 0, 1040, 680};
  struct Case {
    UiPoint anchor;
    PanelPlacement placement;
  } cases[] = {
      {{400, 600}, {400, 600, 300}},
      {{-50, 600}, {8, 600, 300}},                 // left of the edge + 8
      {{1040 - 20, 600}, {1040 - 308, 600, 300}},  // right edge 8 from the screen's
      {{400, 900}, {400, 672, 300}},               // below the bottom - 8
      {{400, -500}, {400, -500, 300}},             // no bound upwards
  };
  for (const Case& c : cases) {
    EXPECT_EQ(panel_placement(screen, c.anchor), c.placement) << c.anchor.x << "," << c.anchor.y;
  }
  // Only screens narrower than 324 points make it narrower, never below 180.
  EXPECT_EQ(panel_placement({0, 0, 324, 680}, {0, 0}).width, 300);
  // The width leaves 24 points of the screen free: 300 - 24 = 276.
  EXPECT_EQ(panel_placement({0, 0, 300, 680}, {0, 0}).width, 276);
  // Here 100 - 24 = 76 is raised to the minimum of 180, so the panel is wider than the screen.
  EXPECT_EQ(panel_placement({0, 0, 100, 680}, {50, 0}).width, 180);
  // Keeping the right edge 8 points inside would need a left of 100 - 180 - 8 = -88; the left
  // margin of 8 wins over it.
  EXPECT_EQ(panel_placement({0, 0, 100, 680}, {50, 0}).left, 8);
}

TEST(AdjustmentTools, MeasurementLabelSizes) {
  const float inf = std::numeric_limits<float>::infinity();
  // Zero and negative scales become 1, which keeps the division by the scale defined; infinity and
  // NaN fall back to 600.
  EXPECT_EQ(label_scale(0), 1);
  EXPECT_EQ(label_scale(-5), 1);
  EXPECT_EQ(label_scale(inf), 600);
  EXPECT_EQ(label_scale(std::nanf("")), 600);
  EXPECT_EQ(label_scale(480), 480);
  // The size is the font size over the scale, held between 0.0001 and 1: 96 / 50 = 1.92 is cut to
  // 1, 6 / 100000 = 0.00006 is raised to 0.0001, and 12 / 600 = 0.02 passes unchanged.
  EXPECT_EQ(measurement_label_size(96, label_scale(50)), 1);
  EXPECT_FLOAT_EQ(measurement_label_size(6, label_scale(100'000)), 0.0001f);
  EXPECT_FLOAT_EQ(measurement_label_size(12, label_scale(600)), 0.02f);

  float font = 14;
  std::vector<Measurement> none;
  // The font size is stored even with no measurement to resize, while a NaN or infinite request is
  // refused and leaves the last value of 20.
  EXPECT_TRUE(set_measurement_font_size(20, 400, font, none));
  EXPECT_EQ(font, 20);
  EXPECT_FALSE(set_measurement_font_size(std::nanf(""), 400, font, none));
  EXPECT_FALSE(set_measurement_font_size(inf, 400, font, none));
  EXPECT_EQ(font, 20);

  std::vector<Measurement> two(2);
  // A finite request outside the range is clamped and still accepted: 500 becomes 96, and 96 / 50
  // is then cut to a label size of 1.
  EXPECT_TRUE(set_measurement_font_size(500, 50, font, two));
  EXPECT_EQ(font, 96);
  EXPECT_EQ(two[0].size, 1);
  EXPECT_TRUE(set_measurement_font_size(1, 0, font, two));
  EXPECT_EQ(font, 6);
  EXPECT_EQ(two[1].size, 1);  // 6 over a scale of 1, at most 1
  // An infinite scale, unlike an infinite font size, is accepted: it counts as 600, so the label
  // gets 6 / 600 = 0.01.
  EXPECT_TRUE(set_measurement_font_size(6, inf, font, two));
  EXPECT_FLOAT_EQ(two[1].size, 0.01f);
}

TEST(AdjustmentTools, QuickColourSetsAndDefaults) {
  const auto hex = [](const views::Rgb& c) {
    // Eight characters hold exactly the "#", six hex digits and the terminating zero.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c[0], c[1], c[2]);
    return std::string(text);
  };
  std::vector<std::string> annotation, background;
  for (const auto& c : quick_colors(false)) annotation.push_back(std::string(c.name) + hex(c.rgb));
  for (const auto& c : quick_colors(true)) background.push_back(std::string(c.name) + hex(c.rgb));
  // The two sets share their first three colours and differ in the last two; the order matters
  // too, since whole vectors are compared.
  EXPECT_EQ(annotation, (std::vector<std::string>{"白色#FFFFFF", "黑色#000000", "灰色#808080",
                                                  "金黄#FFAA14", "蓝色#288CEB"}));
  EXPECT_EQ(background, (std::vector<std::string>{"白色#FFFFFF", "黑色#000000", "灰色#808080",
                                                  "浅灰#E1E4E8", "深蓝灰#181E28"}));
  // With no colour chosen, the one shown equals the gold quick colour: #FFAA14 is 255, 170, 20.
  EXPECT_EQ(shown_measure_color(std::nullopt), (views::Rgb{255, 170, 20}));
  EXPECT_EQ(shown_measure_color(views::Rgb{1, 2, 3}), (views::Rgb{1, 2, 3}));
  EXPECT_EQ(ids::quick_colors("text"), derived_id(ui_id("adjustment-quick-colors"), "text"));
}

TEST(AdjustmentTools, MeasureColourAndUndo) {
  std::optional<views::Rgb> color;
  std::vector<Measurement> measurements(3);
  measurements[1].color = views::Rgb{9, 9, 9};
  // The colour becomes the current one and also overwrites that of existing measurements,
  // including the second, which had its own.
  apply_measure_color({40, 140, 235}, color, measurements);
  EXPECT_EQ(color, (views::Rgb{40, 140, 235}));
  for (const auto& m : measurements) EXPECT_EQ(m.color, (views::Rgb{40, 140, 235}));

  // A pending first point alone leaves nothing to undo.
  std::vector<Measurement> empty;
  std::optional<PendingMeasurePoint> pending = PendingMeasurePoint{};
  EXPECT_FALSE(can_undo_measurement(empty));
  undo_measurement(empty, pending);
  EXPECT_TRUE(pending);
  EXPECT_TRUE(can_undo_measurement(measurements));
  // Undo takes off one finished measurement, three down to two, and drops the pending first point
  // with it.
  undo_measurement(measurements, pending);
  EXPECT_EQ(measurements.size(), 2u);
  EXPECT_FALSE(pending);
}

views::TextAnnotation text_annotation(std::string text) {
  views::TextAnnotation a;
  a.text = std::move(text);
  return a;
}

// Having a table is what sets this annotation apart from a text one; the colour may be none.
views::TextAnnotation table_annotation(std::optional<views::Rgb> color) {
  views::TextAnnotation a;
  a.table = views::AnnotationTable{};
  a.table->text_color = color;
  return a;
}

TEST(AdjustmentTools, AnnotationColourRowsFollowTheActiveAnnotation) {
  constexpr std::uint64_t key = 77;
  DocumentTableEditor editor;
  // Index 0 is the text annotation and index 1 the table; active_index below refers to these
  // positions.
  std::vector<views::TextAnnotation> list{text_annotation("a"), table_annotation(views::Rgb{1, 1, 1})};

  // Nothing active: the draft's colour and the stone sheet default, or the defaults.
  editor.draft.color.reset();
  // With the draft's colour cleared, the text row falls back to white and the table row to its own
  // dark default. The second member tells whether an active annotation supplies the row, which is
  // not so yet.
  EXPECT_EQ(annotation_color(editor, key, list, false), (AnnotationColor{{255, 255, 255}, false}));
  EXPECT_EQ(annotation_color(editor, key, list, true), (AnnotationColor{{28, 38, 34}, false}));
  editor.table_color_default = views::Rgb{5, 5, 5};
  editor.working_table = views::AnnotationTable{};
  editor.working_table->text_color = views::Rgb{6, 6, 6};
  editor.table_document = key + 1;  // another document's working table
  EXPECT_EQ(annotation_color(editor, key, list, true).shown, (views::Rgb{5, 5, 5}));
  // The working table counts only while table_document matches the key asked for. Its colour 6, 6,
  // 6 then goes before the default 5, 5, 5, which was shown as long as the table belonged to key +
  // 1.
  editor.table_document = key;
  EXPECT_EQ(annotation_color(editor, key, list, true).shown, (views::Rgb{6, 6, 6}));

  // A text annotation active: the text row edits it (given a style first), the table row does
  // not touch it but edits the working table and the default.
  editor.active_document = key;
  editor.active_index = 0;
  // An annotation without a style still counts as selected and shows white.
  EXPECT_EQ(annotation_color(editor, key, list, false), (AnnotationColor{{255, 255, 255}, true}));
  EXPECT_FALSE(annotation_color(editor, key, list, true).selected);
  // Colouring creates the missing style with neutral values (100 percent in both directions, no
  // tracking), and the draft takes the same colour.
  apply_annotation_color(editor, key, list, false, {40, 140, 235});
  ASSERT_TRUE(list[0].style);
  EXPECT_EQ(list[0].style->font, "default");
  EXPECT_EQ(list[0].style->width_percent, 100);
  EXPECT_EQ(list[0].style->height_percent, 100);
  EXPECT_EQ(list[0].style->tracking_em, 0);
  EXPECT_EQ(list[0].style->color, (views::Rgb{40, 140, 235}));
  EXPECT_EQ(editor.draft.color, (views::Rgb{40, 140, 235}));
  // The active annotation is text, so the table row must neither give it a table nor reach for the
  // inactive table at index 1; the colour goes to the default and the working table.
  apply_annotation_color(editor, key, list, true, {255, 170, 20});
  EXPECT_FALSE(list[0].table);
  EXPECT_EQ(list[1].table->text_color, (views::Rgb{1, 1, 1}));
  EXPECT_EQ(editor.table_color_default, (views::Rgb{255, 170, 20}));
  EXPECT_EQ(editor.working_table->text_color, (views::Rgb{255, 170, 20}));

  // The table annotation active: its colour shown and changed; an index past the list or
  // another document is no active annotation.
  editor.active_index = 1;
  EXPECT_EQ(annotation_color(editor, key, list, true), (AnnotationColor{{1, 1, 1}, true}));
  apply_annotation_color(editor, key, list, true, {0, 0, 0});
  EXPECT_EQ(list[1].table->text_color, (views::Rgb{0, 0, 0}));
  // The list has two entries, so 2 is the first index past its end. An index may go stale this way
  // when the list shrinks, and it must select nothing.
  editor.active_index = 2;
  EXPECT_FALSE(annotation_color(editor, key, list, true).selected);
  editor.active_index = 1;
  EXPECT_FALSE(annotation_color(editor, key + 1, list, true).selected);
}

TEST(AdjustmentTools, TextAndStoneSheetButtons) {
  DocumentTableEditor editor;
  // The last entry contains the ideographic space U+3000, which counts as blank just as the ASCII
  // whitespace does.
  for (const char* blank : {"", "   ", "\t\n", "\u3000 "}) {
    editor.draft.text = blank;
    EXPECT_FALSE(can_place_text_again(editor)) << blank;
  }
  editor.draft.text = " 戒指 ";
  ASSERT_TRUE(can_place_text_again(editor));
  // A leftover active annotation shows that placing again deselects it; document 0 stands for none
  // active.
  editor.active_document = 9;
  place_text_again(editor);
  EXPECT_TRUE(editor.text_tool_on && editor.awaiting_placement);
  EXPECT_EQ(editor.active_document, 0u);

  // Editing follows directly on placing, so this also checks that opening the text dialog ends the
  // pending placement.
  edit_text(editor);
  EXPECT_TRUE(editor.text_tool_on && editor.text_modal_open);
  EXPECT_FALSE(editor.table_tool_on || editor.awaiting_placement);

  std::vector<views::TextAnnotation> list{text_annotation("a"), text_annotation("b")};
  // An active annotation and a running drag are set up because undo has to end both: either could
  // refer to the entry it removes.
  editor.active_document = 3;
  editor.drag = text_tool::AnnotationDrag{};
  undo_last_annotation(editor, list);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(editor.active_document, 0u);
  EXPECT_FALSE(editor.drag);
  undo_last_annotation(editor, list);
  EXPECT_FALSE(can_undo_annotation(list));

  EXPECT_FALSE(can_place_table_again(editor));
  editor.working_table = views::AnnotationTable{};
  // The leftover index must be gone after placing again, so that the new placement is not tied to
  // entry 4.
  editor.editing_index = 4;
  place_table_again(editor);
  EXPECT_TRUE(editor.table_tool_on && editor.awaiting_placement);
  EXPECT_FALSE(editor.editing_index);

  editor.table_window_open = true;
  editor.text_document = 5;
  reset_text_and_table_tools(editor);
  EXPECT_FALSE(editor.text_tool_on || editor.table_tool_on || editor.text_modal_open ||
               editor.table_window_open || editor.awaiting_placement);
  EXPECT_EQ(editor.text_document, 0u);
  EXPECT_TRUE(editor.working_table);  // the tools end, the table stays
}

// Writes a default material in the real file format, so that the folder counts as holding a
// readable material.
void write_material(const fs::path& path) {
  fs::create_directories(path.parent_path());
  const auto bytes = scene::write_mtl(scene::MtlMaterial{});
  testing::write_bytes(path, std::string(bytes.begin(), bytes.end()));
}

std::string setting_text(const World& world) {
  return testing::read_all(world.data_folder() / kMaterialPathSettingName);
}

TEST(AdjustmentTools, MaterialFolderChoiceIsSavedAndApplied) {
  World world;
  auto app = world.make({world.model("a.jcd").string()});
  ASSERT_EQ(app->material_setting_file, world.data_folder() / kMaterialPathSettingName);
  const fs::path root = app->settings.resource_root;
  EXPECT_EQ(material_folder_shown(app->settings), root / "Material");
  EXPECT_FALSE(can_use_built_in(*app));
  // Two of the four viewports hold a texture. Only those two ids may be released later, and the
  // empty slots must be skipped.
  app->viewport_textures = {TextureId{101}, std::nullopt, TextureId{103}, std::nullopt};
  // This call drains the requests made so far, so that the count below covers the folder change
  // alone.
  world.requests();

  // A folder holding a "Material" folder stores the sub-folder.
  const fs::path install = world.scratch.path() / "VidirUVO";
  write_material(install / "Material" / "gold.mtl");
  apply_chosen_material_folder(*app, install);
  EXPECT_EQ(app->settings.material_directory, install / "Material");
  // The file holds the path as a JSON string, quotes and escapes included, hence the comparison
  // with a dumped value.
  EXPECT_EQ(setting_text(world), Json((install / "Material").string()).dump());
  EXPECT_EQ(app->material_path_error, std::nullopt);
  // The old textures show the former materials, so a change releases them, empties the four slots
  // and asks for one new preview.
  EXPECT_EQ(*world.released, (std::vector<TextureId>{101, 103}));
  EXPECT_EQ(app->viewport_textures, (std::array<std::optional<TextureId>, 4>{}));
  EXPECT_EQ(world.requests().size(), 1u);
  EXPECT_TRUE(can_use_built_in(*app));
  EXPECT_EQ(material_dialog_start(material_folder_shown(app->settings), root),
            install / "Material");

  // One named "material" (any case) stores itself, even with a "Material" inside.
  const fs::path named = world.scratch.path() / "mAtErIaL";
  // The material lies directly in the named folder and the inner "Material" stays empty, so
  // preferring the sub-folder here would find nothing to use.
  write_material(named / "silver.mtl");
  fs::create_directories(named / "Material");
  apply_chosen_material_folder(*app, named);
  EXPECT_EQ(app->settings.material_directory, named);
  EXPECT_EQ(world.requests().size(), 1u);

  // No readable material: the message, and the file and the setting stay.
  const std::string before = setting_text(world);
  // The folder exists but is empty, so the refusal comes from its content and not from a bad path.
  fs::create_directories(world.scratch.path() / "empty");
  apply_chosen_material_folder(*app, world.scratch.path() / "empty");
  EXPECT_EQ(app->material_path_error, std::string(kNoMaterialMessage));
  EXPECT_EQ(setting_text(world), before);
  EXPECT_EQ(app->settings.material_directory, named);
  EXPECT_TRUE(world.requests().empty());

  // A cancelled picker changes nothing, the message included.
  apply_chosen_material_folder(*app, std::nullopt);
  EXPECT_EQ(app->material_path_error, std::string(kNoMaterialMessage));

  // 使用内置 writes exactly null, clears the message and then offers itself no more.
  save_material_path_setting(*app, std::nullopt);
  EXPECT_EQ(setting_text(world), "null");
  EXPECT_EQ(app->settings.material_directory, std::nullopt);
  EXPECT_EQ(app->material_path_error, std::nullopt);
  EXPECT_FALSE(can_use_built_in(*app));
  EXPECT_EQ(material_folder_shown(app->settings), root / "Material");
  // A folder that does not exist cannot open the dialog, so the start falls back to the resource
  // root.
  EXPECT_EQ(material_dialog_start(world.scratch.path() / "gone", root), root);
}

TEST(AdjustmentTools, MaterialControlsWaitForTheExport) {
  World world;
  const fs::path model = world.model("a.jcd");
  auto app = world.make({model.string()});
  // A custom folder is set because the built-in choice is offered only when there is one; without
  // it, the check during the export would pass for the wrong reason.
  app->settings.material_directory = world.scratch.path();
  EXPECT_TRUE(material_controls_enabled(*app));
  app->settings.formats.fill(false);
  app->settings.formats[0] = true;
  app->start_export({model});
  ASSERT_TRUE(app->export_events);
  EXPECT_FALSE(material_controls_enabled(*app));
  EXPECT_FALSE(can_use_built_in(*app));
  world.end_jobs();
  // The polling stops after three rounds at most, so an export that does not end fails the next
  // expectation instead of hanging the test.
  for (int i = 0; i < 3 && app->export_events; ++i) app->poll_background_results();
  EXPECT_FALSE(app->export_events);
  EXPECT_TRUE(material_controls_enabled(*app));
  EXPECT_TRUE(can_use_built_in(*app));
}

TEST(AdjustmentTools, FailedSavesLeaveTheSettingAlone) {
  World world;
  auto app = world.make({world.model("a.jcd").string()});
  world.requests();
  const fs::path install = world.scratch.path() / "install";
  write_material(install / "Material" / "gold.mtl");

  // The rename cannot replace a folder standing where the file belongs.
  fs::create_directories(world.data_folder() / kMaterialPathSettingName / "x");
  apply_chosen_material_folder(*app, install);
  ASSERT_TRUE(app->material_path_error);
  EXPECT_TRUE(app->material_path_error->starts_with("无法保存材质路径："))
      << *app->material_path_error;
  // The settings change only after the file is written, so a failed save leaves the old folder in
  // use and asks for no new preview.
  EXPECT_EQ(app->settings.material_directory, std::nullopt);
  EXPECT_TRUE(world.requests().empty());

  // Without a user data folder nothing is written anywhere.
  World bare;
  // The environment has to be emptied before make(), because the application has its setting file,
  // or none, as soon as it is built.
  bare.env.clear();
  auto homeless = bare.make();
  EXPECT_EQ(homeless->material_setting_file, std::nullopt);
  save_material_path_setting(*homeless, std::nullopt);
  EXPECT_EQ(homeless->material_path_error, "无法保存材质路径：无法定位材质路径设置目录");
}

TEST(AdjustmentTools, SettingFolderIsPrivate) {
  testing::ScratchFolder scratch;
  const fs::path folder = scratch.path() / "a" / "b" / "orvacad-data";
  // No value means success here; otherwise the result is the error text. None of the three levels
  // exists yet, so the call has to create them all.
  ASSERT_EQ(ensure_private_folder(folder), std::nullopt);
  for (const fs::path& made : {scratch.path() / "a", scratch.path() / "a" / "b", folder}) {
    struct stat st {};
    // lstat reports on the entry itself without following a link. The mask 0777 keeps the
    // permission bits, and 0700 leaves access to the owner alone.
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
  EXPECT_EQ(ensure_private_folder(folder), std::nullopt);  // already there

  // A link where the folder belongs is refused, and nothing is written through it.
  const fs::path elsewhere = scratch.path() / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path link = scratch.path() / "linked";
  fs::create_directory_symlink(elsewhere, link);
  const auto refused = ensure_private_folder(link);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->starts_with(kForeignSettingFolder)) << *refused;
  // Saving runs into the same refusal, now behind the general save message; the empty target
  // folder shows that no temporary file was left there either.
  const auto saved = save_material_path_setting(std::nullopt, link / kMaterialPathSettingName);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->starts_with("无法保存材质路径：")) << *saved;
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // A path that is not UTF-8 is not stored in a changed form.
  const auto bad = save_material_path_setting(fs::path("/m/\xff\xfe"), folder / "setting.json");
  // The bytes FF and FE cannot occur in UTF-8. The folder itself is usable, so the path alone
  // causes the refusal, and it comes before a file is created.
  EXPECT_EQ(bad, "无法保存材质路径：路径不是有效的 UTF-8 文本");
  EXPECT_FALSE(fs::exists(folder / "setting.json"));
}

}  // namespace
}  // namespace ov::exporter
