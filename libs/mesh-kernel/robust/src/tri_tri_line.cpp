// Crossing triangle pairs: the exact order of feature positions along the line where the two
// planes meet, and the exact 3-D point of a feature.

#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/robust/tri_tri.hpp"

namespace ov::kernel::robust::tri_tri {

// Orders fractions along the line by cross-multiplying big integers, finds the ends of a list with
// that order, and turns a triangle's corner or edge into an exact point. Cross-multiplying is
// valid when both denominators have the same sign: 1/2 against 1/3 compares 3 with 2.
std::strong_ordering cmp_parameter(const LineParameter& x, const LineParameter& y) {
  const mpz_class l = x.numerator * y.denominator;
  const mpz_class r = y.numerator * x.denominator;
  const int c = cmp(l, r);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

// Strict comparisons keep the earliest of equal parameters, and a single entry is returned as both
// ends. An empty list is an internal error.
std::pair<LineParameter, LineParameter> parameter_range(std::vector<LineParameter> list) {
  if (list.empty()) internal_error(message::k_index_out_of_range);
  std::size_t lo = 0, hi = 0;
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (cmp_parameter(list[i], list[lo]) < 0) lo = i;
    if (cmp_parameter(list[i], list[hi]) > 0) hi = i;
  }
  return {list[lo], list[hi]};
}

ExactPoint3 edge_plane_point(const TriangleFeature& feature, const Triangle9& first,
                             const Triangle9& second) {
  // Side 0 means the feature belongs to the first triangle, so the second supplies the plane.
  const Triangle9& own = feature.side == 0 ? first : second;
  const Triangle9& plane = feature.side == 0 ? second : first;
  if (feature.index >= 3) internal_error(message::k_index_out_of_range);
  auto corner = [](const Triangle9& t, int i) -> Point3d {
    return {t[3 * i], t[3 * i + 1], t[3 * i + 2]};
  };
  const int i = feature.index;
  if (feature.kind == 0) {
    const Point3d c = corner(own, i);
    return rational::point3_from_f64(c[0], c[1], c[2]);
  }
  // Edge i runs from corner i to the next, so edge 2 closes back to corner 0.
  std::optional<ExactPoint3> x = predicates::segment_plane_intersection_f64(
      corner(own, i), corner(own, (i + 1) % 3), corner(plane, 0), corner(plane, 1),
      corner(plane, 2));
  if (!x) internal_error("strictly straddling edge cannot be parallel to the plane");
  return std::move(*x);
}

}  // namespace ov::kernel::robust::tri_tri
