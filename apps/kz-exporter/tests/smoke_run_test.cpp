// The built kz-exporter's own smoke run on a virtual screen (Xvfb with Mesa): the program drives
// its window over the sample ring, writes its screenshot and state files and closes itself. The
// screenshot is read back with libpng and checked where the state file says the panels are.
// Skipped where Xvfb is not installed.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../../../libs/ov-export/tests/exporter_test_support.hpp"
#include "ov-export/job/helper_process.hpp"
#include "ov-export/job/json.hpp"
#include "kz-exporter/ui/panels/layout.hpp"
#include "sample-model/sample_model.hpp"
#include "virtual_screen.hpp"

namespace ov::exporter {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using Rgb = std::array<std::uint8_t, 3>;

// An RGB picture read from a PNG file; none unless it is 8-bit truecolour without alpha.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
  Rgb at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

std::optional<Picture> read_rgb_png(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
  const bool rgb = image.format == PNG_FORMAT_RGB;
  image.format = PNG_FORMAT_RGB;
  Picture picture{image.width, image.height, {}};
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) == 0 || !rgb) {
    png_image_free(&image);
    return std::nullopt;
  }
  return picture;
}

bool can_run() { return testing::virtual_screen_available(); }

// Runs the program on a virtual screen with `args` and `env`, up to `bound`; returns the exit code
// (none when it could not be started or was ended). A run that left no marker (the screen or
// the window did not come up on a loaded machine) is tried again.
std::optional<int> run_program(const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& env,
                               const fs::path& marker, std::chrono::seconds bound) {
  HelperCommand command;
  std::vector<std::string> prefix = testing::virtual_screen_prefix("1600x1000x24");
  command.program = prefix.front();
  command.arguments.assign(prefix.begin() + 1, prefix.end());
  command.arguments.push_back(KZ_EXPORTER_PATH);
  command.arguments.insert(command.arguments.end(), args.begin(), args.end());
  command.environment_additions = env;
  HelperTiming timing;
  timing.time_bound = bound;
  std::optional<int> code;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto failure = run_helper_process(command, core::CancelFlag(), timing);
    code = failure ? std::optional<int>(1) : std::optional<int>(0);
    if (fs::exists(marker)) break;
  }
  return code;
}

TEST(SmokeRun, SampleRingOnFourViewports) {
  if (!can_run()) GTEST_SKIP() << "Xvfb missing";
  ScratchFolder folder;
  const fs::path model = folder.path() / "ring.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 3, .shank_triangles = 256}, model));
  const fs::path out = folder.path() / "smoke";
  const auto started = std::chrono::steady_clock::now();
  const auto code = run_program({"--ui-smoke", "--ui-smoke-output", out.string(),
                                 "--ui-smoke-view-count", "4", model.string()},
                                {{"LOCALAPPDATA", (folder.path() / "local").string()}},
                                out / "ui-preview-state.json", std::chrono::seconds(180));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(stderr, "smoke run: %.2f s\n", seconds);
  EXPECT_EQ(code, 0);

  EXPECT_EQ(testing::read_all(out / "ui-smoke-ok.txt"),
            "KZ UI initialized; panels and preview rendered");
  EXPECT_FALSE(fs::exists(out / "ui-smoke-error.txt"));
  const std::string text = testing::read_all(out / "ui-preview-state.json");
  ASSERT_FALSE(text.empty());
  // Compact, keys in byte order.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_TRUE(text.starts_with(R"({"active_annotations":)")) << text.substr(0, 80);
  EXPECT_NE(text.rfind(R"(,"zoom":)"), std::string::npos);
  const Json state = Json::parse(text);
  EXPECT_EQ(state.at("validation_kind"), "application-smoke-actions");
  EXPECT_EQ(state.at("document_view_count"), 4);
  EXPECT_EQ(state.at("document_view_ready"), Json::parse("[true,true,true,true]"));
  EXPECT_EQ(state.at("shortcuts"),
            Json::parse(R"({"alternate":"Ctrl+H","color":"S","fit":"G","front":"F",)"
                        R"("shadow":"D","wire":"W"})"));
  EXPECT_EQ(state.at("bottom_buttons").size(), 12u);
  const Json& cells = state.at("document_cells");
  ASSERT_EQ(cells.size(), 5u);
  // Without the adjustment panel its rectangles are absent.
  EXPECT_EQ(state.at("adjustment_tools").at("panel"), nullptr);
  EXPECT_EQ(state.at("adjustment_colors").at("rects"), nullptr);
  EXPECT_EQ(state.at("adjustment_tools").at("rects").size(), 5u);

  const auto picture = read_rgb_png(out / "ui-preview.png");
  ASSERT_TRUE(picture) << "ui-preview.png is no RGB PNG";
  EXPECT_EQ(picture->width, 1440u);
  EXPECT_EQ(picture->height, 900u);
  // The bar's fill over the bottom 56 points: just below its top and below its buttons.
  for (std::uint32_t x : {5u, 780u, 1000u, 1435u}) {
    for (std::uint32_t y : {845u, 897u}) {
      EXPECT_EQ(picture->at(x, y), layout::kBarFill) << x << "," << y;
    }
  }
  // Each slot's 1-point border lies inside its edges, where the state puts the slots: the
  // outline drawn with the toolkit's edge smoothing, half over the pixel a few points inside.
  const auto border = [&](std::uint32_t x, std::uint32_t y, std::uint32_t ix, std::uint32_t iy) {
    const Rgb pixel = picture->at(x, y);
    const Rgb inner = picture->at(ix, iy);
    for (std::size_t k = 0; k < 3; ++k) {
      const int mixed = (int{layout::kOutline[k]} + int{inner[k]}) / 2;
      if (std::abs(int{pixel[k]} - mixed) > 3) return false;
    }
    return true;
  };
  for (std::size_t slot = 1; slot < 5; ++slot) {
    const auto& c = cells[slot];
    const auto left = static_cast<std::uint32_t>(c[0].get<double>());
    const auto top = static_cast<std::uint32_t>(c[1].get<double>());
    const auto right = static_cast<std::uint32_t>(c[2].get<double>()) - 1;
    const auto bottom = static_cast<std::uint32_t>(c[3].get<double>()) - 1;
    const std::uint32_t y = (top + bottom) / 2 + 37;
    const std::uint32_t x = (left + right) / 2 + 41;
    EXPECT_TRUE(border(left, y, left + 4, y)) << "slot " << slot;
    EXPECT_TRUE(border(right, y, right - 4, y)) << "slot " << slot;
    EXPECT_TRUE(border(x, top, x, top + 4)) << "slot " << slot;
    EXPECT_TRUE(border(x, bottom, x, bottom - 4)) << "slot " << slot;
    // The pixel inside is the slot's background, not the outline.
    EXPECT_NE(picture->at(left + 4, y), layout::kOutline) << "slot " << slot;
  }
}

TEST(SmokeRun, QuickExportEndsBeforeItsCaptureAndCloses) {
  if (!can_run()) GTEST_SKIP() << "Xvfb missing";
  ScratchFolder folder;
  const fs::path model = folder.path() / "ring.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 3, .shank_triangles = 256}, model));
  const fs::path out = folder.path() / "smoke";
  // BMP, PDF and JPG of the front view at 900 x 600: done long before the 15 s an export
  // without a native mesh waits for its capture.
  const auto code = run_program({"--ui-smoke-export", "--ui-smoke-annotations", "--ui-smoke-output",
                                 out.string(), model.string()},
                                {{"LOCALAPPDATA", (folder.path() / "local").string()}},
                                out / "ui-export-result.json", std::chrono::seconds(240));
  EXPECT_EQ(code, 0);
  const Json result = Json::parse(testing::read_all(out / "ui-export-result.json"));
  EXPECT_EQ(result.at("captured"), false);
  EXPECT_FALSE(fs::exists(out / "ui-preview-state.json"));
  ASSERT_EQ(result.at("results").size(), 3u);
  for (const auto& r : result.at("results")) EXPECT_EQ(r.at("status"), "成功") << r.dump();
  EXPECT_EQ(result.at("file_export_states").at(0).at("state"),
            Json::parse(R"({"completed":3,"errors":[],"expected":3,"stopped":false})"));
  ASSERT_TRUE(result.at("export").is_string());
  // The test annotation the smoke export adds went into the run's settings.
  const Json report = Json::parse(testing::read_all(result.at("export").get<std::string>()));
  EXPECT_EQ(report.at("settings").at("file_images").at(0).at("text_annotations").at(0).at("text"),
            "测试标注");
}

// The renderer the state names: the GPU on a software adapter only when allowed, and the CPU
// whenever the smoke run asks for it.
TEST(SmokeRun, RendererInTheState) {
  if (!can_run()) GTEST_SKIP() << "Xvfb missing";
  ScratchFolder folder;
  const fs::path model = folder.path() / "ring.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 1, .shank_triangles = 96}, model));
  struct Case {
    std::string name;
    bool allow_software;
    bool cpu_switch;
  };
  const Case cases[] = {{"gpu", true, false}, {"refused", false, false}, {"cpu", true, true}};
  for (const Case& c : cases) {
    const fs::path out = folder.path() / c.name;
    std::vector<std::string> args{"--ui-smoke", "--ui-smoke-output", out.string(), model.string()};
    if (c.cpu_switch) args.insert(args.begin() + 1, "--ui-smoke-cpu");
    std::vector<std::pair<std::string, std::string>> env{
        {"LOCALAPPDATA", (folder.path() / "local").string()},
        {"KZ_GPU_ALLOW_SOFTWARE", c.allow_software ? "1" : "0"}};
    // With no headless device in the process, the GL driver behind the window is the only one
    // and is unloaded at exit, leaving a few hundred bytes of its own allocations to a leak
    // check of a sanitizer build; the other cases keep the leak check.
    if (c.cpu_switch) env.emplace_back("LSAN_OPTIONS", "detect_leaks=0");
    EXPECT_EQ(run_program(args, env, out / "ui-preview-state.json", std::chrono::seconds(120)), 0);
    const Json state = Json::parse(testing::read_all(out / "ui-preview-state.json"));
    const Json& renderer = state.at("preview_renderer");
    ASSERT_TRUE(renderer.is_array()) << c.name;
    if (c.name == "gpu") {
      EXPECT_EQ(renderer[0], "GPU") << renderer.dump();
      EXPECT_NE(renderer[1].get<std::string>().find("llvmpipe"), std::string::npos)
          << renderer.dump();
      EXPECT_TRUE(state.at("gpu_state").is_object());
    } else if (c.name == "refused") {
      EXPECT_EQ(renderer, Json::parse(R"(["CPU","当前图形适配器为软件设备"])"));
    } else {
      EXPECT_EQ(renderer.at(0), "CPU") << renderer.dump();
      EXPECT_EQ(state.at("gpu_state"), nullptr);
    }
  }
}

// The placed stone table of the smoke run draws its lines in its text colour #BE1E46 when the
// colour switch is on, and in none of that colour without it.
TEST(SmokeRun, PlacedStoneTableLinesInItsColour) {
  if (!can_run()) GTEST_SKIP() << "Xvfb missing";
  ScratchFolder folder;
  const fs::path model = folder.path() / "ring.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 3, .shank_triangles = 256}, model));
  const auto crimson_pixels = [&](const std::string& name, bool colour) {
    const fs::path out = folder.path() / name;
    std::vector<std::string> args{"--ui-smoke", "--ui-smoke-output", out.string(),
                                  "--ui-smoke-placed-stone", model.string()};
    if (colour) args.insert(args.begin() + 1, "--ui-smoke-stone-color");
    EXPECT_EQ(run_program(args, {{"LOCALAPPDATA", (folder.path() / "local").string()}},
                          out / "ui-preview-state.json", std::chrono::seconds(120)),
              0);
    const Json state = Json::parse(testing::read_all(out / "ui-preview-state.json"));
    const Json& placed = state.at("active_annotations");
    EXPECT_EQ(placed.size(), 1u);
    if (!placed.empty()) {
      EXPECT_EQ(placed[0].at("table").at("title"), "Centered Stone Title");
    }
    const auto picture = read_rgb_png(out / "ui-preview.png");
    std::size_t count = 0;
    if (!picture) return count;
    for (std::uint32_t y = 0; y < picture->height; ++y) {
      for (std::uint32_t x = 0; x < picture->width; ++x) {
        count += picture->at(x, y) == Rgb{190, 30, 70} ? 1 : 0;
      }
    }
    return count;
  };
  // Lines around four rows and four columns: well over a thousand pixels.
  EXPECT_GT(crimson_pixels("coloured", true), 1000u);
  EXPECT_EQ(crimson_pixels("plain", false), 0u);
}

// The adjustment panel opened by the smoke switch on its colour tab: 300 points wide above the
// bar, its four colour rows, the background swatch and each row's five quick colours.
TEST(SmokeRun, AdjustmentPanelInTheState) {
  if (!can_run()) GTEST_SKIP() << "Xvfb missing";
  ScratchFolder folder;
  const fs::path model = folder.path() / "ring.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 1, .shank_triangles = 96}, model));
  const fs::path out = folder.path() / "smoke";
  EXPECT_EQ(run_program({"--ui-smoke", "--ui-smoke-output", out.string(),
                         "--ui-smoke-adjustment-tools", "0", model.string()},
                        {{"LOCALAPPDATA", (folder.path() / "local").string()}},
                        out / "ui-preview-state.json", std::chrono::seconds(120)),
            0);
  const Json state = Json::parse(testing::read_all(out / "ui-preview-state.json"));
  const Json& panel = state.at("adjustment_tools").at("panel");
  ASSERT_TRUE(panel.is_array()) << state.at("adjustment_tools").dump();
  EXPECT_EQ(panel[2].get<double>() - panel[0].get<double>(), 300.0);
  EXPECT_LE(panel[3].get<double>(), 900.0 - 56.0);
  const Json& colours = state.at("adjustment_colors");
  EXPECT_EQ(colours.at("rects").size(), 4u);
  EXPECT_TRUE(colours.at("background_swatch").is_array());
  for (const auto& row : state.at("quick_colors").at("rects")) EXPECT_EQ(row.size(), 5u);
}

// The scripted steps reach the state: a scope rectangle selected over the first slot (and its
// statistics), the save attempt, English stone names, two view switches and the zoom.
TEST(SmokeRun, ScriptedStepsReachTheState) {
  if (!can_run()) GTEST_SKIP() << "Xvfb missing";
  ScratchFolder folder;
  const fs::path model = folder.path() / "ring.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 3, .shank_triangles = 256}, model));
  const fs::path out = folder.path() / "smoke";
  EXPECT_EQ(run_program({"--ui-smoke", "--ui-smoke-output", out.string(), "--ui-smoke-scope-rect",
                         "0.2,0.25,0.6,0.5", "--ui-smoke-scope-save", "--ui-smoke-stone-english",
                         "--ui-smoke-zoom", "2", "--ui-smoke-views", "1,3", "--ui-smoke-view-count",
                         "2", model.string()},
                        {{"LOCALAPPDATA", (folder.path() / "local").string()}},
                        out / "ui-preview-state.json", std::chrono::seconds(180)),
            0);
  const Json state = Json::parse(testing::read_all(out / "ui-preview-state.json"));
  const double w = state.at("preview_size")[0].get<double>();
  const double h = state.at("preview_size")[1].get<double>();
  const Json& scope = state.at("stone_scope");
  ASSERT_TRUE(scope.is_object()) << state.at("notice").dump();
  const Json& rect = scope.at("rect");
  EXPECT_NEAR(rect[0].get<double>(), 0.2 * w, 0.01);
  EXPECT_NEAR(rect[1].get<double>(), 0.25 * h, 0.01);
  EXPECT_NEAR(rect[2].get<double>(), 0.8 * w, 0.01);
  EXPECT_NEAR(rect[3].get<double>(), 0.75 * h, 0.01);
  EXPECT_TRUE(state.at("scope_object_count").is_number());
  EXPECT_TRUE(state.at("scope_save_committed").is_boolean());
  EXPECT_EQ(state.at("displayed_stone_table").at("headers")[0], "Shape");
  ASSERT_EQ(state.at("view_switch_results").size(), 2u);
  EXPECT_EQ(state.at("document_views")[0], "right");
  EXPECT_EQ(state.at("zoom"), 2.0);
}

TEST(SmokeRun, StateOnlyRunEndsOnSigterm) {
  if (!can_run()) GTEST_SKIP() << "Xvfb missing";
  ScratchFolder folder;
  const fs::path out = folder.path() / "smoke";
  // Waits for the state file, then asks the program to stop; its exit code is the script's.
  const std::string script =
      "\"$0\" \"$@\" 2>\"$KZ_ERR\" & pid=$!; i=0; "
      "while [ $i -lt 600 ] && [ ! -f \"$KZ_OUT/ui-preview-state.json\" ]; do "
      "sleep 0.1; i=$((i+1)); done; sleep 0.3; kill -TERM $pid; wait $pid";
  const fs::path status = folder.path() / ".status";
  for (int attempt = 0; attempt < 3 && !fs::exists(out / "ui-preview-state.json"); ++attempt) {
    testing::run_on_virtual_screen(
        folder, script + "; echo $? >\"$KZ_STATUS\"",
        {"--ui-smoke", "--ui-smoke-state-only", "--ui-smoke-output", out.string()},
        {"KZ_OUT=" + out.string(), "KZ_STATUS=" + status.string()}, std::nullopt);
  }
  EXPECT_EQ(testing::read_all(status), "0\n");
  EXPECT_FALSE(fs::exists(out / "ui-preview.png"));
  const Json state = Json::parse(testing::read_all(out / "ui-preview-state.json"));
  EXPECT_EQ(state.at("drop_home_visible"), true);
  EXPECT_EQ(state.at("document_cells"), nullptr);
  EXPECT_EQ(testing::read_all(out / "ui-smoke-ok.txt"),
            "KZ UI initialized; panels and preview rendered");
}

}  // namespace
}  // namespace ov::exporter
