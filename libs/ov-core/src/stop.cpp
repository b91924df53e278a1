#include "ov-core/stop.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace ov::core {

void stop(std::string_view what) noexcept {
  // One write call, so lines from concurrent stops do not interleave; the program is about to
  // abort, so a failed or short write changes nothing.
  std::string line;
  try {
    line.reserve(k_stop_prefix.size() + what.size() + 1);
    line.append(k_stop_prefix).append(what).push_back('\n');
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
  } catch (...) {
    [[maybe_unused]] auto written =
        ::write(STDERR_FILENO, k_stop_prefix.data(), k_stop_prefix.size());
  }
  std::abort();
}

}  // namespace ov::core
