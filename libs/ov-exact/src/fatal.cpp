/*
 * Reports an internal error on stderr, then aborts the process.
 */
#include "ov-exact/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace ov::exact {

void fatal(const char* what) noexcept {
  std::fprintf(stderr, "internal error: %s\n", what);
  std::abort();
}

}  // namespace ov::exact
