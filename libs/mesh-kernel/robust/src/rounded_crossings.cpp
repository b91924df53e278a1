#include "mesh-kernel/robust/rounded_crossings.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>

#include "mesh-kernel/face_collider.hpp"
#include "mesh-kernel/robust/exact/degenerate_triangle.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/robust/tri_tri.hpp"

namespace ov::kernel::robust::rounded_crossings {
namespace {

// Suspect faces per pool task, and the count below which the test stays on the calling thread.
constexpr std::size_t k_grain = 64;
constexpr std::size_t k_parallel_faces = 256;

Point3d corner(const Triangle9& t, std::size_t k) { return {t[3 * k], t[3 * k + 1], t[3 * k + 2]}; }

bool same_point(const Triangle9& t, std::size_t k, const Point3d& p) {
  return t[3 * k] == p[0] && t[3 * k + 1] == p[1] && t[3 * k + 2] == p[2];
}

// The side of t's plane each corner of `other` lies on. A corner that is also a corner of t
// lies on the plane: neighbouring faces share corners, whose exact test would be the slow one.
std::array<Sign, 3> sides(const Triangle9& t, const Triangle9& other) {
  std::array<Sign, 3> out{};
  for (std::size_t k = 0; k < 3; ++k) {
    const Point3d d = corner(other, k);
    out[k] = same_point(t, 0, d) || same_point(t, 1, d) || same_point(t, 2, d)
                 ? Sign::Zero
                 : predicates::orient3d_tight_filter(corner(t, 0), corner(t, 1), corner(t, 2), d);
  }
  return out;
}

bool opposite(Sign a, Sign b) {
  return (a == Sign::Positive && b == Sign::Negative) ||
         (a == Sign::Negative && b == Sign::Positive);
}

// All three strictly on one side.
bool one_side(const std::array<Sign, 3>& s) {
  return s[0] != Sign::Zero && s[0] == s[1] && s[1] == s[2];
}

// True when an edge of `a` passes through the open interior of `b`; `side` holds the sides of
// b's plane a's corners lie on.
bool edge_pierces(const Triangle9& a, const Triangle9& b, const std::array<Sign, 3>& side) {
  for (std::size_t k = 0; k < 3; ++k) {
    if (!opposite(side[k], side[(k + 1) % 3])) continue;
    const Point3d p = corner(a, k), q = corner(a, (k + 1) % 3);
    const Sign s0 = predicates::orient3d_tight_filter(p, q, corner(b, 0), corner(b, 1));
    const Sign s1 = predicates::orient3d_tight_filter(p, q, corner(b, 1), corner(b, 2));
    const Sign s2 = predicates::orient3d_tight_filter(p, q, corner(b, 2), corner(b, 0));
    if (s0 != Sign::Zero && s0 == s1 && s1 == s2) return true;
  }
  return false;
}

Triangle9 triangle(const Solid& s, std::size_t f) {
  Triangle9 t;
  for (std::size_t k = 0; k < 3; ++k) {
    const std::int32_t v = s.halfedge[3 * f + k].start_vert;
    if (v < 0 || static_cast<std::size_t>(v) >= s.vert_pos.size())
      internal_error(message::k_index_out_of_range);
    const Vec3& p = s.vert_pos[static_cast<std::size_t>(v)];
    t[3 * k] = p.x;
    t[3 * k + 1] = p.y;
    t[3 * k + 2] = p.z;
  }
  return t;
}

Box box_of(const Triangle9& t) {
  Box b;
  for (std::size_t k = 0; k < 3; ++k) b.unite(Vec3{t[3 * k], t[3 * k + 1], t[3 * k + 2]});
  return b;
}

}  // namespace

bool faces_cross(const Triangle9& a, const Triangle9& b) {
  const std::array<Sign, 3> b_by_a = sides(a, b);
  // A triangle wholly on one side of the other's plane does not meet it.
  if (one_side(b_by_a)) return false;
  if (b_by_a[0] == Sign::Zero && b_by_a[1] == Sign::Zero && b_by_a[2] == Sign::Zero) {
    const TriTriIntersection meet = tri_tri::intersect_coplanar(a, b);
    if (meet.kind != TriTriIntersection::Kind::Coplanar) return false;
    // An area, not a shared edge or corner: some three corners of the overlap not collinear.
    const std::vector<ExactPoint3>& v = meet.points;
    const auto minus = [](const ExactPoint3& p, const ExactPoint3& q) {
      return ExactPoint3{p.x - q.x, p.y - q.y, p.z - q.z};
    };
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
      const ExactPoint3 n = predicates::cross(minus(v[i], v[0]), minus(v[i + 1], v[0]));
      if (!n.x.is_zero() || !n.y.is_zero() || !n.z.is_zero()) return true;
    }
    return false;
  }
  const std::array<Sign, 3> a_by_b = sides(b, a);
  if (one_side(a_by_b)) return false;
  return edge_pierces(a, b, a_by_b) || edge_pierces(b, a, b_by_a);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> defects_near(
    const Solid& solid, std::span<const std::uint8_t> suspect) {
  using Defect = std::pair<std::uint32_t, std::uint32_t>;
  const std::size_t n = solid.num_faces();
  if (n > UINT32_MAX) internal_error(message::k_index_out_of_range);
  const auto marked = [&](std::int32_t v) {
    return v >= 0 && static_cast<std::size_t>(v) < suspect.size() &&
           suspect[static_cast<std::size_t>(v)] != 0;
  };
  std::vector<std::uint8_t> near(n, 0);
  std::vector<std::uint32_t> faces;
  for (std::size_t f = 0; f < n; ++f) {
    if (solid.halfedge[3 * f].start_vert < 0) continue;
    if (marked(solid.halfedge[3 * f].start_vert) || marked(solid.halfedge[3 * f + 1].start_vert) ||
        marked(solid.halfedge[3 * f + 2].start_vert)) {
      near[f] = 1;
      faces.push_back(static_cast<std::uint32_t>(f));
    }
  }
  if (faces.empty()) return {};
  const bool own_tree = solid.collider.leaf_count() == n;

  std::vector<std::vector<Defect>> found(faces.size());
  const auto test_range = [&](std::size_t begin, std::size_t end) {
    std::vector<std::uint32_t> candidates;
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint32_t m = faces[i];
      const Triangle9 tm = triangle(solid, m);
      if (graph_geom::triangle_is_degenerate(tm)) {
        found[i].emplace_back(m, m);
        continue;
      }
      const Box bm = box_of(tm);
      candidates.clear();
      if (own_tree) {
        query_faces(solid, bm, [&](std::uint32_t leaf) { candidates.push_back(leaf); });
      } else {
        for (std::size_t p = 0; p < n; ++p) candidates.push_back(static_cast<std::uint32_t>(p));
      }
      for (const std::uint32_t p : candidates) {
        if (p >= n) internal_error(message::k_index_out_of_range);
        // A pair of two suspect faces is tested from its lower face only.
        if (p == m || (near[p] && p < m) || solid.halfedge[3 * std::size_t{p}].start_vert < 0)
          continue;
        const Triangle9 tp = triangle(solid, p);
        if (!bm.overlaps(box_of(tp)) || graph_geom::triangle_is_degenerate(tp)) continue;
        if (faces_cross(tm, tp)) found[i].emplace_back(std::min(m, p), std::max(m, p));
      }
    }
  };
  if (faces.size() < k_parallel_faces) {
    test_range(0, faces.size());
  } else {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, faces.size(), k_grain),
        [&](const tbb::blocked_range<std::size_t>& r) { test_range(r.begin(), r.end()); });
  }
  std::vector<Defect> out;
  for (const std::vector<Defect>& list : found) out.insert(out.end(), list.begin(), list.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace ov::kernel::robust::rounded_crossings
