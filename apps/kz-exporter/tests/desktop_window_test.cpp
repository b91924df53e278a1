// The built kz-exporter opening its window on a virtual screen (Xvfb with Mesa): the window's
// title and size as the X server lists them. Skipped where Xvfb or xwininfo is not installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../../libs/ov-export/tests/exporter_test_support.hpp"
#include "virtual_screen.hpp"

namespace ov::exporter {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// Starts the program on a virtual screen, waits (up to 60 s) until its window is listed, prints the
// window tree and ends the program. Returns the printed tree.
std::string window_tree_once(const ScratchFolder& folder, const std::vector<std::string>& args) {
  const std::string script =
      "\"$0\" \"$@\" 2>\"$KZ_ERR\" & pid=$!; i=0; "
      "while [ $i -lt 300 ] && kill -0 $pid 2>/dev/null; do "
      "if xwininfo -root -tree 2>/dev/null | grep -q 'JCD'; then break; fi; "
      "sleep 0.2; i=$((i+1)); done; xwininfo -root -tree; kill $pid 2>/dev/null; wait $pid";
  const fs::path out = folder.path() / ".tree";
  testing::run_on_virtual_screen(folder, script, args, {}, out);
  return testing::read_all(out);
}

// A virtual screen that could not start, or whose program's window was not yet listed, is tried
// again.
std::string window_tree(const ScratchFolder& folder, const std::vector<std::string>& args) {
  std::string tree;
  for (int attempt = 0; attempt < 3; ++attempt) {
    tree = window_tree_once(folder, args);
    if (tree.find("Root window") != std::string::npos && tree.find("JCD") != std::string::npos)
      break;
  }
  return tree;
}

bool can_run() {
  return testing::virtual_screen_available() && ::access("/usr/bin/xwininfo", X_OK) == 0;
}

TEST(DesktopWindow, OpensWithItsTitleAndSize) {
  if (!can_run()) GTEST_SKIP() << "Xvfb or xwininfo missing";
  ScratchFolder folder;
  const std::string tree = window_tree(folder, {"--BATCH"});
  EXPECT_NE(tree.find("\"KZ · JCD 导出\""), std::string::npos) << tree;
  EXPECT_NE(tree.find(" 1440x900+"), std::string::npos) << tree;
  EXPECT_EQ(testing::read_all(folder.path() / ".stderr"), "");
}

TEST(DesktopWindow, CompactSizeFromAnyArgument) {
  if (!can_run()) GTEST_SKIP() << "Xvfb or xwininfo missing";
  ScratchFolder folder;
  const std::string tree = window_tree(folder, {"x", "--batch", "--ui-smoke-compact"});
  EXPECT_NE(tree.find(" 1040x680+"), std::string::npos) << tree;
}

}  // namespace
}  // namespace ov::exporter
