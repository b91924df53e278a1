#pragma once
// Readable test failure messages for exact values (found by argument-dependent lookup).

#include <ostream>

#include "mesh-kernel/robust/exact/rational.hpp"
#include "mesh-kernel/robust/tri_tri.hpp"

namespace ov::kernel::robust {

inline void PrintTo(const Rational& r, std::ostream* os) {
  *os << r.num().get_str() << "/" << r.den().get_str();
}

inline void PrintTo(const ExactPoint3& p, std::ostream* os) {
  *os << "(";
  PrintTo(p.x, os);
  *os << ", ";
  PrintTo(p.y, os);
  *os << ", ";
  PrintTo(p.z, os);
  *os << ")";
}

inline void PrintTo(const ExactPoint2& p, std::ostream* os) {
  *os << "(";
  PrintTo(p.x, os);
  *os << ", ";
  PrintTo(p.y, os);
  *os << ")";
}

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
