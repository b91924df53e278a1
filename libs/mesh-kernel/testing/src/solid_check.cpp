/*
 * Checks a solid in stages and returns a failure describing the first problem found. Connectivity
 * and finite positions are verified first, because the later geometry reads corners through those
 * indices without checking them again. Live faces are then gathered as nine-coordinate triangles,
 * tested for zero area, and searched for crossings by a sweep along x. The optional Euler
 * characteristic and volume are compared last.
 */
#include "mesh-kernel/testing/solid_check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "mesh-kernel/robust/exact/degenerate_triangle.hpp"
#include "mesh-kernel/robust/rounded_crossings.hpp"

namespace ov::kernel::test {

namespace {

using robust::Triangle9;

std::string at_halfedge(std::size_t h) { return " at halfedge " + std::to_string(h); }

// Seventeen significant digits let each double be read back exactly, so a failing pair can be
// reproduced from the message.
std::string corners_text(const Triangle9& t) {
  std::string out;
  for (std::size_t k = 0; k < 9; ++k) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%.17g", k % 3 == 0 ? (k == 0 ? "(" : ") (") : " ", t[k]);
    out += buf;
  }
  return out + ")";
}

// The first crossing pair of live faces as "f and g", or empty.
std::string first_crossing(const std::vector<std::size_t>& faces,
                           const std::vector<Triangle9>& tris) {
  // The x extent of one triangle; i indexes tris and faces alike, so it survives the sort.
  struct Span {
    double lo, hi;
    std::size_t i;
  };
  std::vector<Span> spans;
  for (std::size_t i = 0; i < tris.size(); ++i) {
    const Triangle9& t = tris[i];
    spans.push_back({std::min({t[0], t[3], t[6]}), std::max({t[0], t[3], t[6]}), i});
  }
  // With spans sorted by lower x, the inner loop can stop at the first span starting beyond the
  // current one's upper x. The comparison relies on finite coordinates, which the caller has
  // already checked.
  std::sort(spans.begin(), spans.end(), [](const Span& l, const Span& r) { return l.lo < r.lo; });
  auto overlap = [](const Triangle9& a, const Triangle9& b, std::size_t axis) {
    const double alo = std::min({a[axis], a[axis + 3], a[axis + 6]});
    const double ahi = std::max({a[axis], a[axis + 3], a[axis + 6]});
    const double blo = std::min({b[axis], b[axis + 3], b[axis + 6]});
    const double bhi = std::max({b[axis], b[axis + 3], b[axis + 6]});
    // Closed comparisons keep boxes that merely touch, leaving the decision to faces_cross. A flat
    // box, such as a face lying in a plane of constant z, also depends on this.
    return alo <= bhi && blo <= ahi;
  };
  for (std::size_t x = 0; x < spans.size(); ++x) {
    for (std::size_t y = x + 1; y < spans.size() && spans[y].lo <= spans[x].hi; ++y) {
      const Triangle9& a = tris[spans[x].i];
      const Triangle9& b = tris[spans[y].i];
      if (!overlap(a, b, 1) || !overlap(a, b, 2)) continue;
      // The faces list translates back to the solid's own numbering, which differs from positions
      // in tris once removed faces are skipped.
      if (robust::rounded_crossings::faces_cross(a, b))
        return std::to_string(faces[spans[x].i]) + " and " + std::to_string(faces[spans[y].i]) +
               ": " + corners_text(a) + " and " + corners_text(b);
    }
  }
  return {};
}

}  // namespace

::testing::AssertionResult is_whole_solid(const Solid& s, const Shape& shape) {
  auto fail = [](const std::string& what) { return ::testing::AssertionFailure() << what; };
  if (s.status != SolidStatus::NoError)
    return fail("status " + std::to_string(static_cast<int>(s.status)));
  // This comes before the loop because finding a face's first halfedge, and its next one, assumes
  // complete groups of three.
  if (s.halfedge.size() % 3 != 0) return fail("halfedge count not a multiple of 3");
  if (s.tri_ref.size() != s.num_faces()) return fail("tri_ref count differs from face count");
  const std::size_t nv = s.vert_pos.size(), nh = s.halfedge.size();
  for (std::size_t h = 0; h < nh; ++h) {
    const Halfedge& e = s.halfedge[h];
    // The first halfedge of the triple stands for the whole face: h = 7 looks at halfedge 6. Any
    // disagreement with it, in either direction, means a partly removed face.
    const bool face_live = s.halfedge[h - h % 3].start_vert >= 0;
    if (e.start_vert < 0) {
      if (face_live) return fail("partly removed face" + at_halfedge(h));
      continue;
    }
    if (!face_live) return fail("partly removed face" + at_halfedge(h));
    if (static_cast<std::size_t>(e.start_vert) >= nv || e.end_vert < 0 ||
        static_cast<std::size_t>(e.end_vert) >= nv)
      return fail("vertex out of range" + at_halfedge(h));
    if (s.halfedge[next_halfedge(static_cast<std::int32_t>(h))].start_vert != e.end_vert)
      return fail("face not a closed loop" + at_halfedge(h));
    if (e.paired_halfedge < 0 || static_cast<std::size_t>(e.paired_halfedge) >= nh)
      return fail("unpaired" + at_halfedge(h));
    const Halfedge& p = s.halfedge[static_cast<std::size_t>(e.paired_halfedge)];
    if (p.paired_halfedge != static_cast<std::int32_t>(h) || p.start_vert != e.end_vert ||
        p.end_vert != e.start_vert)
      return fail("pair not mutual and opposite" + at_halfedge(h));
    // Only positions reached from live halfedges are tested, so an unused vertex may hold any
    // value.
    const Vec3 v = s.vert_pos[static_cast<std::size_t>(e.start_vert)];
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
      return fail("position not finite" + at_halfedge(h));
  }
  // Each undirected edge carries one halfedge each way: no third face on an edge.
  std::set<std::pair<std::int32_t, std::int32_t>> directed;
  // Mutual pairing alone would accept four faces on one edge as two separate pairs. Those repeat a
  // directed edge such as (3, 8), and the second insertion fails.
  for (std::size_t h = 0; h < nh; ++h) {
    const Halfedge& e = s.halfedge[h];
    if (e.start_vert < 0) continue;
    if (!directed.insert({e.start_vert, e.end_vert}).second)
      return fail("edge used more than twice" + at_halfedge(h));
  }
  std::vector<std::size_t> faces;
  std::vector<Triangle9> tris;
  for (std::size_t f = 0; f < s.num_faces(); ++f) {
    // Looking at the first halfedge is enough here, since the loop above has rejected partly
    // removed faces.
    if (s.halfedge[3 * f].start_vert < 0) continue;
    Triangle9 t;
    for (std::size_t k = 0; k < 3; ++k) {
      const Vec3 p = s.vert_pos[static_cast<std::size_t>(s.halfedge[3 * f + k].start_vert)];
      t[3 * k] = p.x;
      t[3 * k + 1] = p.y;
      t[3 * k + 2] = p.z;
    }
    if (robust::graph_geom::triangle_is_degenerate(t))
      return fail("zero-area face " + std::to_string(f));
    faces.push_back(f);
    tris.push_back(t);
  }
  // Runs after each triangle has passed the zero-area test, so faces_cross is given no degenerate
  // input.
  if (const std::string pair = first_crossing(faces, tris); !pair.empty())
    return fail("crossing faces " + pair);
  if (shape.euler && topology(s).euler() != *shape.euler)
    return fail("Euler characteristic " + std::to_string(topology(s).euler()) + ", expected " +
                std::to_string(*shape.euler));
  // Written as a negated <= so that a NaN volume fails; a plain > comparison would let it pass.
  if (shape.volume && !(std::fabs(signed_volume(s) - *shape.volume) <= shape.tolerance))
    return fail("volume " + std::to_string(signed_volume(s)) + ", expected " +
                std::to_string(*shape.volume));
  return ::testing::AssertionSuccess();
}

}  // namespace ov::kernel::test
