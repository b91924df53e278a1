// The built kz-exporter on a virtual screen (Xvfb with Mesa), read back as pixels: the drop
// home's title is drawn in real CJK glyphs, not in fallback boxes. Skipped where Xvfb or xwd
// is not installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../../../../libs/ov-export/tests/exporter_test_support.hpp"
#include "screen_dump.hpp"
#include "sample-model/sample_model.hpp"
#include "virtual_screen.hpp"

namespace ov::exporter {
namespace {

namespace fs = std::filesystem;
using testing::read_xwd;
using testing::ScratchFolder;
using testing::Screen;

// Starts the program on a virtual screen, waits until its window is listed and has drawn, runs
// `actions` (shell commands, xdotool for the pointer), dumps the screen and ends the program.
// No dump is written when the window never showed (the program could not reach the virtual
// screen, which happens on a loaded machine), so the caller tries again instead of reading an
// empty screen.
std::string screen_dump_once(const ScratchFolder& folder, const std::string& actions = "",
                             const std::vector<std::string>& args = {}) {
  const std::string script =
      "\"$0\" \"$@\" 2>\"$KZ_ERR\" & pid=$!; i=0; shown=0; "
      "while [ $i -lt 300 ] && kill -0 $pid 2>/dev/null; do "
      "if xwininfo -root -tree 2>/dev/null | grep -q 'JCD'; then shown=1; break; fi; "
      "sleep 0.2; i=$((i+1)); done; "
      "if [ $shown = 0 ]; then kill $pid 2>/dev/null; wait $pid; exit 1; fi; sleep 2; " +
      actions + " xwd -root -silent > \"$KZ_DUMP\"; kill $pid 2>/dev/null; wait $pid";
  const fs::path dump = folder.path() / ".screen.xwd";
  std::error_code ignored;
  fs::remove(dump, ignored);  // a dump left by an earlier attempt must not be read as this one's
  testing::run_on_virtual_screen(folder, script, args, {"KZ_DUMP=" + dump.string()}, std::nullopt);
  return testing::read_all(dump);
}

bool can_run() {
  return testing::virtual_screen_available() && ::access("/usr/bin/xwininfo", X_OK) == 0 &&
         ::access("/usr/bin/xwd", X_OK) == 0;
}

// The screen dumped after `actions`, tried up to three times; none when no dump could be read.
std::optional<Screen> screen_after(const ScratchFolder& folder, const std::string& actions = "",
                                   const std::vector<std::string>& args = {}) {
  std::optional<Screen> screen;
  for (int attempt = 0; attempt < 3 && !screen; ++attempt) {
    screen = read_xwd(screen_dump_once(folder, actions, args));
  }
  return screen;
}

// Light pixels (text) in the rectangle from (x0, y0) to (x1, y1), both included.
std::size_t light_pixels(const Screen& screen, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                         std::uint32_t y1) {
  std::size_t lit = 0;
  for (std::uint32_t y = y0; y <= y1; ++y) {
    for (std::uint32_t x = x0; x <= x1; ++x) {
      const auto& p = screen.at(x, y);
      if (p[0] > 120 && p[1] > 120 && p[2] > 120) ++lit;
    }
  }
  return lit;
}

TEST(WindowScreenshot, DropHomeTitleIsDrawnInRealGlyphs) {
  if (!can_run()) GTEST_SKIP() << "Xvfb, xwininfo or xwd missing";
  ScratchFolder folder;
  const std::optional<Screen> screen = screen_after(folder);
  ASSERT_TRUE(screen) << "stderr: " << testing::read_all(folder.path() / ".stderr");
  // The window (1440 x 900 at the screen's corner) has its central panel above the 56-point
  // status bar; the drop home is centred in it and its title 14 points above the centre.
  const std::uint32_t cx = 720, cy = (900 - 56) / 2 - 14;
  std::uint32_t left = cx, right = cx, top = cy, bottom = cy;
  std::size_t lit = 0;
  for (std::uint32_t y = cy - 20; y <= cy + 20; ++y) {
    for (std::uint32_t x = cx - 150; x <= cx + 150; ++x) {
      const auto& p = screen->at(x, y);
      if (p[0] < 200 || p[1] < 200 || p[2] < 200) continue;  // the title is white
      ++lit;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  ASSERT_GT(lit, 100u) << "no title drawn; stderr: "
                       << testing::read_all(folder.path() / ".stderr");
  // Six characters of a 22-point line (the font's whole height, ascent to descent, is the
  // size): 80 to 160 points wide.
  EXPECT_GT(right - left, 80u);
  EXPECT_LT(right - left, 160u);
  // Each sixth of the title is its own character: boxes would light nearly the same count.
  std::array<std::size_t, 6> counts{};
  const double cell = static_cast<double>(right - left + 1) / 6;
  for (std::uint32_t y = top; y <= bottom; ++y) {
    for (std::uint32_t x = left; x <= right; ++x) {
      const auto& p = screen->at(x, y);
      if (p[0] < 200 || p[1] < 200 || p[2] < 200) continue;
      counts[std::min<std::size_t>(static_cast<std::size_t>((x - left) / cell), 5)]++;
    }
  }
  const auto [fewest, most] = std::minmax_element(counts.begin(), counts.end());
  EXPECT_GT(static_cast<double>(*most), 1.3 * static_cast<double>(*fewest));
  // The drop home's box around it in the panel fill.
  EXPECT_EQ(screen->at(cx - 150, cy + 40), (std::array<std::uint8_t, 3>{21, 25, 31}));
  EXPECT_EQ(testing::read_all(folder.path() / ".stderr"), "");
}

TEST(WindowScreenshot, ExportSettingsPanelWithEveryFormatOn) {
  if (!can_run() || ::access("/usr/bin/xdotool", X_OK) != 0) {
    GTEST_SKIP() << "Xvfb, xwininfo, xwd or xdotool missing";
  }
  ScratchFolder folder;
  // 设置 in the bar (88-point buttons from x = 18), then the four formats not on at first
  // (3DM, GoZ, PDF, JPG); the pointer then leaves the panel so that the last frame is drawn.
  const std::string actions =
      "xdotool mousemove 154 872 click 1; sleep 0.5; "
      "for p in '381 346' '179 387' '281 387' '381 387'; do "
      "xdotool mousemove $p click 1; sleep 0.4; done; "
      "xdotool mousemove 900 100; sleep 1.5;";
  const std::optional<Screen> screen = screen_after(folder, actions);
  ASSERT_TRUE(screen) << "stderr: " << testing::read_all(folder.path() / ".stderr");
  // The panel, 330 points wide from x = 110, in the window fill above the bar.
  EXPECT_EQ(screen->at(112, 230), (std::array<std::uint8_t, 3>{27, 32, 40}));
  EXPECT_EQ(screen->at(438, 230), (std::array<std::uint8_t, 3>{27, 32, 40}));
  EXPECT_NE(screen->at(445, 230), (std::array<std::uint8_t, 3>{27, 32, 40}));
  // Every format toggle on: the left end of each of the six buttons in the accent.
  for (const std::uint32_t y : {346u, 387u}) {
    for (const std::uint32_t x : {140u, 241u, 342u}) {
      const auto& p = screen->at(x, y);
      EXPECT_GT(p[1], p[0] + 40) << x << "," << y;
    }
  }
  // The heading 导出设置 and the card titles 格式 and 图像质量 in real glyphs: each
  // character of the heading lights its own pattern, boxes would light nearly the same count.
  std::array<std::size_t, 4> heading{};
  for (std::uint32_t k = 0; k < 4; ++k) {
    heading[k] = light_pixels(*screen, 120 + 14 * k, 234, 133 + 14 * k, 251);
  }
  const auto [fewest, most] = std::minmax_element(heading.begin(), heading.end());
  EXPECT_GT(*fewest, 10u);
  EXPECT_GT(static_cast<double>(*most), 1.15 * static_cast<double>(*fewest));
  EXPECT_GT(light_pixels(*screen, 130, 292, 160, 312), 20u);  // 格式
  EXPECT_GT(light_pixels(*screen, 130, 445, 185, 465), 30u);  // 图像质量
}

// Pixels of exactly this colour in the window's central panel (above the 56-point bar).
std::size_t pixels_of(const Screen& screen, const std::array<std::uint8_t, 3>& rgb) {
  std::size_t count = 0;
  for (std::uint32_t y = 0; y < 900 - 56; ++y) {
    for (std::uint32_t x = 0; x < 1440; ++x) count += screen.at(x, y) == rgb ? 1 : 0;
  }
  return count;
}

TEST(WindowScreenshot, TwoMeasuringClicksDrawAMeasurementInItsColour) {
  if (!can_run() || ::access("/usr/bin/xdotool", X_OK) != 0) {
    GTEST_SKIP() << "Xvfb, xwininfo, xwd or xdotool missing";
  }
  ScratchFolder folder;
  const fs::path model = folder.path() / "ring.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 2, .shank_triangles = 96}, model));
  // The preview has drawn the ring in its one slot: the screen before. Then 测量, the third
  // adjustment tool in the bar (88-point buttons 4 apart from x = 298), which asks for the
  // preview's snap data; two clicks in the slot, far right of the tools' panel; the pointer
  // then rests outside the window's slot.
  const std::string actions =
      "w=$(xdotool search --name 'JCD' 2>/dev/null | head -n 1); "
      "xdotool windowfocus --sync \"$w\"; sleep 4; "
      "xwd -root -silent > \"$KZ_DUMP.before\"; "
      "xdotool mousemove 526 872 click 1; sleep 6; "
      "xdotool mousemove 950 150 click 1; sleep 0.5; "
      "xdotool mousemove 1250 150 click 1; sleep 0.5; "
      "xdotool mousemove 1500 950; sleep 1.5;";
  const std::optional<Screen> after = screen_after(folder, actions, {model.string()});
  ASSERT_TRUE(after) << "stderr: " << testing::read_all(folder.path() / ".stderr");
  const std::optional<Screen> before =
      read_xwd(testing::read_all(folder.path() / ".screen.xwd.before"));
  ASSERT_TRUE(before);
  const std::array<std::uint8_t, 3> line{255, 170, 20};
  EXPECT_EQ(pixels_of(*before, line), 0u);
  // The line 2 points wide and the two end dots of radius 3.
  EXPECT_GT(pixels_of(*after, line), 100u)
      << "stderr: " << testing::read_all(folder.path() / ".stderr");
}

}  // namespace
}  // namespace ov::exporter
