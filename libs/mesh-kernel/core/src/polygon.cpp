#include "mesh-kernel/polygon.hpp"

#include <cmath>
#include <map>

#include "polygon_earclip.hpp"

namespace ov::kernel::polygon {

namespace {

// Halfedges up to which triangulate_to_halfedges pairs them by a search of a short list.
constexpr std::size_t k_short_pairing = 96;

Vec2 unit(Vec2 v) {
  const double len = std::sqrt(length2(v));
  if (len == 0.0 || !std::isfinite(len)) return {0.0, 0.0};
  return {v.x / len, v.y / len};
}

// Every non-empty ring turns left at every corner (tolerance eps as given, also negative).
bool all_convex(const IndexedPolygons& polygons, double eps) {
  for (const auto& ring : polygons) {
    const std::size_t n = ring.size();
    if (n == 0) continue;
    Vec2 prev = unit(ring[0].pos() - ring[n - 1].pos());
    for (std::size_t i = 1; i <= n; ++i) {
      const Vec2 e = i < n ? ring[i].pos() - ring[i - 1].pos() : ring[0].pos() - ring[n - 1].pos();
      const double c = cross(prev, e);
      if (c <= 0.0 || (std::abs(c) < eps && dot(prev, e) < 0.0)) return false;
      prev = unit(e);
    }
  }
  return true;
}

// Zigzag over a convex ring, advancing alternately from the front and the back: a quad gives
// (0,1,3), (1,2,3), a pentagon (0,1,4), (1,3,4), (1,2,3).
void zigzag(const std::vector<IndexedPoint2>& ring, std::vector<PolygonTriangle>& out) {
  if (ring.size() < 3) return;
  std::size_t i = 0, k = ring.size() - 1;
  bool front = true;
  while (i + 1 < k) {
    const std::size_t j = front ? i + 1 : k - 1;
    out.push_back({ring[i].index, ring[j].index, ring[k].index});
    if (front)
      ++i;
    else
      --k;
    front = !front;
  }
}

}  // namespace

int ccw(Vec2 p0, Vec2 p1, Vec2 p2, double tol) {
  const Vec2 a = p1 - p0;
  const Vec2 b = p2 - p0;
  const double area = a.x * b.y - a.y * b.x;
  const double la = length2(a), lb = length2(b);
  double base;
  if (std::isnan(la))
    base = std::isnan(lb) ? la : lb;
  else if (std::isnan(lb))
    base = la;
  else
    base = std::max(la, lb);
  if (base * tol * tol >= 4.0 * area * area) return 0;
  return area > 0.0 ? 1 : -1;
}

std::vector<PolygonTriangle> triangulate_polygons(const IndexedPolygons& polygons, double epsilon,
                                                  bool allow_convex) {
  bool any = false;
  for (const auto& ring : polygons) any = any || !ring.empty();
  if (!any) return {};
  if (allow_convex && all_convex(polygons, epsilon)) {
    std::vector<PolygonTriangle> out;
    for (const auto& ring : polygons) zigzag(ring, out);
    return out;
  }
  polygon_earclip::EarClipper clipper(polygons, epsilon);
  return clipper.run();
}

std::pair<std::vector<Halfedge>, std::uint64_t> triangulate_to_halfedges(
    const IndexedPolygons& polygons, double epsilon, bool allow_convex) {
  const std::vector<PolygonTriangle> triangles =
      triangulate_polygons(polygons, epsilon, allow_convex);
  std::size_t total = 3 * triangles.size();
  for (const auto& ring : polygons) total += ring.size();
  std::vector<Halfedge> halfedges;
  halfedges.reserve(total);
  // Each new halfedge (a, b) pairs with the latest still unpaired (b, a) before it; unpaired,
  // it waits for its own opposite. Most faces have a few dozen halfedges, whose waiting ones
  // are searched in a short list from the latest back; more go by their ends in a map.
  std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::int32_t>> waiting;
  std::vector<std::int32_t> waiting_list;  // the waiting halfedges, earliest first
  const bool short_list = total <= k_short_pairing;
  if (short_list) waiting_list.reserve(total);
  auto add = [&](std::int32_t a, std::int32_t b) {
    const auto here = static_cast<std::int32_t>(halfedges.size());
    std::int32_t paired = -1;
    if (short_list) {
      for (std::size_t k = waiting_list.size(); k-- > 0;) {
        const Halfedge& w = halfedges[static_cast<std::size_t>(waiting_list[k])];
        if (w.start_vert != b || w.end_vert != a) continue;
        paired = waiting_list[k];
        waiting_list.erase(waiting_list.begin() + static_cast<std::ptrdiff_t>(k));
        break;
      }
      if (paired >= 0)
        halfedges[static_cast<std::size_t>(paired)].paired_halfedge = here;
      else
        waiting_list.push_back(here);
      halfedges.push_back({a, b, paired, -1});
      return;
    }
    const auto opposite = waiting.find({b, a});
    if (opposite != waiting.end()) {
      paired = opposite->second.back();
      opposite->second.pop_back();
      halfedges[static_cast<std::size_t>(paired)].paired_halfedge = here;
      if (opposite->second.empty()) waiting.erase(opposite);
    } else {
      waiting[{a, b}].push_back(here);
    }
    halfedges.push_back({a, b, paired, -1});
  };
  for (const auto& ring : polygons) {
    const std::size_t n = ring.size();
    for (std::size_t d = 0; d < n; ++d) add(ring[(d + 1) % n].index, ring[d].index);
  }
  const std::uint64_t boundary = halfedges.size();
  for (const PolygonTriangle& t : triangles) {
    add(t[0], t[1]);
    add(t[1], t[2]);
    add(t[2], t[0]);
  }
  return {std::move(halfedges), boundary};
}

}  // namespace ov::kernel::polygon
