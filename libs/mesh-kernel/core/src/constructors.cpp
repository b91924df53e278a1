// Extrusion of planar rings and the union of rings.

#include "mesh-kernel/constructors.hpp"

#include <polyclipping/clipper.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

#include "mesh-kernel/face_op.hpp"
#include "mesh-kernel/impl_mesh.hpp"
#include "mesh-kernel/polygon.hpp"
#include "mesh-kernel/sort.hpp"

namespace ov::kernel {

namespace {

// rint(v) as i64: NaN gives 0, values at or beyond 2^63 the largest i64 (and at or below
// -2^63 the smallest), so huge input is never undefined behaviour.
std::int64_t saturating_rint(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::rint(v);
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

constexpr double kPi = 3.141592653589793;

}  // namespace

double sin_degrees(double x) {
  if (!std::isfinite(x)) return std::numeric_limits<double>::quiet_NaN();
  if (x < 0.0) return -sin_degrees(-x);
  std::int64_t q = saturating_rint(x / 90.0);
  const double r = x - static_cast<double>(q) * 90.0;
  const bool odd = (q & 1) != 0;
  double angle;
  // q moves by at most one from a saturated value; wrap-around only flips the low bits used
  // below, so do the step in unsigned arithmetic.
  auto step = [&q](std::int64_t d) {
    q = static_cast<std::int64_t>(static_cast<std::uint64_t>(q) + static_cast<std::uint64_t>(d));
  };
  if (r > 45.0) {
    step(1);
    angle = (r - 90.0) * kPi / 180.0;
  } else if (r < -45.0) {
    step(-1);
    angle = (r + 90.0) * kPi / 180.0;
  } else if (odd && r == 45.0) {
    step(1);
    angle = -45.0 * kPi / 180.0;
  } else if (odd && r == -45.0) {
    step(-1);
    angle = 45.0 * kPi / 180.0;
  } else {
    angle = r * kPi / 180.0;
  }
  switch (static_cast<std::uint64_t>(q) & 3u) {
    case 0:
      return std::sin(angle);
    case 1:
      return std::cos(angle);
    case 2:
      return -std::sin(angle);
    default:
      return -std::cos(angle);
  }
}

namespace constructors {

Solid extrude_body(const Polygons& polygons, double height, std::int32_t divisions,
                   double twist_degrees, double scale_top_x, double scale_top_y) {
  const double sx = scale_top_x > 0.0 ? scale_top_x : 0.0;  // NaN -> 0
  const double sy = scale_top_y > 0.0 ? scale_top_y : 0.0;
  const bool cone = sx == 0.0 && sy == 0.0;
  const std::uint32_t n = static_cast<std::uint32_t>(divisions) + 1;
  std::uint64_t m64 = 0;
  for (const Polygon& ring : polygons) m64 += ring.size();
  const auto m = static_cast<std::uint32_t>(m64);

  Solid solid;
  std::vector<Vec3>& pos = solid.vert_pos;
  pos.reserve(cone ? std::size_t{m} * n + polygons.size() : std::size_t{m} * (n + 1));
  IndexedPolygons indexed;
  indexed.reserve(polygons.size());
  for (const Polygon& ring : polygons) {
    auto& copy = indexed.emplace_back();
    copy.reserve(ring.size());
    for (const Vec2& p : ring) {
      copy.push_back({p.x, p.y, static_cast<std::int32_t>(pos.size())});
      pos.push_back({p.x, p.y, 0.0});
    }
  }

  std::vector<impl_mesh::TriangleVerts> tris;
  tris.reserve(2 * std::size_t{m} * n + 2 * std::size_t{m});
  // Without points every layer is empty: skip the (up to 2^31) layers rather than spin.
  for (std::uint32_t u = 1; m != 0 && u <= n; ++u) {
    const double alpha = static_cast<double>(u) / static_cast<double>(n);
    const double angle = twist_degrees * alpha;
    const double c = sin_degrees(angle + 90.0);
    const double s = sin_degrees(angle);
    const double kx = 1.0 + alpha * (sx - 1.0);
    const double ky = 1.0 + alpha * (sy - 1.0);
    const bool apex = u == n && cone;
    std::uint32_t offset = 0;
    for (std::uint32_t p = 0; p < polygons.size(); ++p) {
      const Polygon& ring = polygons[p];
      const auto q = static_cast<std::uint32_t>(ring.size());
      for (std::uint32_t k = 0; k < q; ++k) {
        const std::uint32_t i = u * m + offset + k;
        const std::uint32_t h = u * m + offset + (k == 0 ? q - 1 : k - 1);
        if (apex) {
          tris.push_back({m * n + p, h - m, i - m});
        } else {
          const Vec2 v = ring[k];
          pos.push_back({kx * (v.x * c - v.y * s), ky * (v.x * s + v.y * c), alpha * height});
          tris.push_back({i, h, i - m});
          tris.push_back({h, h - m, i - m});
        }
      }
      offset += q;
    }
  }
  if (cone)
    for (std::size_t p = 0; p < polygons.size(); ++p) pos.push_back({0.0, 0.0, height});

  const std::vector<PolygonTriangle> caps = polygon::triangulate_polygons(indexed, -1.0, true);
  const std::uint32_t top = m * n;
  for (const PolygonTriangle& t : caps) {
    const auto a = static_cast<std::uint32_t>(t[0]);
    const auto b = static_cast<std::uint32_t>(t[1]);
    const auto cc = static_cast<std::uint32_t>(t[2]);
    tris.push_back({a, cc, b});
    if (!cone) tris.push_back({a + top, b + top, cc + top});
  }

  impl_mesh::create_halfedges(solid, tris);
  impl_mesh::initialize_original(solid);
  impl_mesh::calculate_bbox(solid);
  impl_mesh::set_epsilon(solid, -1.0, impl_mesh::Precision::Double);
  sort::finish(solid);
  face_op::calculate_normals(solid);
  return solid;
}

Polygons union_polygons(const Polygons& polygons) {
  if (polygons.empty()) return {};
  constexpr double kScale = 1e6;
  const auto limit = static_cast<double>(ClipperLib::hiRange);
  ClipperLib::Paths paths;
  paths.reserve(polygons.size());
  for (const Polygon& ring : polygons) {
    ClipperLib::Path& path = paths.emplace_back();
    path.reserve(ring.size());
    for (const Vec2& p : ring) {
      const double x = std::round(p.x * kScale);
      const double y = std::round(p.y * kScale);
      // Also false for NaN; the library would throw beyond its range.
      if (!(std::abs(x) < limit && std::abs(y) < limit)) return {};
      path.push_back({static_cast<ClipperLib::cInt>(x), static_cast<ClipperLib::cInt>(y)});
    }
  }
  ClipperLib::Paths solution;
  try {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(paths, ClipperLib::ptSubject, true);
    clipper.Execute(ClipperLib::ctUnion, solution, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  } catch (const ClipperLib::clipperException&) {
    return {};  // the library's own refusal (none is expected within its range)
  }
  Polygons out;
  out.reserve(solution.size());
  for (const ClipperLib::Path& path : solution) {
    Polygon& ring = out.emplace_back();
    ring.reserve(path.size());
    for (const ClipperLib::IntPoint& p : path)
      ring.push_back({static_cast<double>(p.X) / kScale, static_cast<double>(p.Y) / kScale});
  }
  return out;
}

Polygons clone_polygons(std::span<const Polygon> polygons) {
  return Polygons(polygons.begin(), polygons.end());
}

}  // namespace constructors

Solid Solid::extrude(const Polygons& polygons, double height, std::int32_t divisions,
                     double twist_degrees, double scale_top_x, double scale_top_y) {
  if (height <= 0.0 || polygons.empty()) return Solid::invalid(SolidStatus::InvalidConstruction);
  // Non-finite parameters or coordinates would pass the test above (NaN) or produce a corrupt
  // sweep; a negative layer count has no meaning.
  bool ok = std::isfinite(height) && std::isfinite(twist_degrees) && std::isfinite(scale_top_x) &&
            std::isfinite(scale_top_y) && divisions >= 0;
  std::uint64_t m = 0;
  for (const Polygon& ring : polygons) {
    m += ring.size();
    // A ring of one point sweeps into triangles with a repeated corner, whose halfedges
    // cannot pair: the result would break the solid's own invariants.
    ok = ok && ring.size() != 1;
    for (const Vec2& p : ring) ok = ok && std::isfinite(p.x) && std::isfinite(p.y);
  }
  if (!ok) return Solid::invalid(SolidStatus::InvalidConstruction);
  // Vertex and halfedge indices are 32-bit: side triangles 2 m n, each cap fewer than 2 m.
  const std::uint64_t layers = static_cast<std::uint64_t>(divisions) + 1;
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  if (m > limit || polygons.size() > limit || m * (layers + 1) + polygons.size() > limit ||
      (2 * m * layers + 4 * m) * 3 > limit)
    return Solid::invalid(SolidStatus::InvalidConstruction);
  return constructors::extrude_body(polygons, height, divisions, twist_degrees, scale_top_x,
                                    scale_top_y);
}

}  // namespace ov::kernel
