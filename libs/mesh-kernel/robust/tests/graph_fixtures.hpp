#pragma once
// Small soups for the graph build and cell complex tests.

#include <vector>

#include "mesh-kernel/robust/exact/predicates.hpp"
#include "mesh-kernel/robust/graph_types.hpp"

namespace ov::kernel::robust::test {

// An axis-aligned cube [o, o + s]^3 as 12 outward triangles.
inline std::vector<Triangle9> cube_soup(double ox = 0, double oy = 0, double oz = 0, double s = 1) {
  static const int faces[12][9] = {
      {0, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 0, 0, 1, 1, 0, 1, 0, 0}, {0, 0, 1, 1, 0, 1, 1, 1, 1},
      {0, 0, 1, 1, 1, 1, 0, 1, 1}, {0, 0, 0, 1, 0, 0, 1, 0, 1}, {0, 0, 0, 1, 0, 1, 0, 0, 1},
      {0, 1, 0, 0, 1, 1, 1, 1, 1}, {0, 1, 0, 1, 1, 1, 1, 1, 0}, {0, 0, 0, 0, 0, 1, 0, 1, 1},
      {0, 0, 0, 0, 1, 1, 0, 1, 0}, {1, 0, 0, 1, 1, 0, 1, 1, 1}, {1, 0, 0, 1, 1, 1, 1, 0, 1},
  };
  std::vector<Triangle9> soup;
  for (const auto& f : faces) {
    Triangle9 t;
    for (int k = 0; k < 9; ++k) t[k] = f[k] * s + (k % 3 == 0 ? ox : (k % 3 == 1 ? oy : oz));
    soup.push_back(t);
  }
  return soup;
}

// Every id's exact point of a graph, as one list.
inline std::vector<ExactPoint3> dense_exact_points(const IntersectionGraph& g) {
  const ExactPointsView view = g.exact_points();
  std::vector<ExactPoint3> out;
  for (std::uint32_t id = 0; id < view.size(); ++id) out.push_back(view.at(id).get());
  return out;
}

}  // namespace ov::kernel::robust::test
