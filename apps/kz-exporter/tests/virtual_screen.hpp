// Runs a shell script under xvfb-run on a virtual screen of 1600 x 1000 at depth 24, with the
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

#include "exporter_test_support.hpp"

extern char** environ;

namespace ov::exporter::testing {

// A server number to start xvfb-run's search for a free display from. Tests run side by side
// (ctest -j): each starting from the same number races for it, and the loser's server fails
// to start. Starting from a number of the process's own keeps concurrent searches apart.
inline std::string virtual_screen_start_number() {
  return std::to_string(100 + ::getpid() % 30000);
}

inline void run_on_virtual_screen(const ScratchFolder& folder, const std::string& script,
                                  const std::vector<std::string>& args,
                                  const std::vector<std::string>& extra,
                                  const std::optional<std::filesystem::path>& out) {
  std::vector<std::string> all{"/usr/bin/xvfb-run",
                               "-a",
                               "-n",
                               virtual_screen_start_number(),
                               "-s",
                               "-screen 0 1600x1000x24",
                               "/bin/sh",
                               "-c",
                               script,
                               KZ_EXPORTER_PATH};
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
