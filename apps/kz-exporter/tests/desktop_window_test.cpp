// The built kz-exporter opening its window on a virtual screen (Xvfb with Mesa): the window's
// title and size as the X server lists them. Skipped where Xvfb or xwininfo is not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exporter_test_support.hpp"

extern char** environ;

namespace ov::exporter {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// Starts the program under xvfb-run, waits (up to 60 s) until its window is listed, prints the
// window tree and ends the program. Returns the printed tree.
std::string window_tree_once(const ScratchFolder& folder, const std::vector<std::string>& args) {
  const std::string script =
      "\"$0\" \"$@\" 2>\"$KZ_ERR\" & pid=$!; i=0; "
      "while [ $i -lt 300 ] && kill -0 $pid 2>/dev/null; do "
      "if xwininfo -root -tree 2>/dev/null | grep -q 'JCD'; then break; fi; "
      "sleep 0.2; i=$((i+1)); done; xwininfo -root -tree; kill $pid 2>/dev/null; wait $pid";
  std::vector<std::string> all{"/usr/bin/xvfb-run", "-a", "-s",   "-screen 0 1600x1000x24",
                               "/bin/sh",           "-c", script, KZ_EXPORTER_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.starts_with("DISPLAY=") || entry.starts_with("LOCALAPPDATA=")) continue;
    env_text.push_back(entry);
  }
  env_text.push_back("LOCALAPPDATA=" + folder.path().string());
  env_text.push_back("KZ_ERR=" + (folder.path() / ".stderr").string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  const fs::path out = folder.path() / ".tree";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  return testing::read_all(out);
}

// A virtual screen that could not start (another one took its number at the same moment) is
// tried again.
std::string window_tree(const ScratchFolder& folder, const std::vector<std::string>& args) {
  std::string tree;
  for (int attempt = 0; attempt < 3; ++attempt) {
    tree = window_tree_once(folder, args);
    if (tree.find("Root window") != std::string::npos) break;
  }
  return tree;
}

bool can_run() {
  return ::access("/usr/bin/xvfb-run", X_OK) == 0 && ::access("/usr/bin/xwininfo", X_OK) == 0;
}

TEST(DesktopWindow, OpensWithItsTitleAndSize) {
  if (!can_run()) GTEST_SKIP() << "xvfb-run or xwininfo missing";
  ScratchFolder folder;
  const std::string tree = window_tree(folder, {"--BATCH"});
  EXPECT_NE(tree.find("\"KZ · JCD 导出\""), std::string::npos) << tree;
  EXPECT_NE(tree.find(" 1440x900+"), std::string::npos) << tree;
  EXPECT_EQ(testing::read_all(folder.path() / ".stderr"), "");
}

TEST(DesktopWindow, CompactSizeFromAnyArgument) {
  if (!can_run()) GTEST_SKIP() << "xvfb-run or xwininfo missing";
  ScratchFolder folder;
  const std::string tree = window_tree(folder, {"x", "--batch", "--ui-smoke-compact"});
  EXPECT_NE(tree.find(" 1040x680+"), std::string::npos) << tree;
}

}  // namespace
}  // namespace ov::exporter
