// The built kz-exporter on a virtual screen, driven with xdotool as a jeweller uses it: pointer
// input over the floating panels stays out of the viewports beneath them. Read back through the
// smoke mode's live state file. Skipped where Xvfb, xdotool or xwd is not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exporter_test_support.hpp"
#include "kz-exporter/json.hpp"
#include "live_window.hpp"
#include "sample-model/sample_model.hpp"

namespace ov::exporter {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// The window is 1440 x 900 at the screen's corner; the bar's buttons are 88 points wide from
// x = 18 at y = 856..888 (文件, 设置, 视图, then the tools 石单, 颜色, 测量, 文字).
constexpr int kBarY = 872;
constexpr int kFilesButton = 62, kSettingsButton = 154, kViewButton = 246, kMeasureButton = 526;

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

}  // namespace
}  // namespace ov::exporter
