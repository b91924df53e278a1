// meshwright: writes mesh parts into a 3DM file and proves the file holds them exactly.

#include <signal.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <vector>

#include "meshwright/program.hpp"

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    return ov::meshwright::run_meshwright(args);
  } catch (const std::exception& e) {
    const std::string line = std::string("Mesh 3DM bridge failed: ") + e.what() + "\n";
    [[maybe_unused]] const auto n = ::write(2, line.data(), line.size());
    return 1;
  }
}
