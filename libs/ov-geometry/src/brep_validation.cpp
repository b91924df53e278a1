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

std::unexpected<GeometryError> fail(std::string message) {
  return std::unexpected(GeometryError{std::move(message)});
}

std::unexpected<GeometryError> face_fail(std::size_t face, const std::string& message) {
  return fail("face " + std::to_string(face) + ": " + message);
}

bool in_box(double pu, double pv, double au, double av, double bu, double bv) {
  return std::min(au, bu) <= pu && pu <= std::max(au, bu) && std::min(av, bv) <= pv &&
         pv <= std::max(av, bv);
}

// Loop points as separate u and v arrays with the first point repeated at the end, so that
// the edge into index j is (j - 1, j) for j = 1..n without wrapping.
struct LoopScratch {
  std::vector<double> u;
  std::vector<double> v;
};

// Whether edge (a, b) crosses or touches any edge (j - 1, j) for j in [first, last].
// Evaluates every pair without branching so that the loop vectorises; the caller only needs
// the verdict for this edge.
bool edge_hits_any(const LoopScratch& s, Point2d a, Point2d b, std::size_t first, std::size_t last) {
  const double au = a.u, av = a.v, bu = b.u, bv = b.v;
  const double eu = bu - au, ev = bv - av;
  const double ab_min_u = std::min(au, bu), ab_max_u = std::max(au, bu);
  const double ab_min_v = std::min(av, bv), ab_max_v = std::max(av, bv);
  const double* U = s.u.data();
  const double* V = s.v.data();
  bool hit = false;
  for (std::size_t j = first; j <= last; ++j) {
    const double cu = U[j - 1], cv = V[j - 1], du = U[j], dv = V[j];
    const double fu = du - cu, fv = dv - cv;
    const double o1 = (cv - av) * eu - (cu - au) * ev;  // c about (a, b)
    const double o2 = (dv - av) * eu - (du - au) * ev;  // d about (a, b)
    const double o3 = (av - cv) * fu - (au - cu) * fv;  // a about (c, d)
    const double o4 = (bv - cv) * fu - (bu - cu) * fv;  // b about (c, d)
    const bool cross = (((o1 > 0) & (o2 < 0)) | ((o1 < 0) & (o2 > 0))) &
                       (((o3 > 0) & (o4 < 0)) | ((o3 < 0) & (o4 > 0)));
    const double cd_min_u = std::min(cu, du), cd_max_u = std::max(cu, du);
    const double cd_min_v = std::min(cv, dv), cd_max_v = std::max(cv, dv);
    const bool a_in = (cd_min_u <= au) & (au <= cd_max_u) & (cd_min_v <= av) & (av <= cd_max_v);
    const bool b_in = (cd_min_u <= bu) & (bu <= cd_max_u) & (cd_min_v <= bv) & (bv <= cd_max_v);
    const bool c_in = (ab_min_u <= cu) & (cu <= ab_max_u) & (ab_min_v <= cv) & (cv <= ab_max_v);
    const bool d_in = (ab_min_u <= du) & (du <= ab_max_u) & (ab_min_v <= dv) & (dv <= ab_max_v);
    const bool touch = ((o3 == 0) & a_in) | ((o4 == 0) & b_in) | ((o1 == 0) & c_in) | ((o2 == 0) & d_in);
    hit |= cross | touch;
  }
  return hit;
}

// The checks of one loop after its storage charge; returns the rule's own message or nullptr.
const char* check_loop(std::span<const Point2d> loop, const SurfaceDomain& domain, LoopScratch& s) {
  const std::size_t n = loop.size();
  if (n < kMinLoopPoints || n > kMaxLoopPoints) return "trim loop point count out of range";
  for (const Point2d& p : loop) {
    // Comparisons fail for NaN, and infinities lie outside every finite domain.
    if (!(std::isfinite(p.u) && p.u >= domain.u.start && p.u <= domain.u.end && std::isfinite(p.v) &&
          p.v >= domain.v.start && p.v <= domain.v.end)) {
      return "trim loop leaves the finite parameter domain";
    }
  }
  const double area = std::fabs(brep_trim::cross_sum(loop) / 2);
  if (area == 0 || !std::isfinite(area)) return "trim loop has zero or non-finite area";

  s.u.resize(n + 1);
  s.v.resize(n + 1);
  for (std::size_t i = 0; i <= n; ++i) {
    s.u[i] = loop[i == n ? 0 : i].u;
    s.v[i] = loop[i == n ? 0 : i].v;
  }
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
    if (__builtin_mul_overflow(points, points, &pairs)) return fail("B-rep trim pair budget overflow");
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
