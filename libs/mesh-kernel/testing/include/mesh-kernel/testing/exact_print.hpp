#pragma once
// Readable test failure messages for exact values (found by argument-dependent lookup).

#include <ostream>

#include "mesh-kernel/robust/exact/rational.hpp"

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

}  // namespace ov::kernel::robust
