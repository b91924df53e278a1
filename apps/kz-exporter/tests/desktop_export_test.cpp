// One export started from the built program's window on a virtual screen (Xvfb with Mesa): a
// hotkey file binds F9 to "export the ticked documents", xdotool presses it, and the run the
// window made is compared with the command line's run of the same model and formats. Skipped
// where Xvfb or xdotool is not installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "../../../libs/ov-export/tests/exporter_test_support.hpp"
#include "ov-export/job/helper_process.hpp"
#include "ov-export/job/json.hpp"
#include "sample-model/sample_model.hpp"
#include "virtual_screen.hpp"

namespace ov::exporter {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// Waits for the window, presses F9 in it, waits (up to 3 minutes) for a new report in the
// program's output folder, then ends the program.
constexpr const char* kDriver =
    "\"$0\" \"$@\" 2>\"$KZ_ERR\" & pid=$!; i=0; w=; "
    "while [ $i -lt 300 ] && [ -z \"$w\" ]; do "
    "w=$(xdotool search --name 'JCD' 2>/dev/null | head -n 1); sleep 0.2; i=$((i+1)); done; "
    "sleep 1; xdotool windowfocus --sync \"$w\"; xdotool key F9; i=0; "
    "while [ $i -lt 900 ] && [ $(ls \"$KZ_OUT\"/*/export-report.json 2>/dev/null | wc -l) -le "
    "\"$KZ_BEFORE\" ]; do sleep 0.2; i=$((i+1)); done; sleep 0.5; kill $pid; wait $pid; true";

std::set<fs::path> run_folders(const fs::path& output) {
  std::set<fs::path> folders;
  std::error_code error;
  for (fs::directory_iterator it(output, error), end; !error && it != end; it.increment(error)) {
    if (fs::exists(it->path() / "export-report.json")) folders.insert(it->path());
  }
  return folders;
}

// The file names of a run folder, and what its report says of each result.
std::vector<std::string> file_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> result_lines(const Json& report) {
  std::vector<std::string> lines;
  for (const auto& r : report.at("results")) {
    lines.push_back(r.at("format").get<std::string>() + " " + r.at("status").get<std::string>() +
                    " " + fs::path(r.at("outputs").at(0).get<std::string>()).filename().string());
  }
  return lines;
}

TEST(DesktopExport, TheWindowsRunMatchesTheCommandLine) {
  if (!testing::virtual_screen_available() || ::access("/usr/bin/xdotool", X_OK) != 0) {
    GTEST_SKIP() << "Xvfb or xdotool missing";
  }
  ScratchFolder folder;
  const fs::path model = folder.path() / "ring.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 3, .shank_triangles = 256}, model));
  // F9 (virtual key 0x78) exports the ticked documents.
  const fs::path data = folder.path() / "local" / "orvacad-data";
  fs::create_directories(data);
  std::string hky = "VidirUVOKey050";
  hky += std::string("\x01\x00\x00\x00", 4);
  hky += std::string("\x01\x78\x00\xec\x03", 5);
  testing::write_bytes(data / "hotkeys.hky", hky);

  const fs::path program(KZ_EXPORTER_PATH);
  const fs::path output = program.parent_path() / "output";
  const std::set<fs::path> before = run_folders(output);
  HelperCommand command;
  std::vector<std::string> prefix = testing::virtual_screen_prefix("1600x1000x24");
  command.program = prefix.front();
  command.arguments.assign(prefix.begin() + 1, prefix.end());
  command.arguments.insert(command.arguments.end(),
                           {"/bin/sh", "-c", kDriver, program.string(), model.string()});
  command.environment_additions = {{"LOCALAPPDATA", (folder.path() / "local").string()},
                                   {"KZ_ERR", (folder.path() / "stderr.txt").string()},
                                   {"KZ_OUT", output.string()},
                                   {"KZ_BEFORE", std::to_string(before.size())}};
  HelperTiming timing;
  timing.time_bound = std::chrono::minutes(4);
  std::vector<fs::path> made;
  // A run that made no export (the screen or the window did not come up on a loaded machine) is
  // tried again.
  for (int attempt = 0; attempt < 3 && made.empty(); ++attempt) {
    (void)run_helper_process(command, core::CancelFlag(), timing);
    for (const auto& f : run_folders(output)) {
      if (!before.contains(f)) made.push_back(f);
    }
  }
  ASSERT_EQ(made.size(), 1u) << testing::read_all(folder.path() / "stderr.txt");
  const fs::path window_run = made.front();

  command.program = program;
  command.arguments = {"--batch",   "--out",       (folder.path() / "cli").string(),
                       "--formats", "stl,bmp",     "--csg-strategy",
                       "grouped",   model.string()};
  command.environment_additions.clear();
  ASSERT_EQ(run_helper_process(command, core::CancelFlag()), std::nullopt);
  const fs::path cli_run = *run_folders(folder.path() / "cli").begin();

  EXPECT_EQ(file_names(window_run), file_names(cli_run));
  EXPECT_EQ(testing::read_all(window_run / "0001-ring.stl"),
            testing::read_all(cli_run / "0001-ring.stl"));
  Json window_report = Json::parse(testing::read_all(window_run / "export-report.json"));
  Json cli_report = Json::parse(testing::read_all(cli_run / "export-report.json"));
  EXPECT_EQ(result_lines(window_report), result_lines(cli_report));
  // The settings differ only where the window freezes its own state: the document's view
  // state, the preview's camera, the window's defaults and the CPU budget at the start.
  Json& ws = window_report.at("settings");
  Json& cs = cli_report.at("settings");
  ASSERT_EQ(ws.at("file_images").size(), 1u);
  EXPECT_EQ(ws.at("file_images")[0].at("path"), model.string());
  for (const char* key : {"document_views", "document_color", "document_view_count",
                          "document_show_schedule", "document_canvas_size", "measurements"})
    EXPECT_TRUE(ws.at("file_images")[0].contains(key)) << key;
  for (const char* key : {"file_images", "bmp_preview", "output", "csg_workers", "pdf_wire"}) {
    ws.erase(key);
    cs.erase(key);
  }
  EXPECT_EQ(ws, cs);
  fs::remove_all(window_run);
}

}  // namespace
}  // namespace ov::exporter
