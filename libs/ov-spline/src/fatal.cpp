/*
 * Prints an internal error line to stderr, then aborts the process.
 */
#include "ov-spline/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace ov::spline {

void fatal(const char* what) noexcept {
  std::fprintf(stderr, "internal error: %s\n", what);
  std::abort();
}

}  // namespace ov::spline
