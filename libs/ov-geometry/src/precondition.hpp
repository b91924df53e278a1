// Broken promises between our own functions stop the program with a fixed message; they are
// never error results. Active in every build type.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace ov::geometry::detail {

[[noreturn]] inline void precondition_failed(const char* what) {
  std::fprintf(stderr, "ov-geometry precondition failed: %s\n", what);
  std::abort();
}

inline void require(bool holds, const char* what) {
  if (!holds) precondition_failed(what);
}

}  // namespace ov::geometry::detail
