/*
 * Turns a B-rep of flat parallelogram patches into a closed, oriented shell of world-space loops
 * and computes its signed volume. build_shell evaluates the trim points, sets each loop's
 * direction and records its edges, then requires the edges to pair up, the faces to be connected
 * and the faces at each point to form one fan. Points match by bit pattern, not distance, so
 * neighbouring faces must evaluate to identical coordinates. signed_volume goes through
 * build_shell first and relies on the loop directions it sets.
 */
#include "ov-geometry/brep_shell.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <cstdint>
#include <string>
#include <tuple>

#include "brep_trim.hpp"
#include "ov-geometry/brep_validation.hpp"

namespace ov::geometry::brep {
namespace {

constexpr const char* kNotAffine =
    "R1 planar queries require affine plane patches; curved/rational integration is not "
    "implemented";
constexpr const char* kDegenerate = "R1 planar queries refuse degenerate or non-affine patches";
constexpr const char* kOpenEdges =
    "B-rep shell has open, nonmanifold or inconsistently oriented edges; R1 requires coincident "
    "endpoints (tolerant sewing is R3)";
constexpr double kParallelogramSlack = 1.7763568394002505e-15;  // 2^-49

std::unexpected<GeometryError> face_fail(std::size_t face, const std::string& message) {
  return fail("face " + std::to_string(face) + ": " + message);
}

// A world point as a key: its bit patterns with -0.0 read as +0.0, ordered by x, y, z as
// unsigned integers.
struct Canon {
  // Unsigned order puts negative coordinates after positive ones; sorting and matching need only a
  // consistent order, not a numeric one.
  std::uint64_t x, y, z;
  auto operator<=>(const Canon&) const = default;
};

std::uint64_t canon_bits(double d) {
  const auto b = std::bit_cast<std::uint64_t>(d);
  return b == 0x8000'0000'0000'0000u ? 0 : b;
}

Canon canon(const Point3d& p) { return {canon_bits(p.x), canon_bits(p.y), canon_bits(p.z)}; }

// One use of a world edge: its ends smaller first, the face and whether it runs from the
// smaller end to the larger.
struct EdgeUse {
  Canon lo, hi;
  std::uint32_t face;
  bool forward;
};

// A shared edge seen from one of its ends: that end and the two faces meeting along the edge.
struct VertexPair {
  Canon point;
  std::uint32_t f, g;
};

// Union-find over face indices; `reset` restores the listed entries after a local query.
class Components {
 public:
  explicit Components(std::size_t n) : parent_(n) {
    for (std::size_t i = 0; i < n; ++i) parent_[i] = std::uint32_t(i);
  }
  // Each step points an entry at its grandparent, which shortens the path for later calls.
  std::uint32_t find(std::uint32_t a) {
    while (parent_[a] != a) a = parent_[a] = parent_[parent_[a]];
    return a;
  }
  void join(std::uint32_t a, std::uint32_t b) {
    a = find(a), b = find(b);
    // The smaller index becomes the root, so links run downwards and cannot form a cycle.
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }
  // Correct only if every entry linked to a is reset as well, as fan_connected does for all the
  // faces it joined.
  void reset(std::uint32_t a) { parent_[a] = a; }

 private:
  std::vector<std::uint32_t> parent_;
};

// Returns null for an accepted patch, else the message. Accepted are 2 x 2 patches of degree 1
// with knots such as 0, 0, 1, 1 and equal weights, which cancel in the rational form. The size
// tests stand first so that the fixed knot indices are read only for that shape.
const char* check_patch(const NurbsSurface& s, const SurfaceDomain& d) {
  const auto clamped = [](const std::vector<double>& k, const Domain& dom) {
    return k[0] == dom.start && k[1] == dom.start && k[2] == dom.end && k[3] == dom.end;
  };
  if (s.u_count != 2 || s.v_count != 2 || s.u_degree != 1 || s.v_degree != 1 ||
      !clamped(s.u_knots, d.u) || !clamped(s.v_knots, d.v) ||
      !std::all_of(s.weights.begin(), s.weights.end(),
                   [&](double w) { return w == s.weights[0]; })) {
    return kNotAffine;
  }
  const Point3d& p0 = s.controls[0];
  const Point3d& p1 = s.controls[1];
  const Point3d& p2 = s.controls[2];
  const Point3d& p3 = s.controls[3];
  // Tests one coordinate of p3 against p1 + p2 - p0, with slack relative to the coordinates' size.
  // Values 0, 1, 1, 2 give gap 0 and scale 4; a last value of 2.001 gives a gap near 0.001 against
  // about 7e-15 and fails. The negated comparison also rejects NaN.
  const auto off_parallelogram = [](double a0, double a1, double a2, double a3) {
    const double gap = std::fabs((a3 - a0) - ((a1 - a0) + (a2 - a0)));
    const double scale = ((std::fabs(a0) + std::fabs(a1)) + std::fabs(a2)) + std::fabs(a3);
    return !(gap <= kParallelogramSlack * scale);
  };
  if (off_parallelogram(p0.x, p1.x, p2.x, p3.x) || off_parallelogram(p0.y, p1.y, p2.y, p3.y) ||
      off_parallelogram(p0.z, p1.z, p2.z, p3.z)) {
    return kDegenerate;
  }
  const Point3d a{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
  const Point3d b{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
  const Point3d n{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  // The squared normal is zero when the two sides are parallel or one has no length.
  if ((n.x * n.x + n.y * n.y) + n.z * n.z == 0) return kDegenerate;
  return nullptr;
}

bool finite(const Point3d& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Whether the faces of one sorted run of pairs are connected through those pairs alone.
bool fan_connected(std::span<const VertexPair> pairs, Components& c) {
  // Two cones touching at their tips give pairs (0,1), (1,2), (2,0) and (3,4), (4,5), (5,3) at
  // that point: the roots are 0 and 3, so the fan is disconnected.
  for (const VertexPair& p : pairs) c.join(p.f, p.g);
  const std::uint32_t root = c.find(pairs.front().f);
  bool connected = true;
  for (const VertexPair& p : pairs)
    connected = connected && c.find(p.f) == root && c.find(p.g) == root;
  // Undoing only the touched entries keeps the cost proportional to the run, not to the number of
  // faces, and leaves c clean for the next point.
  for (const VertexPair& p : pairs) {
    c.reset(p.f);
    c.reset(p.g);
  }
  return connected;
}

}  // namespace

std::expected<Shell, GeometryError> build_shell(const Brep& brep) {
  if (auto valid = validate(brep); !valid) return std::unexpected(valid.error());
  const std::size_t n_faces = brep.faces.size();
  Shell shell;
  std::size_t total_points = 0, total_loops = 0;
  for (const BrepFace& f : brep.faces) {
    total_loops += 1 + f.inner_loops.size();
    total_points += f.outer_loop.size();
    for (const auto& loop : f.inner_loops) total_points += loop.size();
  }
  shell.points.reserve(total_points);
  shell.loop_start.reserve(total_loops + 1);
  shell.face_start.reserve(n_faces + 1);
  std::vector<EdgeUse> edges;
  edges.reserve(total_points);

  for (std::size_t i = 0; i < n_faces; ++i) {
    const BrepFace& face = brep.faces[i];
    const auto surface = nurbs_surface::ValidSurface::check(face.surface);
    if (!surface) return face_fail(i, surface.error().message);
    if (const char* m = check_patch(face.surface, surface->domain())) return face_fail(i, m);
    // face_start indexes loop_start, which indexes points. A single face with a four-point outer
    // loop and a three-point hole ends with loop_start 0, 4, 7 and face_start 0, 2.
    shell.face_start.push_back(shell.loop_start.size());
    for (std::size_t l = 0; l <= face.inner_loops.size(); ++l) {
      const auto& trim = l == 0 ? face.outer_loop : face.inner_loops[l - 1];
      const std::size_t start = shell.points.size();
      for (const Point2d& uv : trim) {
        const auto p = surface->evaluate(uv);
        if (!p) return std::unexpected(p.error());
        if (!finite(*p)) return face_fail(i, "non-finite evaluated trim");
        shell.points.push_back(*p);
      }
      // An outer loop should be positive in parameter space and a hole negative; a reversed face
      // swaps both.
      const bool want_positive = (l == 0) != face.reversed;
      const bool positive = brep_trim::cross_sum(trim) / 2 > 0;
      if (positive != want_positive) std::reverse(shell.points.begin() + start, shell.points.end());
      const std::size_t n = trim.size();
      for (std::size_t j = 0; j < n; ++j) {
        // Edges are recorded after any reversal, because forward must reflect the loop's final
        // direction.
        const Canon a = canon(shell.points[start + j]);
        const Canon b = canon(shell.points[start + (j + 1 == n ? 0 : j + 1)]);
        // Distinct parameters can evaluate to the same point, and an edge with equal ends has no
        // direction to pair by.
        if (a == b) return face_fail(i, "collapsed world edge");
        edges.push_back(a < b ? EdgeUse{a, b, std::uint32_t(i), true}
                              : EdgeUse{b, a, std::uint32_t(i), false});
      }
      shell.loop_start.push_back(start);
    }
  }
  // The closing entries let the last loop and the last face find their end like the others.
  shell.loop_start.push_back(shell.points.size());
  shell.face_start.push_back(shell.loop_start.size() - 1);

  // The edge table in key order, uses in the order met.
  std::stable_sort(edges.begin(), edges.end(), [](const EdgeUse& a, const EdgeUse& b) {
    return std::tie(a.lo, a.hi) < std::tie(b.lo, b.hi);
  });
  Components faces(n_faces);
  std::vector<VertexPair> fans;
  fans.reserve(edges.size());
  for (std::size_t k = 0; k < edges.size();) {
    std::size_t end = k + 1;
    while (end < edges.size() && edges[end].lo == edges[k].lo && edges[end].hi == edges[k].hi)
      ++end;
    // A run of one use is an open border and a run of three or more is nonmanifold. Two uses must
    // come from different faces and run in opposite directions, which is what makes neighbouring
    // orientations agree.
    if (end - k != 2 || edges[k].forward == edges[k + 1].forward ||
        edges[k].face == edges[k + 1].face) {
      return fail(kOpenEdges);
    }
    const std::uint32_t f = edges[k].face, g = edges[k + 1].face;
    faces.join(f, g);
    fans.push_back({edges[k].lo, f, g});
    fans.push_back({edges[k].hi, f, g});
    k = end;
  }
  // Two separate closed boxes pass the edge test above and are refused here.
  for (std::uint32_t i = 1; i < n_faces; ++i) {
    if (faces.find(i) != faces.find(0)) return fail("B-rep R1 expects one connected shell");
  }

  std::stable_sort(fans.begin(), fans.end(),
                   [](const VertexPair& a, const VertexPair& b) { return a.point < b.point; });
  Components local(n_faces);
  for (std::size_t k = 0; k < fans.size();) {
    std::size_t end = k + 1;
    while (end < fans.size() && fans[end].point == fans[k].point) ++end;
    // Connection through the whole shell is not enough: the faces at a point must be linked by
    // edges that end at that point.
    if (!fan_connected(std::span(fans).subspan(k, end - k), local)) {
      return fail("B-rep shell has a disconnected vertex fan");
    }
    k = end;
  }
  return shell;
}

std::expected<void, GeometryError> check_shell(const Brep& brep) {
  if (auto shell = build_shell(brep); !shell) return std::unexpected(shell.error());
  return {};
}

std::expected<double, GeometryError> signed_volume(const Brep& brep) {
  const auto shell = build_shell(brep);
  if (!shell) return std::unexpected(shell.error());
  // Measuring from a point of the shell keeps the products small when the model lies far from the
  // world origin; for a closed shell the choice does not change the exact volume.
  const Point3d o = shell->points.front();
  double sum = 0, compensation = 0;
  for (std::size_t l = 0; l + 1 < shell->loop_start.size(); ++l) {
    const std::span<const Point3d> w =
        std::span(shell->points)
            .subspan(shell->loop_start[l], shell->loop_start[l + 1] - shell->loop_start[l]);
    if (w.size() < 3) continue;
    const Point3d a{w[0].x - o.x, w[0].y - o.y, w[0].z - o.z};
    // Fans each loop into triangles from its first point. Signed terms make this hold for
    // non-convex loops, and holes, which run the other way, subtract.
    for (std::size_t j = 1; j + 1 < w.size(); ++j) {
      const Point3d b{w[j].x - o.x, w[j].y - o.y, w[j].z - o.z};
      const Point3d c{w[j + 1].x - o.x, w[j + 1].y - o.y, w[j + 1].z - o.z};
      // A sixth of a · (b × c), the signed volume of a tetrahedron with its apex at o: unit
      // vectors along x, y and z give 1/6.
      const double t = ((a.x * (b.y * c.z - c.y * b.z) + a.y * (b.z * c.x - b.x * c.z)) +
                        a.z * (b.x * c.y - c.x * b.y)) /
                       6;
      // Compensated summation: the low bits lost in sum + y are taken back on the next term.
      // Reordering this arithmetic would cancel the correction.
      const double y = t - compensation;
      const double s = sum + y;
      compensation = (s - sum) - y;
      sum = s;
    }
  }
  // A negative volume is returned as it is; only zero and non-finite sums fail.
  if (sum == 0 || !std::isfinite(sum)) return fail("B-rep signed volume is zero or non-finite");
  return sum;
}

}  // namespace ov::geometry::brep
