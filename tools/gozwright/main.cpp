// gozwright: writes verified GoZ files from binary STL ranges and parts manifests.

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "gozwright/program.hpp"

int main(int argc, char** argv) {
  // A closed pipe must not kill the program before its exit code is set.
  std::signal(SIGPIPE, SIG_IGN);
  // Every container of a run stays open until the run ends; allow as many as the system lets us.
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  const std::vector<std::string_view> args(argv, argv + argc);
  std::string out;
  std::string err;
  const int code = ov::gozwright::GozwrightMain(args, out, err);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  // A failed write to standard error never changes the outcome.
  std::fwrite(err.data(), 1, err.size(), stderr);
  return code;
}
