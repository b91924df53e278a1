// brepwright: writes one planar solid into a 3DM file and proves the file holds it.

#include <signal.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <vector>

#include "brepwright/program.hpp"

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    return ov::brepwright::run_brepwright(args);
  } catch (const std::exception& e) {
    const std::string line = std::string("Brep export failed: ") + e.what() + "\n";
    [[maybe_unused]] const auto n = ::write(2, line.data(), line.size());
    return 1;
  }
}
