/*
 * Checks the logic behind the floating panels: file list, view slots, export button, progress
 * texts and output folder row. The panel functions act on an ExporterApp built by a World, and the
 * tests read the effects from the application and from what the World records, such as preview
 * requests, released textures and export jobs. Several tests go through a chain of states on one
 * application, so their steps depend on the ones before. Opening a folder takes the opener and the
 * report function as arguments, so the test can supply exit codes and collect messages.
 */
#include "kz-exporter/ui/panels/floating_panels.hpp"

#include <gtest/gtest.h>

#include "ui/app_world.hpp"

namespace ov::exporter {
namespace {

namespace fp = layout;

// An application with `count` models loaded (a.jcd, b.jcd, ...), the one at `current` selected.
struct Loaded {
  // Declared before app, so it is destroyed after it.
  World world;
  std::unique_ptr<ExporterApp> app;
  std::vector<fs::path> paths;
  Loaded(std::size_t count, std::optional<std::size_t> current) {
    std::vector<std::string> args;
    for (std::size_t i = 0; i < count; ++i) {
      paths.push_back(world.model(std::string(1, static_cast<char>('a' + i)) + ".jcd"));
      args.push_back(paths.back().string());
    }
    app = world.make(args);
    if (current) app->select_file(*current);
    (void)world.requests();
  }
  // Reading the requests also empties them, so this counts those made since the last call or, the
  // first time, since construction.
  std::size_t selections() { return world.requests().size(); }
};

TEST(FilesPanel, RemovingRowsKeepsTheRightFileCurrent) {
  {
    Loaded only(1, 0);
    only.app->preview_error = "old";
    // The first value is the row to remove and the second the row to select. Both refer to the
    // list as it was before the removal.
    fp::apply_file_row_requests(*only.app, {0, std::nullopt});
    EXPECT_TRUE(only.app->files.empty());
    EXPECT_EQ(only.app->selected_file, std::nullopt);
    EXPECT_EQ(only.app->preview_error, std::nullopt);
    EXPECT_EQ(only.selections(), 0u);
  }
  {
    Loaded five(5, 2);
    const std::uint64_t generation = five.app->preview_generation->load();
    fp::apply_file_row_requests(*five.app, {2, std::nullopt});
    // The index stays 2 but now means d.jcd, which moved up into the place of c.jcd. The higher
    // generation marks that the document changed although the index did not.
    EXPECT_EQ(five.app->selected_file, 2u);
    EXPECT_EQ(five.app->files[2].path.filename(), "d.jcd");
    EXPECT_GT(five.app->preview_generation->load(), generation);
  }
  {
    Loaded five(5, 4);
    fp::apply_file_row_requests(*five.app, {4, std::nullopt});
    // No row follows the removed last one, so the selection steps back.
    EXPECT_EQ(five.app->selected_file, 3u);
  }
  {
    // An earlier row: the same document stays current, with no new preview.
    Loaded five(5, 3);
    fp::apply_file_row_requests(*five.app, {1, std::nullopt});
    EXPECT_EQ(five.app->selected_file, 2u);
    EXPECT_EQ(five.app->files[2].path.filename(), "d.jcd");
    EXPECT_EQ(five.selections(), 0u);
  }
  {
    // A selection of the same frame follows the removal: dropped, lowered or kept.
    Loaded five(5, 0);
    // The row to select is the one being removed, so the selection is dropped and the current file
    // stays.
    fp::apply_file_row_requests(*five.app, {3, 3});
    EXPECT_EQ(five.app->selected_file, 0u);
    // The list is now a, b, c, e. Removing row 1 lowers the requested 3 to 2, which is e.jcd.
    fp::apply_file_row_requests(*five.app, {1, 3});
    EXPECT_EQ(five.app->files[*five.app->selected_file].path.filename(), "e.jcd");
    fp::apply_file_row_requests(*five.app, {std::nullopt, 0});
    EXPECT_EQ(five.app->selected_file, 0u);
  }
}

TEST(FilesPanel, ScrollRequestIsTakenOnce) {
  Loaded loaded(1, 0);
  loaded.app->scroll_to_file = 10;
  // Rows are 44 points high, so row 10 starts at 440. The index is not held to the single file in
  // the list.
  EXPECT_EQ(fp::take_file_list_scroll(*loaded.app), 440.0f);
  EXPECT_EQ(loaded.app->scroll_to_file, std::nullopt);
  EXPECT_EQ(fp::take_file_list_scroll(*loaded.app), std::nullopt);
}

TEST(ViewPanel, FewerSlotsReleaseTheirImages) {
  Loaded loaded(1, 0);
  ExporterApp& app = *loaded.app;
  app.viewport_count = 4;
  app.viewport_textures = {11, 12, 13, 14};
  app.set_viewport_count(2);
  EXPECT_EQ(*loaded.world.released, (std::vector<TextureId>{13, 14}));
  EXPECT_EQ(app.viewport_textures[1], 12u);
  EXPECT_EQ(loaded.selections(), 1u);

  loaded.world.released->clear();
  app.viewport_count = 1;
  app.viewport_textures = {11, 12, 13, 14};
  app.set_viewport_count(4);
  // Release starts at the smaller of the old and new counts, here 1, so old images in slots about
  // to be shown again are given back too.
  EXPECT_EQ(*loaded.world.released, (std::vector<TextureId>{12, 13, 14}));
  app.set_viewport_count(4);
  // The one request belongs to the change from 1 to 4; setting 4 again asks for nothing.
  EXPECT_EQ(loaded.selections(), 1u);
}

TEST(FileList, SelectAllAndRowLooks) {
  Loaded loaded(3, 0);
  auto& files = loaded.app->files;
  EXPECT_TRUE(fp::all_files_included(files));
  // Clears the marks when all files are included and otherwise sets them all, so a partly marked
  // list becomes full first.
  fp::toggle_all_files(files);
  EXPECT_EQ(fp::included_count(files), 0u);
  files[1].export_checked = true;
  EXPECT_FALSE(fp::all_files_included(files));
  fp::toggle_all_files(files);
  EXPECT_EQ(fp::included_count(files), 3u);
  std::vector<FileEntry> none;
  EXPECT_FALSE(fp::all_files_included(none));

  const std::array<std::uint8_t, 3> light{235, 239, 245}, dark{32, 39, 49};
  EXPECT_EQ(fp::file_row_text_colour({255, 255, 255}), dark);
  EXPECT_EQ(fp::file_row_text_colour({0, 0, 0}), light);
  // The channel weights add up to 1000, so grey 128 gives 128 * 1000, which still takes the light
  // text.
  EXPECT_EQ(fp::file_row_text_colour({128, 128, 128}), light);  // L = 128000

  EXPECT_EQ(fp::file_row_name("/m/戒指.jcd"), "戒指.jcd");
  EXPECT_EQ(fp::file_row_name("/"), "");
  // The box reaches 56 points to the left of 1000 and includes that edge; 943.9 is just outside.
  EXPECT_TRUE(fp::in_badge_box(944, 88, 1000, 100));
  EXPECT_FALSE(fp::in_badge_box(943.9f, 100, 1000, 100));
}

TEST(FileList, ExportBadges) {
  struct Case {
    FileExportState state;
    std::string text;
    std::string_view mark;
  };
  // A state holds the failure messages, the total, the number done and a flag for a run that
  // stopped early. Failures decide the badge even at 3/3, and 0/0 reads as pending, not as
  // complete.
  const Case cases[] = {
      {{{}, 0, 0, false}, "待完成 · 0/0", "…"},
      {{{"STL 失败", "PDF 失败"}, 3, 3, false}, "导出失败 · 3/3\nSTL 失败\nPDF 失败", "!"},
      {{{}, 2, 2, false}, "导出完成 · 2/2", "✓"},
      {{{}, 3, 1, true}, "未完成 · 1/3", "\u2212"},
  };
  for (const Case& c : cases) {
    const auto badge = fp::export_badge(c.state);
    EXPECT_EQ(badge.text, c.text);
    EXPECT_EQ(badge.mark, c.mark);
  }
}

TEST(ExportButton, EnabledOnlyWithIncludedFilesFormatsAndValidSettings) {
  Loaded loaded(5, 0);
  ExporterApp& app = *loaded.app;
  EXPECT_TRUE(fp::export_button_enabled(app));
  app.settings.formats.fill(false);
  EXPECT_FALSE(fp::export_button_enabled(app));
  app.settings.formats[0] = true;
  // Anti-aliasing levels run from 1 to 3, so 4 alone makes otherwise usable settings invalid.
  app.settings.anti_alias = 4;
  EXPECT_FALSE(fp::export_button_enabled(app));
  app.settings.anti_alias = 2;
  for (auto& entry : app.files) entry.export_checked = false;
  EXPECT_FALSE(fp::export_button_enabled(app));
  EXPECT_EQ(fp::export_button_label(fp::included_count(app.files)), "导出(0)");

  app.files[4].export_checked = app.files[1].export_checked = app.files[2].export_checked = true;
  fp::click_export(app);
  ASSERT_EQ(loaded.world.jobs->size(), 1u);
  // The job takes the files in list order, whatever order they were marked in, and leaves out the
  // unmarked ones.
  EXPECT_EQ((*loaded.world.jobs)[0].paths,
            (std::vector<fs::path>{app.files[1].path, app.files[2].path, app.files[4].path}));

  fp::click_cancel_export(app);
  fp::click_cancel_export(app);
  // Cancelling through the application reaches the token of the job already handed over, and a
  // second click changes nothing.
  EXPECT_TRUE((*loaded.world.jobs)[0].cancel.is_cancelled());
  EXPECT_EQ(app.status_text, "正在取消…");
}

TEST(ExportProgress, TextsAndBars) {
  Loaded loaded(1, 0);
  ExporterApp& app = *loaded.app;
  const auto start = app.now();
  EXPECT_EQ(fp::elapsed_text(start, start + 59s), "00:59");
  EXPECT_EQ(fp::elapsed_text(start, start + 60s), "01:00");
  // Minutes run on past 59 instead of turning into hours: 6000 / 60 = 100.
  EXPECT_EQ(fp::elapsed_text(start, start + 6000s), "100:00");
  EXPECT_EQ(fp::elapsed_text(std::nullopt, start), "00:00");
  // A start later than the current time counts as zero, not as a negative duration.
  EXPECT_EQ(fp::elapsed_text(start + 5s, start), "00:00");

  EXPECT_EQ(fp::export_stage_text(app), "准备");
  EXPECT_EQ(fp::export_stage_bar(app).text, "准备中");
  app.export_activity = ActivitySnapshot{"减体计算", "", 1, 3};
  EXPECT_EQ(fp::export_stage_bar(app).text, "33.3% · 1/3 节点");
  app.export_activity = ActivitySnapshot{"STL 写入", "", 5, 3};
  const auto over = fp::export_stage_bar(app);
  // The bar is capped at full while the text keeps the real 5/3.
  EXPECT_EQ(over.fraction, 1.0f);
  EXPECT_EQ(over.text, "5/3");
  // A total of 0 gives a plain text, since there is nothing to divide by.
  app.export_activity = ActivitySnapshot{"STL 写入", "", 0, 0};
  EXPECT_EQ(fp::export_stage_bar(app).text, "计算中");

  app.export_activity.reset();
  app.export_cancel.cancel();
  EXPECT_EQ(fp::export_stage_text(app), "正在取消…");
  EXPECT_EQ(fp::export_stage_bar(app).text, "取消中");
  EXPECT_EQ(fp::export_stage_bar(app).fraction, 0.0f);

  app.export_total_tasks = 12;
  // The run bar goes by the number of results, so empty ones are enough here.
  app.export_results.resize(5);
  EXPECT_EQ(fp::export_run_bar(app).text, "5/12");
  EXPECT_FLOAT_EQ(fp::export_run_bar(app).fraction, 5.0f / 12.0f);
  EXPECT_EQ(fp::export_header_columns(100, 30).status, 20.0f);
}

TEST(OutputFolderRow, OpensTheShownFolderOnce) {
  World world;
  auto app = world.make();
  const fs::path missing = world.scratch.path() / "out" / "deeper";
  app->settings.output = missing;
  std::vector<fs::path> opened;
  std::vector<std::string> reports;
  int exit_code = 0;
  // Calls done at once, before returning, and reads exit_code by reference, so the value set later
  // applies to the next call.
  const fp::FolderOpener opener = [&](const fs::path& folder, std::function<void(int)> done) {
    opened.push_back(folder);
    done(exit_code);
  };
  const auto report = [&](std::string message) { reports.push_back(std::move(message)); };
  fp::open_output_folder(*app, opener, report);
  // Opening created both missing levels, out and deeper.
  EXPECT_TRUE(fs::is_directory(missing));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], fs::canonical(missing));
  EXPECT_TRUE(reports.empty());

  // The run folder is shown and opened while there is one; a new output folder forgets it.
  const fs::path run = world.scratch.path() / "run";
  app->export_run_folder = run;
  exit_code = 3;
  fp::open_output_folder(*app, opener, report);
  EXPECT_EQ(opened.back(), fs::canonical(run));
  // The message names the folder as shown, while the opener received its canonical path. A nonzero
  // exit code is what triggers the report.
  EXPECT_EQ(reports, (std::vector<std::string>{"无法打开输出目录（系统错误 3）：" + run.string()}));
  // An empty pick keeps the run folder in view.
  fp::apply_picked_output_folder(*app, std::nullopt);
  EXPECT_EQ(fp::shown_output_folder(*app), run);
  // This also matters for the last part: while a run folder is set, it would be shown instead of
  // settings.output.
  fp::apply_picked_output_folder(*app, missing);
  EXPECT_EQ(fp::shown_output_folder(*app), missing);
  EXPECT_EQ(app->export_run_folder, std::nullopt);

  // A file in the folder's place is never handed to the opener.
  app->settings.output = world.scratch.write("plain", "x");
  fp::open_output_folder(*app, opener, report);
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_TRUE(app->notice && app->notice->starts_with("无法创建输出目录："));
}

// An argument must equal the switch exactly: an added value, other letter case or a longer word
// does not count.
TEST(SmokeSwitches, WholeArgumentsOnly) {
  EXPECT_TRUE(has_smoke_placed_stone_option({"kz", "--ui-smoke-placed-stone"}));
  EXPECT_FALSE(
      has_smoke_placed_stone_option({"--ui-smoke-placed-stone=1", "--UI-SMOKE-PLACED-STONE"}));
  EXPECT_FALSE(has_smoke_placed_stone_option({"--ui-smoke-placed-stones"}));
  EXPECT_TRUE(has_smoke_stone_color_option({"--ui-smoke-stone-color"}));
  EXPECT_FALSE(has_smoke_stone_color_option({"--ui-smoke-placed-stone"}));
}

}  // namespace
}  // namespace ov::exporter
