// The built kz-exporter on a virtual screen, driven with xdotool as a jeweller uses it: pointer
// input over the floating panels stays out of the viewports beneath them, a quick click on a bar
// button shows its panel at once, the prompts can be read, clearing a stone scope keeps the
// user's draft of the stone sheet, a preview refused for want of memory comes by itself once
// memory is free, and nothing is cut off or hidden under another panel. Read back through the smoke mode's live state file and
// screen dumps. Skipped where Xvfb, xdotool or xwd is not installed.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../../../../libs/ov-export/tests/exporter_test_support.hpp"
#include "ov-export/job/json.hpp"
#include "kz-exporter/ui/preview/preview_worker.hpp"
#include "live_window.hpp"
#include "screen_dump.hpp"
#include "sample-model/sample_model.hpp"

namespace ov::exporter {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// The window is 1440 x 900 at the screen's corner; the bar's buttons are 88 points wide from
// x = 18 at y = 856..888 (文件, 设置, 视图, then the tools 石单, 颜色, 测量, 文字).
constexpr int kBarY = 872;
constexpr int kFilesButton = 62, kSettingsButton = 154, kViewButton = 246;
constexpr int kSheetButton = 342, kColourButton = 434, kMeasureButton = 526, kTextButton = 618;

Json state(const ScratchFolder& folder, const std::string& name) {
  const std::string text = testing::read_all(folder.path() / "out" / (name + ".json"));
  return text.empty() ? Json(nullptr) : Json::parse(text);
}

std::string click(int x, int y) {
  return "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1; ";
}

// One pointer input, over an open floating panel or over the bare viewports.
struct PointerCase {
  std::string name;
  int panel_button;    // the bar button that opens the panel first; 0 for none
  std::string input;   // xdotool commands
  bool cameras_move;   // whether some slot's camera may change
  int measurements;    // measurements added by the input
};

// Four viewports with measuring on. The controls without a panel show that the wheel zooms and
// two clicks measure; over each panel neither reaches the slot beneath it.
TEST(LiveWindow, PointerOverFloatingPanelsStaysOutOfTheViewports) {
  if (!testing::live_window_available()) GTEST_SKIP() << "Xvfb, xdotool or xwd missing";
  ScratchFolder folder;
  const fs::path model = folder.path() / "ring.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 2, .shank_triangles = 96}, model));
  const std::string wheel = "click 5 click 5 click 5; ";
  const std::vector<PointerCase> cases = {
      {"bare-wheel", 0, "xdotool mousemove 300 300 " + wheel, true, 0},
      {"files-wheel", kFilesButton, "xdotool mousemove 150 500 " + wheel, false, 0},
      {"settings-wheel", kSettingsButton, "xdotool mousemove 300 500 " + wheel, false, 0},
      {"view-wheel", kViewButton, "xdotool mousemove 300 700 " + wheel, false, 0},
      {"bare-clicks", 0, click(950, 150) + "sleep 0.4; " + click(1250, 150), false, 1},
      // Twice on the STL toggle of the format card: the format comes back as it was.
      {"settings-clicks", kSettingsButton, click(172, 346) + "sleep 0.4; " + click(172, 346), false,
       0},
      {"files-clicks", kFilesButton, click(150, 600) + "sleep 0.4; " + click(200, 650), false, 0},
  };
  // 测量 first, then the time its snap data takes.
  std::string actions = click(kMeasureButton, kBarY) + "sleep 6; ";
  for (const PointerCase& c : cases) {
    if (c.panel_button != 0) actions += click(c.panel_button, kBarY) + "sleep 0.6; ";
    actions += "snap " + c.name + "-before; " + c.input + "sleep 0.6; snap " + c.name + "-after; ";
    if (c.panel_button != 0) actions += click(c.panel_button, kBarY) + "sleep 0.4; ";
  }
  ASSERT_TRUE(testing::drive_window(folder,
                           {"--ui-smoke", "--ui-smoke-state-only", "--ui-smoke-output",
                            (folder.path() / "out").string(), "--ui-smoke-view-count", "4",
                            model.string()},
                           testing::views_ready(4), actions))
      << testing::read_all(folder.path() / ".stderr");

  for (const PointerCase& c : cases) {
    const Json before = state(folder, c.name + "-before");
    const Json after = state(folder, c.name + "-after");
    ASSERT_TRUE(before.is_object() && after.is_object()) << c.name;
    if (c.panel_button != 0) {
      // The panel's rectangle is on record while it is shown.
      EXPECT_EQ(after.at("floating_menu_rects").size(), 1u) << c.name;
    }
    EXPECT_EQ(after.at("slot_cameras") != before.at("slot_cameras"), c.cameras_move)
        << c.name << ": " << before.at("slot_cameras").dump() << " -> "
        << after.at("slot_cameras").dump();
    EXPECT_EQ(after.at("measurement_count").get<int>() - before.at("measurement_count").get<int>(),
              c.measurements)
        << c.name;
  }
}

// Pixels that differ between two dumps in the window's area above the bar.
std::size_t changed_above_bar(const testing::Screen& a, const testing::Screen& b) {
  std::size_t changed = 0;
  for (std::uint32_t y = 0; y < 900 - 56; ++y) {
    for (std::uint32_t x = 0; x < 1440; ++x) changed += a.at(x, y) != b.at(x, y) ? 1 : 0;
  }
  return changed;
}

// A bar button and how its panel is closed again afterwards.
struct BarCase {
  std::string name;
  int button;
  std::string close;  // xdotool commands
};

// Press and release back to back, in one poll of the window's events, after a second without
// input and without moving the pointer: the panel the button opens is on the screen half a second
// later, every time. Without the frame that follows a click the window would wait for the next
// event with the panel still undrawn.
TEST(LiveWindow, QuickClickOnABarButtonShowsItsPanelAtOnce) {
  if (!testing::live_window_available()) GTEST_SKIP() << "Xvfb, xdotool or xwd missing";
  ScratchFolder folder;
  const fs::path model = folder.path() / "ring.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 2, .shank_triangles = 96}, model));
  const std::vector<BarCase> cases = {
      {"sheet", kSheetButton, click(751, 487)},  // the stone sheet's 取消
      {"colour", kColourButton, click(kColourButton, kBarY)},
      {"measure", kMeasureButton, click(kMeasureButton, kBarY)},
      {"text", kTextButton, click(1083, 745)},  // the text modal's 取消
  };
  constexpr int kRounds = 3;
  std::string actions;
  for (int round = 0; round < kRounds; ++round) {
    for (const BarCase& c : cases) {
      const std::string name = c.name + std::to_string(round);
      actions += "xdotool mousemove " + std::to_string(c.button) + " " + std::to_string(kBarY) +
                 "; sleep 1; dump " + name + "-before; xdotool mousedown 1 mouseup 1; sleep 0.5; "
                 "dump " + name + "-after; " + c.close +
                 "sleep 0.3; xdotool mousemove 900 300; sleep 0.2; xdotool mousemove 905 305; "
                 "sleep 0.5; ";
    }
  }
  // The plain window, without the smoke mode's timed frames; ready once its preview has had
  // time to render.
  const std::string ready = "xwininfo -root -tree 2>/dev/null | grep -q 'JCD' && sleep 4";
  ASSERT_TRUE(testing::drive_window(folder, {model.string()}, ready, actions))
      << testing::read_all(folder.path() / ".stderr");
  for (int round = 0; round < kRounds; ++round) {
    for (const BarCase& c : cases) {
      const std::string name = c.name + std::to_string(round);
      const fs::path out = folder.path() / "out";
      const auto before = testing::read_xwd(testing::read_all(out / (name + "-before.xwd")));
      const auto after = testing::read_xwd(testing::read_all(out / (name + "-after.xwd")));
      ASSERT_TRUE(before && after) << name;
      EXPECT_GT(changed_above_bar(*before, *after), 2000u) << name;
    }
  }
}

// What one prompt case looks for in the window's dump: pixels whose channels all lie between
// those of `lo` and `hi` in the rectangle from (x0, y0) to (x1, y1), both excluded.
struct PixelCount {
  std::array<std::uint8_t, 3> lo, hi;
  std::uint32_t x0, y0, x1, y1;
  std::size_t at_least;
  std::size_t at_most = SIZE_MAX;
};

std::size_t count_between(const testing::Screen& screen, const PixelCount& want) {
  std::size_t count = 0;
  for (std::uint32_t y = want.y0; y < want.y1; ++y) {
    for (std::uint32_t x = want.x0; x < want.x1; ++x) {
      const auto& p = screen.at(x, y);
      bool inside = true;
      for (std::size_t k = 0; k < 3; ++k) inside = inside && want.lo[k] <= p[k] && p[k] <= want.hi[k];
      count += inside ? 1 : 0;
    }
  }
  return count;
}

struct PromptCase {
  std::string name;
  std::string actions;  // xdotool commands that bring the prompt up
  std::vector<PixelCount> wanted;
};

// The stone-scope prompt, armed from the stone sheet's 去重 menu (框选范围…), sits on the
// overlays' dark band with its light text, in the room right of the stone sheet's window that
// opens beneath the top centre; the empty text box of 文字编辑 shows its placeholder in the
// muted text colour.
TEST(LiveWindow, PromptsCanBeRead) {
  if (!testing::live_window_available()) GTEST_SKIP() << "Xvfb, xdotool or xwd missing";
  ScratchFolder folder;
  const fs::path model = folder.path() / "ring.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 2, .shank_triangles = 96}, model));
  // The band: the panel fill at 240/255 over the preview's (245, 245, 245); its text the light
  // text colour, antialiased; the placeholder the muted text colour over the field's fill.
  const std::array<std::uint8_t, 3> band_lo{28, 32, 37}, band_hi{40, 44, 49};
  const std::array<std::uint8_t, 3> text_lo{100, 100, 100}, text_hi{240, 244, 250};
  const std::array<std::uint8_t, 3> muted_lo{70, 80, 95}, muted_hi{175, 185, 200};
  const std::vector<PromptCase> cases = {
      {"scope-prompt",
       click(kSheetButton, kBarY) + "sleep 1; " + click(541, 487) + "sleep 0.6; " +
           click(526, 573),
       // Right of the sheet's window (x 100..919): the band and its text; none over its title
       // (whose dark glyphs match a few pixels).
       {{band_lo, band_hi, 920, 56, 1440, 100, 6000},
        {text_lo, text_hi, 1000, 64, 1360, 88, 150},
        {band_lo, band_hi, 100, 80, 919, 104, 0, 60}}},
      {"text-placeholder", click(kTextButton, kBarY),
       {{muted_lo, muted_hi, 185, 356, 520, 392, 150}}},
  };
  // The sheet's menu offers the scope only once the statistics are in: the smoke run's live
  // state says when the preview has arrived.
  for (const PromptCase& c : cases) {
    ASSERT_TRUE(testing::drive_window(folder,
                                      {"--ui-smoke", "--ui-smoke-state-only", "--ui-smoke-output",
                                       (folder.path() / "out").string(), model.string()},
                                      testing::views_ready(1), c.actions + "sleep 0.8; dump shown"))
        << c.name << ": " << testing::read_all(folder.path() / ".stderr");
    const auto screen = testing::read_xwd(testing::read_all(folder.path() / "out" / "shown.xwd"));
    ASSERT_TRUE(screen) << c.name;
    for (const PixelCount& want : c.wanted) {
      const std::size_t found = count_between(*screen, want);
      EXPECT_GE(found, want.at_least) << c.name << " at " << want.x0 << "," << want.y0;
      EXPECT_LE(found, want.at_most) << c.name << " at " << want.x0 << "," << want.y0;
    }
  }
}

// A box dragged over the right-hand part of the one viewport, clear of the stone sheet's
// window, with frames between its steps; then the time its statistics take.
std::string drag_scope_box() {
  return "xdotool mousemove 1000 250; sleep 0.3; xdotool mousedown 1; sleep 0.3; "
         "xdotool mousemove 1200 400; sleep 0.2; xdotool mousemove 1420 800; sleep 0.3; "
         "xdotool mouseup 1; sleep 3; ";
}

struct ClearCase {
  std::string name;
  std::string edit;  // xdotool commands run on the scoped sheet before clearing
  bool draft;
  std::string message;
};

// A scope drawn from the stone sheet's 去重 menu, then cleared with 清除范围: the whole model's
// statistics come back into an untouched sheet, and leave a sheet the user edited as it is.
TEST(LiveWindow, ClearingAScopeKeepsTheDraft) {
  if (!testing::live_window_available()) GTEST_SKIP() << "Xvfb, xdotool or xwd missing";
  ScratchFolder folder;
  const fs::path model = folder.path() / "ring.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 2, .shank_triangles = 96}, model));
  const std::string menu = click(541, 487) + "sleep 0.6; ";  // the 去重 combo of the sheet
  const std::vector<ClearCase> cases = {
      {"untouched", "", false, "已恢复全场统计"},
      // The first row's shape cell, typed into.
      {"draft", click(280, 229) + "sleep 0.3; xdotool type --delay 50 X; sleep 0.3; " +
                    click(600, 560) + "sleep 0.3; ",
       true, "范围已清除，当前草稿已保留；取消后重开可载入新统计"},
  };
  std::string actions = click(kSheetButton, kBarY) + "sleep 1; ";
  for (const ClearCase& c : cases) {
    actions += menu + click(526, 573) + "sleep 0.6; " + drag_scope_box() + "snap " + c.name +
               "-scoped; " + c.edit + menu + click(520, 602) + "sleep 3; snap " + c.name + "; ";
  }
  ASSERT_TRUE(testing::drive_window(folder,
                                    {"--ui-smoke", "--ui-smoke-state-only", "--ui-smoke-output",
                                     (folder.path() / "out").string(), model.string()},
                                    testing::views_ready(1), actions))
      << testing::read_all(folder.path() / ".stderr");
  for (const ClearCase& c : cases) {
    const Json scoped = state(folder, c.name + "-scoped");
    const Json cleared = state(folder, c.name);
    ASSERT_TRUE(scoped.is_object() && cleared.is_object()) << c.name;
    EXPECT_TRUE(scoped.at("stone_scope").is_object()) << c.name;
    EXPECT_EQ(cleared.at("stone_scope"), nullptr) << c.name;
    EXPECT_EQ(cleared.at("stone_sheet_draft"), c.draft) << c.name;
    EXPECT_EQ(cleared.at("adjustment_message"), c.message) << c.name;
  }
}

// The smoke run's machine memory from a file: 16 GiB of which 1 GiB is available leaves the
// shared budget nothing, so the sample's read is refused; 8 GiB available leaves plenty. The
// window shows what the user can do (no internal "I/O: " prefix) and, once the file says more
// is free, asks again by itself within its once-a-second look at the budget: the views and the
// stone statistics arrive.
TEST(LiveWindow, RefusedPreviewArrivesOnceMemoryIsFree) {
  if (!testing::live_window_available()) GTEST_SKIP() << "Xvfb, xdotool or xwd missing";
  ScratchFolder folder;
  const fs::path model = folder.path() / "ring.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 2, .shank_triangles = 96}, model));
  const fs::path memory = folder.path() / "memory.txt";
  for (const int views : {1, 4}) {
    testing::write_bytes(memory, "16384 1024\n");
    const std::string ready =
        "grep -q '\"render_error\":\"' \"$KZ_OUT/ui-preview-state.json\" 2>/dev/null";
    const std::string actions =
        "sleep 2; snap refused; echo '16384 8192' > \"" + memory.string() + "\"; i=0; "
        "while [ $i -lt 50 ] && ! " + testing::views_ready(views) + "; do sleep 0.1; "
        "i=$((i+1)); done; sleep 0.3; snap arrived; ";
    ASSERT_TRUE(testing::drive_window(
        folder,
        {"--ui-smoke", "--ui-smoke-state-only", "--ui-smoke-output",
         (folder.path() / "out").string(), "--ui-smoke-view-count", std::to_string(views),
         "--ui-smoke-memory-file", memory.string(), model.string()},
        ready, actions))
        << views << ": " << testing::read_all(folder.path() / ".stderr");
    const Json refused = state(folder, "refused");
    const Json arrived = state(folder, "arrived");
    ASSERT_TRUE(refused.is_object() && arrived.is_object()) << views;
    // Two seconds later the refusal still stands: the budget has not grown.
    EXPECT_EQ(refused.at("render_error"), std::string(kPreviewMemoryRefused)) << views;
    EXPECT_EQ(refused.at("document_view_ready")[0], false) << views;
    EXPECT_EQ(arrived.at("render_error"), nullptr) << views;
    for (int i = 0; i < views; ++i) EXPECT_EQ(arrived.at("document_view_ready")[i], true) << views;
    EXPECT_TRUE(arrived.at("document_schedule").is_object()) << views;
  }
}

// The mean x of the text pixels (light or disabled grey; not the accent, the fills or the
// outlines) in the rectangle from (x0, y0) to (x1, y1); none when there are none.
std::optional<double> light_centre_x(const testing::Screen& screen, std::uint32_t x0,
                                     std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
  double sum = 0;
  std::size_t count = 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      const auto& p = screen.at(x, y);
      if (p[0] > 90 && p[1] > 90 && p[2] > 90) sum += x, ++count;
    }
  }
  if (count == 0) return std::nullopt;
  return sum / static_cast<double>(count);
}

// A button whose label must sit centred in its whole cell, which ends at its card's (or its
// panel's) content edge instead of running under the clip there.
struct LabelCase {
  std::string dump;
  std::string label;
  std::uint32_t x0, x1, y;  // the cell's columns (its whole box) and the label's middle row
};

// A colour that must show at a point.
struct FillCase {
  std::string dump;
  std::string what;
  std::uint32_t x, y;
  std::array<std::uint8_t, 3> rgb;
};

// The export settings panel (330 points wide from x = 110: cards from 120 to 430, their content
// 12 inside), the file list (260 from x = 18, content to 268), the hovered 导出 button, the
// 文字编辑 modal (x 168..1271, y 83..828) and the export progress window over four viewports.
TEST(LiveWindow, NothingIsCutOffOrHidden) {
  if (!testing::live_window_available()) GTEST_SKIP() << "Xvfb, xdotool or xwd missing";
  ScratchFolder folder;
  const fs::path model = folder.path() / "ring.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 2, .shank_triangles = 96}, model));
  const std::string away = "xdotool mousemove 900 100; sleep 0.5; ";
  const std::string actions =
      click(kSettingsButton, kBarY) + "sleep 0.6; " + away + "dump settings; " +
      click(kSettingsButton, kBarY) + "sleep 0.3; " + click(kFilesButton, kBarY) + "sleep 0.6; " +
      away + "dump files; " + click(kFilesButton, kBarY) + "sleep 0.3; " +
      "xdotool mousemove 1378 872; sleep 0.6; dump export-hovered; " + click(kTextButton, kBarY) +
      "sleep 0.8; dump text-modal; ";
  const std::vector<std::string> args = {"--ui-smoke", "--ui-smoke-state-only", "--ui-smoke-output",
                                         (folder.path() / "out").string(), "--ui-smoke-view-count",
                                         "4", model.string()};
  ASSERT_TRUE(testing::drive_window(folder, args, testing::views_ready(4), actions))
      << testing::read_all(folder.path() / ".stderr");
  const auto dump = [&](const std::string& name) {
    return testing::read_xwd(testing::read_all(folder.path() / "out" / (name + ".xwd")));
  };

  // The third column of the three-column grids: 327..418 in every card; 全选 198..268.
  const std::vector<LabelCase> labels = {
      {"settings", "3DM", 327, 418, 346}, {"settings", "JPG", 327, 418, 387},
      {"settings", "精细", 327, 418, 555}, {"settings", "3×", 327, 418, 622},
      {"files", "全选", 198, 268, 248},
  };
  for (const LabelCase& c : labels) {
    const auto screen = dump(c.dump);
    ASSERT_TRUE(screen) << c.dump;
    const auto centre = light_centre_x(*screen, c.x0, c.y - 9, c.x1 + 8, c.y + 9);
    ASSERT_TRUE(centre) << c.label;
    EXPECT_NEAR(*centre, (c.x0 + c.x1) / 2.0, 4.0) << c.label << " in " << c.dump;
  }

  const std::vector<FillCase> fills = {
      // The main action keeps its accent while hovered (lighter), unlike a disabled button.
      {"export-hovered", "导出 hovered", 1345, 872, {104, 220, 199}},
      // The modal's header and footer bands reach its right edge.
      {"text-modal", "header band", 1250, 100, {25, 36, 49}},
      {"text-modal", "footer band", 1250, 780, {23, 33, 44}},
  };
  for (const FillCase& c : fills) {
    const auto screen = dump(c.dump);
    ASSERT_TRUE(screen) << c.dump;
    EXPECT_EQ(screen->at(c.x, c.y), c.rgb) << c.what;
  }

  // The progress window over the slots lies below the top slots' view pickers (6 + 28 deep).
  // Every format, so that the run lasts; its window is on record once shown.
  std::vector<std::string> every_format = args;
  every_format.insert(every_format.begin() + 1, "--ui-smoke-all");
  ASSERT_TRUE(testing::drive_window(
      folder, every_format, testing::views_ready(4),
      click(1378, kBarY) + "xdotool mousemove 900 500; i=0; while [ $i -lt 100 ] && ! grep -q "
      "'\"progress_rect\":\\[' \"$KZ_OUT/ui-preview-state.json\"; do sleep 0.05; "
      "i=$((i+1)); done; snap exporting; "))
      << testing::read_all(folder.path() / ".stderr");
  const Json exporting = state(folder, "exporting");
  ASSERT_TRUE(exporting.is_object());
  ASSERT_TRUE(exporting.at("progress_rect").is_array()) << exporting.at("progress_rect").dump();
  EXPECT_GE(exporting.at("progress_rect")[1].get<double>(), 34.0);
}

}  // namespace
}  // namespace ov::exporter
