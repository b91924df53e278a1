// Runs a shell script on a virtual screen of 1600 x 1000 at depth 24, with the
// built program as $0 and `args` after it, the caller's environment less DISPLAY and
// LOCALAPPDATA (which becomes the scratch folder), KZ_ERR naming the program's standard error
// file in that folder, and `extra` entries. Standard output goes to `out` when given. Waits for
// the script to end.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../../../libs/ov-export/tests/exporter_test_support.hpp"

extern char** environ;

namespace ov::exporter::testing {

// The command prefix that runs what follows it on a virtual screen of `geometry`
// ("WIDTHxHEIGHTxDEPTH") of its own; the server picks its own free display number, so tests
// running side by side never race for one. It exits 97 when the screen could not start.
inline std::vector<std::string> virtual_screen_prefix(const std::string& geometry) {
  return {"/bin/sh", KZ_VIRTUAL_SCREEN, geometry};
}

// Whether the virtual screen's server is installed.
inline bool virtual_screen_available() { return ::access("/usr/bin/Xvfb", X_OK) == 0; }

inline void run_on_virtual_screen(const ScratchFolder& folder, const std::string& script,
                                  const std::vector<std::string>& args,
                                  const std::vector<std::string>& extra,
                                  const std::optional<std::filesystem::path>& out) {
  std::vector<std::string> all = virtual_screen_prefix("1600x1000x24");
  all.insert(all.end(), {"/bin/sh", "-c", script, KZ_EXPORTER_PATH});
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
  env_text.insert(env_text.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out) {
    posix_spawn_file_actions_addopen(&actions, 1, out->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace ov::exporter::testing
