/*
 * Runs a program in a session of its own with its standard streams on /dev/null, blocks until it
 * ends and reports the exit code or the fatal signal.
 */
#include "ov-platform/session_launch.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace ov::platform {

std::expected<ChildExit, std::error_code> run_in_own_session(
    const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> texts;
  texts.reserve(arguments.size() + 1);
  texts.push_back(program.string());
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer into `texts`, so it must be complete before this loop: a later insertion
  // could move the strings and leave argv dangling.
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int error = posix_spawn_file_actions_init(&actions); error != 0) {
    return std::unexpected(std::error_code(error, std::generic_category()));
  }
  if (int error = posix_spawnattr_init(&attributes); error != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(std::error_code(error, std::generic_category()));
  }
  // The first failure is kept here and skips the remaining setup, while both destroy calls below
  // still run.
  int error = 0;
  for (int fd = 0; fd <= 2 && error == 0; ++fd) {
    error = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                             fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (error == 0) error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  if (error == 0) {
    // posix_spawn returns its error instead of setting errno, and does not search PATH for the
    // program.
    error = posix_spawn(&pid, texts.front().c_str(), &actions, &attributes, argv.data(), environ);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::unexpected(std::error_code(error, std::generic_category()));

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  // A child killed by signal 9 gives {true, 9}; one that exits with 3 gives {false, 3}.
  if (WIFSIGNALED(status)) return ChildExit{true, WTERMSIG(status)};
  return ChildExit{false, WEXITSTATUS(status)};
}

}  // namespace ov::platform
