// skinwright: gives a 3DM model its surface appearance and proves the written file holds it.

#include <signal.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <vector>

#include "skinwright/program.hpp"

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    return ov::skinwright::run_skinwright(args);
  } catch (const std::exception& e) {
    const std::string line = std::string("3DM appearance: ") + e.what() + "\n";
    [[maybe_unused]] const auto n = ::write(2, line.data(), line.size());
    return 1;
  }
}
