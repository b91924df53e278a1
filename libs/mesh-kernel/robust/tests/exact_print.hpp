#pragma once
// Readable test failure messages for exact values and triangle-pair intersections (found by
// argument-dependent lookup).

#include <ostream>

#include "mesh-kernel/robust/tri_tri.hpp"
#include "mesh-kernel/testing/exact_print.hpp"

namespace ov::kernel::robust {

inline void PrintTo(const TriTriIntersection& t, std::ostream* os) {
  static const char* const k_names[] = {"Empty", "Point", "Segment", "Coplanar"};
  *os << k_names[static_cast<int>(t.kind)] << " [";
  for (const ExactPoint3& p : t.points) {
    PrintTo(p, os);
    *os << " ";
  }
  *os << "]";
  if (t.kind == TriTriIntersection::Kind::Coplanar)
    *os << " same_orientation=" << t.same_orientation;
}

}  // namespace ov::kernel::robust
