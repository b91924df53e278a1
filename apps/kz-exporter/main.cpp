// kz-exporter: the desktop and command-line exporter.
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "kz-exporter/shell/program_start.hpp"
#include "kz-exporter/ui/shell/window_shell.hpp"

int main(int argc, char** argv) {
  // A closed pipe on standard output loses lines, never the run.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  std::optional<std::string> failure;
  try {
    failure = ov::exporter::run_main(arguments, ov::exporter::run_desktop_window);
  } catch (const std::exception& e) {
    // An exhausted allocation or a thread that could not start outside any document's stage
    // still ends the program with its message and exit code 1, never an abort.
    failure = e.what();
  }
  std::fflush(stdout);
  if (!failure) return 0;
  std::fputs(ov::exporter::error_line(*failure).c_str(), stderr);
  return 1;
}
