/*
 * Measures the signed volume that a B-rep's trim loops enclose and decides whether a B-rep is the
 * expected solid; a failed check throws std::runtime_error. The volume code first collects the
 * start point of every trim into one query, then walks the answer in the same face, loop and trim
 * order, so the two walks must stay in step. Validation looks at the library's verdict first and
 * measures the volume after that. The comparison of two B-reps works index by index with exact
 * equality, so the same solid with its faces in another order is refused.
 */
#include "brepwright/brep_checks.hpp"

#include <cmath>
#include <stdexcept>

namespace ov::brepwright {

namespace {

using threedm::Brep;
using threedm::Point3;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Indexes here come out of a B-rep's own arrays, so a -1 or an index one past the end has to end
// in the caller's message instead of a read outside the vector.
template <class T>
const T& at(const std::vector<T>& v, int i, const char* message) {
  if (i < 0 || static_cast<std::size_t>(i) >= v.size()) fail(message);
  return v[static_cast<std::size_t>(i)];
}

Point3 minus(const Point3& a, const Point3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

}  // namespace

// Adds up signed tetrahedra between one fixed point and a triangle fan over each loop. For a 10 mm
// cube measured from a corner, the three faces through that corner give 0 and the other three give
// 1000/3 each, 1000 in all. The result is negative when the faces point inwards.
double compute_brep_volume(const Brep& brep, const PatchEvaluator& evaluate) {
  constexpr const char* k_bad_loop = "Invalid loop during volume check";
  if (brep.vertices.empty()) fail("Brep has no vertices");
  // A closed solid has the same volume from whatever point it is measured; using one of its own
  // vertices keeps the products small when the part lies far from the origin.
  const Point3 o = brep.vertices[0].point;

  // One query for every loop's trim start points.
  PatchQuery query;
  // This pass checks the loop, trim, curve and surface indexes, which is why the second pass may
  // index brep.loops directly. Each face adds its own patch, and the uv pairs that follow are
  // counted on that latest patch.
  for (const auto& face : brep.faces) {
    const auto& surface = at(brep.surfaces, face.surface, k_bad_loop);
    add_patch(query, surface);
    for (int li : face.loops) {
      for (int ti : at(brep.loops, li, k_bad_loop).trims) {
        const auto& trim = at(brep.trims, ti, k_bad_loop);
        const auto start = at(brep.curves2, trim.curve, k_bad_loop).point_at_start();
        query.uv.insert(query.uv.end(), {start[0], start[1]});
        ++query.counts.back();
      }
    }
  }
  const std::vector<double> points = evaluate(query);
  // Two uv numbers go in for three coordinates out: the 24 trims of a cube send 48 numbers and
  // must get 72 back.
  if (points.size() != query.uv.size() / 2 * 3)
    throw std::runtime_error("surface evaluation returned a wrong number of points");

  double sum = 0.0;
  // Compensated (Kahan) summation: c carries the low digits lost in the last addition and takes
  // them out of the next term. Reordering or simplifying these four steps algebraically would
  // cancel the correction.
  double c = 0.0;
  std::size_t next = 0;
  for (const auto& face : brep.faces) {
    for (int li : face.loops) {
      const std::size_t n = brep.loops[static_cast<std::size_t>(li)].trims.size();
      // Fewer than three points span no triangle, and n is also the step by which next moves on.
      if (n < 3) fail(k_bad_loop);
      auto q = [&](std::size_t k) {
        const std::size_t i = 3 * (next + k);
        return minus(Point3{points[i], points[i + 1], points[i + 2]}, o);
      };
      const Point3 a = q(0);
      // The fan shares point 0: a loop of four points gives the triangles 0-1-2 and 0-2-3.
      // Triangles outside a concave loop or inside a hole come out with the opposite sign and
      // subtract themselves.
      for (std::size_t l = 2; l < n; ++l) {
        const Point3 b = q(l - 1);
        const Point3 d = q(l);
        const Point3 x{b[1] * d[2] - b[2] * d[1], b[2] * d[0] - b[0] * d[2],
                       b[0] * d[1] - b[1] * d[0]};
        double t = ((a[0] * x[0] + a[1] * x[1]) + a[2] * x[2]) / 6.0;
        // A reversed face has its outward normal against the surface normal, so its loops run the
        // other way round when seen from outside.
        if (face.reversed) t = -t;
        const double y = t - c;
        const double s = sum + y;
        c = (s - sum) - y;
        sum = s;
      }
      next += n;
    }
  }
  return sum;
}

// The expected volume is the one stated in the description; evaluate must be able to answer for
// the surfaces of this B-rep.
void validate_planar_brep(const Brep& brep, const threedm::BrepCheck& check, double expected_volume,
                          const PatchEvaluator& evaluate) {
  if (!check.valid) fail("Official Brep structural validation failed");
  if (!check.solid) fail("Official Brep is not a closed oriented manifold");
  const double v = compute_brep_volume(brep, evaluate);
  // Relative above a volume of 1 and absolute below it: 1000 allows 1e-7, while 0.001 still gets
  // 1e-10.
  const double allowed = std::max(1e-10 * std::fabs(expected_volume), 1e-10);
  // Written as a negated comparison so that a NaN volume fails as well; a negative one means the
  // solid is inside out.
  if (!(v > 0.0) || std::fabs(v - expected_volume) > allowed)
    fail("Planar Brep volume/orientation differs from validated source");
}

// The first difference found decides the message. Equal counts are settled before anything else,
// because the loops below index b with the sizes of a.
void compare_planar_brep(const Brep& a, const Brep& b) {
  if (a.faces.size() != b.faces.size() || a.loops.size() != b.loops.size() ||
      a.edges.size() != b.edges.size() || a.vertices.size() != b.vertices.size() ||
      a.trims.size() != b.trims.size() || a.surfaces.size() != b.surfaces.size())
    fail("Brep source topology counts differ");
  for (std::size_t i = 0; i < a.vertices.size(); ++i)
    if (a.vertices[i].point != b.vertices[i].point) fail("Brep source vertex coordinates differ");

  for (std::size_t s = 0; s < a.surfaces.size(); ++s) {
    const auto& x = a.surfaces[s];
    const auto& y = b.surfaces[s];
    // Control counts must agree before the controls are read, since the loops over i and j take
    // their limits from x alone.
    if (x.cv_count != y.cv_count || x.order != y.order)
      fail("Brep source surface type or control counts differ");
    for (int dir = 0; dir < 2; ++dir) {
      const auto d = static_cast<std::size_t>(dir);
      if (x.domain(dir) != y.domain(dir) || x.knots[d].size() != y.knots[d].size())
        fail("Brep source parameter domain differs");
      if (x.knots[d] != y.knots[d]) fail("Brep source knots differ");
    }
    for (int j = 0; j < x.cv_count[1]; ++j)
      for (int i = 0; i < x.cv_count[0]; ++i)
        if (x.cv(i, j) != y.cv(i, j)) fail("Brep source surface controls differ");
  }

  for (std::size_t f = 0; f < a.faces.size(); ++f) {
    const auto& x = a.faces[f];
    const auto& y = b.faces[f];
    if (x.surface != y.surface || x.reversed != y.reversed || x.loops.size() != y.loops.size())
      fail("Brep source face orientation or loop count differs");
    if (x.loops != y.loops) fail("Brep source face loop incidence differs");
  }
  for (std::size_t l = 0; l < a.loops.size(); ++l) {
    const auto& x = a.loops[l];
    const auto& y = b.loops[l];
    if (x.type != y.type || x.face != y.face || x.trims.size() != y.trims.size())
      fail("Brep source loop type or trims differ");
    if (x.trims != y.trims) fail("Brep source loop trim incidence differs");
  }
  constexpr const char* k_edge = "Brep source spatial edge differs";
  for (std::size_t e = 0; e < a.edges.size(); ++e) {
    const auto& x = a.edges[e];
    const auto& y = b.edges[e];
    if (x.vi != y.vi) fail(k_edge);
    // The curve indexes themselves may differ between a and b; what has to agree is the pair of
    // end points each edge's curve leads to.
    const auto& cx = at(a.curves3, x.curve, k_edge);
    const auto& cy = at(b.curves3, y.curve, k_edge);
    if (cx.point_at_start() != cy.point_at_start() || cx.point_at_end() != cy.point_at_end())
      fail(k_edge);
  }
  constexpr const char* k_trim = "Brep source UV trim topology or coordinates differ";
  for (std::size_t t = 0; t < a.trims.size(); ++t) {
    const auto& x = a.trims[t];
    const auto& y = b.trims[t];
    if (x.edge != y.edge || x.loop != y.loop || x.vi != y.vi || x.rev3d != y.rev3d ||
        x.type != y.type || x.iso != y.iso)
      fail(k_trim);
    const auto& cx = at(a.curves2, x.curve, k_trim);
    const auto& cy = at(b.curves2, y.curve, k_trim);
    if (cx.point_at_start() != cy.point_at_start() || cx.point_at_end() != cy.point_at_end())
      fail(k_trim);
  }
}

}  // namespace ov::brepwright
