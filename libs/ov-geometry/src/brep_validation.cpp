#include "ov-geometry/brep_validation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "brep_trim.hpp"
#include "ov-geometry/tri.hpp"

namespace ov::geometry::brep {
namespace {

using brep_trim::orientation;

constexpr double kMinTolerance = 0.000001;
constexpr double kMaxTolerance = 1.0;
constexpr std::size_t kMaxFaces = 4096;
constexpr std::size_t kMaxInnerLoops = 128;
constexpr std::size_t kMinLoopPoints = 3;
constexpr std::size_t kMaxLoopPoints = 8192;
constexpr std::uint64_t kWorkBudget = 64'000'000;
constexpr std::uint64_t kStorageBudget = 1'000'000;

std::unexpected<GeometryError> face_fail(std::size_t face, const std::string& message) {
  return fail("face " + std::to_string(face) + ": " + message);
}

bool in_box(double pu, double pv, double au, double av, double bu, double bv) {
  return std::min(au, bu) <= pu && pu <= std::max(au, bu) && std::min(av, bv) <= pv &&
         pv <= std::max(av, bv);
}

// A loop's points as separate u and v arrays with the first point repeated at the end, so
// that the edge into index j is (j - 1, j) for j = 1..n without wrapping; each such edge's
// bounding box and direction; and `side`, per point, its orientation about the edge being
// tested.
struct LoopScratch {
  struct Edge {
    double min_u, max_u, min_v, max_v;
    double du, dv;  // p(j) - p(j - 1)
  };
  std::vector<double> u, v, side;  // points 0..n
  std::vector<Edge> edges;         // edge into j, for j = 1..n

  void load(std::span<const Point2d> loop) {
    const std::size_t n = loop.size();
    for (auto* a : {&u, &v, &side}) a->resize(n + 1);
    edges.resize(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
      u[i] = loop[i == n ? 0 : i].u;
      v[i] = loop[i == n ? 0 : i].v;
    }
    for (std::size_t j = 1; j <= n; ++j) {
      edges[j] = {std::min(u[j - 1], u[j]), std::max(u[j - 1], u[j]), std::min(v[j - 1], v[j]),
                  std::max(v[j - 1], v[j]), u[j] - u[j - 1],          v[j] - v[j - 1]};
    }
  }
};

// Whether edge (a, b) crosses or touches any edge (j - 1, j) for j in [first, last], by the
// exact segment test of every pair. When c and d lie strictly on one side of (a, b) — most
// pairs — neither a crossing nor a touch of c or d is possible, so only a touch of a or b
// remains, and it is tested only when that end lies in the box of (c, d). The verdict is the
// same as the full test's.
bool edge_hits_any(LoopScratch& s, Point2d a, Point2d b, std::size_t first, std::size_t last) {
  const double au = a.u, av = a.v, bu = b.u, bv = b.v;
  const double eu = bu - au, ev = bv - av;
  const double ab_min_u = std::min(au, bu), ab_max_u = std::max(au, bu);
  const double ab_min_v = std::min(av, bv), ab_max_v = std::max(av, bv);
  const double* U = s.u.data();
  const double* V = s.v.data();
  double* side = s.side.data();
  // orientation(a, b, p(j)), shared by the two edges that end at p(j).
  for (std::size_t j = first - 1; j <= last; ++j) side[j] = (V[j] - av) * eu - (U[j] - au) * ev;
  const auto in_ab_box = [&](double pu, double pv) {
    return ab_min_u <= pu && pu <= ab_max_u && ab_min_v <= pv && pv <= ab_max_v;
  };
  for (std::size_t j = first; j <= last; ++j) {
    const double o1 = side[j - 1];  // c about (a, b)
    const double o2 = side[j];      // d about (a, b)
    const LoopScratch::Edge& e = s.edges[j];
    const bool a_in = e.min_u <= au && au <= e.max_u && e.min_v <= av && av <= e.max_v;
    const bool b_in = e.min_u <= bu && bu <= e.max_u && e.min_v <= bv && bv <= e.max_v;
    const bool one_side = (o1 > 0 && o2 > 0) || (o1 < 0 && o2 < 0);
    if (one_side && !a_in && !b_in) continue;
    const double cu = U[j - 1], cv = V[j - 1];
    const double o3 = (av - cv) * e.du - (au - cu) * e.dv;  // a about (c, d)
    const double o4 = (bv - cv) * e.du - (bu - cu) * e.dv;  // b about (c, d)
    if ((o3 == 0 && a_in) || (o4 == 0 && b_in)) return true;
    if (one_side) continue;
    if (((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0))) {
      return true;
    }
    if ((o1 == 0 && in_ab_box(cu, cv)) || (o2 == 0 && in_ab_box(U[j], V[j]))) return true;
  }
  return false;
}

// The checks of one loop after its storage charge; returns the rule's own message or nullptr.
const char* check_loop(std::span<const Point2d> loop, const SurfaceDomain& domain, LoopScratch& s) {
  const std::size_t n = loop.size();
  if (n < kMinLoopPoints || n > kMaxLoopPoints) return "trim loop point count out of range";
  for (const Point2d& p : loop) {
    // Comparisons fail for NaN, and infinities lie outside every finite domain.
    if (!(std::isfinite(p.u) && p.u >= domain.u.start && p.u <= domain.u.end &&
          std::isfinite(p.v) && p.v >= domain.v.start && p.v <= domain.v.end)) {
      return "trim loop leaves the finite parameter domain";
    }
  }
  const double area = std::fabs(brep_trim::cross_sum(loop) / 2);
  if (area == 0 || !std::isfinite(area)) return "trim loop has zero or non-finite area";

  s.load(loop);
  for (std::size_t k = 0; k < n; ++k) {
    const Point2d& a = loop[k];
    const Point2d& b = loop[(k + 1) % n];
    const Point2d& c = loop[(k + 2) % n];
    if (a.u == b.u && a.v == b.v) return "trim loop has duplicate adjacent vertices";
    if (orientation(a, b, c) == 0 && (c.u - b.u) * (b.u - a.u) + (c.v - b.v) * (b.v - a.v) <= 0) {
      return "trim loop backtracks";
    }
    if (k + 1 < n) {
      // Later edges (j - 1, j) from j = k + 3, leaving out the closing edge (which shares p0)
      // when k is 0.
      const std::size_t last = k == 0 ? n - 1 : n;
      if (k + 3 <= last && edge_hits_any(s, a, b, k + 3, last)) {
        return "trim loop self-intersects or touches itself";
      }
    }
  }
  return nullptr;
}

enum class Where { kOutside, kInside, kBoundary };

// Even-odd point location with an exact boundary test.
Where locate(const Point2d& p, std::span<const Point2d> loop) {
  bool inside = false;
  const std::size_t n = loop.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point2d& a = loop[i];
    const Point2d& b = loop[i + 1 == n ? 0 : i + 1];
    if (orientation(a, b, p) == 0 && in_box(p.u, p.v, a.u, a.v, b.u, b.v)) return Where::kBoundary;
    if ((p.v < a.v) != (p.v < b.v) && p.u < a.u + (p.v - a.v) * (b.u - a.u) / (b.v - a.v)) {
      inside = !inside;
    }
  }
  return inside ? Where::kInside : Where::kOutside;
}

}  // namespace

std::expected<void, GeometryError> validate(const Brep& brep) {
  if (!(brep.tolerance >= kMinTolerance && brep.tolerance <= kMaxTolerance)) {
    return fail("B-rep tolerance must be 0.000001..1 mm");
  }
  if (brep.faces.empty() || brep.faces.size() > kMaxFaces) {
    return fail("B-rep needs 1.." + std::to_string(kMaxFaces) + " faces");
  }
  std::uint64_t work = 0;
  std::uint64_t storage = 0;
  LoopScratch scratch;
  for (std::size_t i = 0; i < brep.faces.size(); ++i) {
    const BrepFace& face = brep.faces[i];
    const auto domain = face.surface.domain();
    if (!domain) return face_fail(i, domain.error().message);
    if (face.inner_loops.size() > kMaxInnerLoops) return face_fail(i, "too many inner loops");

    std::uint64_t points = face.outer_loop.size();
    for (const auto& loop : face.inner_loops) {
      if (__builtin_add_overflow(points, std::uint64_t{loop.size()}, &points)) {
        return fail("B-rep trim point budget overflow");
      }
    }
    std::uint64_t pairs = 0;
    if (__builtin_mul_overflow(points, points, &pairs))
      return fail("B-rep trim pair budget overflow");
    work += pairs / 2;  // work <= 64e6 before, so this cannot wrap
    if (work > kWorkBudget) return fail("B-rep trim validation work budget exceeded");
    storage += face.surface.u_knots.size() + face.surface.v_knots.size() +
               4 * std::uint64_t{face.surface.controls.size()};

    for (std::size_t l = 0; l <= face.inner_loops.size(); ++l) {
      const auto& loop = l == 0 ? face.outer_loop : face.inner_loops[l - 1];
      storage += 2 * std::uint64_t{loop.size()};
      if (storage > kStorageBudget) return fail("B-rep controls/trims exceed storage budget");
      if (const char* m = check_loop(loop, *domain, scratch)) return face_fail(i, m);
    }
    for (const auto& hole : face.inner_loops) {
      if (tri::rings_intersect(hole, face.outer_loop) ||
          locate(hole.front(), face.outer_loop) != Where::kInside) {
        return face_fail(i, "inner loop touches or escapes outer loop");
      }
    }
    const auto& holes = face.inner_loops;
    for (std::size_t k = 0; k < holes.size(); ++k) {
      for (std::size_t m = k + 1; m < holes.size(); ++m) {
        if (tri::rings_intersect(holes[k], holes[m]) ||
            locate(holes[k].front(), holes[m]) == Where::kInside ||
            locate(holes[m].front(), holes[k]) == Where::kInside) {
          return face_fail(i, "inner loops touch, overlap or nest");
        }
      }
    }
  }
  return {};
}

std::expected<Brep, GeometryError> place_brep(const Brep& brep, const AffineFrame& frame) {
  if (auto inverse = affine_frame::checked_inverse(frame); !inverse) {
    return std::unexpected(inverse.error());
  }
  const auto& m = frame.m;
  const double det = (m[6] * m[1] - m[2] * m[5]) * m[8] +
                     ((m[5] * m[10] - m[9] * m[6]) * m[0] - (m[10] * m[1] - m[9] * m[2]) * m[4]);
  Brep placed = brep;
  for (BrepFace& face : placed.faces) {
    for (Point3d& p : face.surface.controls) {
      const Point3d q = p;
      p.x = ((q.x * m[0] + q.y * m[4]) + q.z * m[8]) + m[12];
      p.y = ((q.x * m[1] + q.y * m[5]) + q.z * m[9]) + m[13];
      p.z = ((q.x * m[2] + q.y * m[6]) + q.z * m[10]) + m[14];
    }
    if (det < 0) face.reversed = !face.reversed;
  }
  if (auto valid = validate(placed); !valid) return std::unexpected(valid.error());
  return placed;
}

}  // namespace ov::geometry::brep
