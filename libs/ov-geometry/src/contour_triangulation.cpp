#include "ov-geometry/contour_triangulation.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

#include "ov-geometry/tri.hpp"

namespace ov::geometry::contour_triangulation {
namespace {

constexpr std::uint64_t kMaxPoints = 1'000'000;
constexpr std::size_t kMaxNodes = 3'000'000;
constexpr std::uint64_t kMaxSearches = 100'000'000;
constexpr std::size_t kMaxTriangles = 2'000'000;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// One point of the working rings: its ring links, its place in the sweep list and its point.
// Indices fit 32 bits because the table never holds more than 3,000,000 nodes.
struct ContourNode {
  std::uint32_t sweep_next = kNone;
  std::uint32_t sweep_prev = kNone;
  std::uint32_t ring_next = kNone;
  std::uint32_t ring_prev = kNone;
  Point3f point;
  float sweep = 0;   // the point's coordinate on the sweep axis
  float across = 0;  // the point's coordinate on the first kept axis
  bool in_sweep = false;
};

bool finite(Point3f p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The sweep list: nodes still to be cut, in sweep order; the head is the current corner.
class SweepList {
 public:
  explicit SweepList(std::vector<ContourNode>& nodes) : nodes_(nodes) {}

  std::uint32_t head() const { return head_; }

  void link_sorted(const std::vector<std::uint32_t>& order) {
    std::uint32_t prev = kNone;
    for (std::uint32_t i : order) {
      nodes_[i].sweep_prev = prev;
      nodes_[i].in_sweep = true;
      if (prev == kNone) {
        head_ = i;
      } else {
        nodes_[prev].sweep_next = i;
      }
      prev = i;
    }
  }

  void insert_after(std::uint32_t at, std::uint32_t node) {
    const std::uint32_t next = nodes_[at].sweep_next;
    nodes_[node].sweep_prev = at;
    nodes_[node].sweep_next = next;
    nodes_[node].in_sweep = true;
    nodes_[at].sweep_next = node;
    if (next != kNone) nodes_[next].sweep_prev = node;
  }

  // Joins the node's sweep neighbours; a node no longer listed is left alone.
  void remove(std::uint32_t node) {
    ContourNode& n = nodes_[node];
    if (!n.in_sweep) return;
    if (n.sweep_prev != kNone) {
      nodes_[n.sweep_prev].sweep_next = n.sweep_next;
    } else {
      head_ = n.sweep_next;
    }
    if (n.sweep_next != kNone) nodes_[n.sweep_next].sweep_prev = n.sweep_prev;
    n.in_sweep = false;
    n.sweep_next = n.sweep_prev = kNone;
  }

 private:
  std::vector<ContourNode>& nodes_;
  std::uint32_t head_ = kNone;
};

// Node indices sorted ascending by sweep coordinate; equal coordinates (-0 and +0 included) keep
// input order. A stable radix sort on the coordinates mapped to order-preserving integers.
std::vector<std::uint32_t> sweep_order(const std::vector<ContourNode>& nodes) {
  const std::size_t n = nodes.size();
  std::vector<std::uint32_t> keys(n);
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t bits =
        std::bit_cast<std::uint32_t>(nodes[i].sweep + 0.0f);  // -0 becomes +0
    keys[i] = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
    order[i] = static_cast<std::uint32_t>(i);
  }
  std::vector<std::uint32_t> next_keys(n);
  std::vector<std::uint32_t> next_order(n);
  for (int shift = 0; shift < 32; shift += 8) {
    std::size_t count[257] = {};
    for (std::size_t i = 0; i < n; ++i) ++count[((keys[i] >> shift) & 0xFFu) + 1];
    for (int b = 0; b < 256; ++b) count[b + 1] += count[b];
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = count[(keys[i] >> shift) & 0xFFu]++;
      next_keys[at] = keys[i];
      next_order[at] = order[i];
    }
    keys.swap(next_keys);
    order.swap(next_order);
  }
  return order;
}

std::uint64_t dropped_axis_of(Point3f n) {
  const float ax = std::fabs(n.x);
  const float ay = std::fabs(n.y);
  const float az = std::fabs(n.z);
  if (ay > std::max(ax, az)) return 1;
  if (ax > az) return 0;
  return 2;
}

}  // namespace

std::expected<ContourTriangulation, GeometryError> triangulate_contours(
    std::span<const std::vector<Point3f>> contours, const core::CancelFlag* cancel) {
  const auto cancelled = [cancel] { return core::is_cancelled(cancel); };
  if (cancelled()) return fail("contour triangulation cancelled");

  std::uint64_t total = 0;
  for (const auto& contour : contours) {
    if (contour.size() < 3 || !std::all_of(contour.begin(), contour.end(), finite)) {
      return fail("each contour requires at least three finite points");
    }
    total += contour.size();
    if (total > kMaxPoints) return fail("contour point limit exceeded");
  }
  ContourTriangulation result;
  if (contours.empty()) return result;

  // Projection from the first three points of the first contour.
  const Point3f p0 = contours[0][0];
  const Point3f p1 = contours[0][1];
  const Point3f p2 = contours[0][2];
  const Point3f u{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
  const Point3f v{p1.x - p2.x, p1.y - p2.y, p1.z - p2.z};
  const auto cross = [](float a, float b, float c, float d) {
    return static_cast<float>(static_cast<double>(a) * static_cast<double>(b) -
                              static_cast<double>(c) * static_cast<double>(d));
  };
  const Point3f normal{cross(u.y, v.z, u.z, v.y), cross(u.z, v.x, u.x, v.z),
                       cross(u.x, v.y, u.y, v.x)};
  if (!finite(normal)) return fail("contour projection normal overflow");
  const std::uint64_t dropped = dropped_axis_of(normal);
  result.dropped_axis = dropped;
  const int f = static_cast<int>((dropped + 1) % 3);
  const int s = static_cast<int>((dropped + 2) % 3);

  // Node table: every ring closed through its links.
  std::vector<ContourNode> nodes;
  nodes.reserve(total);
  for (const auto& contour : contours) {
    const auto base = static_cast<std::uint32_t>(nodes.size());
    const auto k = static_cast<std::uint32_t>(contour.size());
    for (std::uint32_t i = 0; i < k; ++i) {
      ContourNode node;
      node.ring_next = base + (i + 1) % k;
      node.ring_prev = base + (i + k - 1) % k;
      node.point = contour[i];
      node.sweep = contour[i][s];
      node.across = contour[i][f];
      nodes.push_back(node);
    }
  }

  std::vector<std::uint32_t> order = sweep_order(nodes);
  SweepList sweep(nodes);
  sweep.link_sorted(order);
  std::vector<std::uint32_t>().swap(order);  // released before the main loop

  result.triangles.reserve(total);
  const std::uint64_t max_iterations = 8 * total;
  std::uint64_t iterations = 0;
  std::uint64_t searches = 0;

  while (sweep.head() != kNone) {
    if (cancelled()) return fail("contour triangulation cancelled");
    if (++iterations > max_iterations || nodes.size() > kMaxNodes) {
      return fail("contour split/join exceeded the bounded work limit");
    }
    const std::uint32_t d = sweep.head();
    const std::uint32_t n1 = nodes[d].ring_next;
    const std::uint32_t n2 = nodes[d].ring_prev;
    if (n1 == n2 || d == n1 || d == n2)
      return fail("contour surgery produced a ring with fewer than three nodes");
    const Point3f pd = nodes[d].point;
    const Point3f pn1 = nodes[n1].point;
    const Point3f pn2 = nodes[n2].point;
    const Point3f a{pn1.x - pd.x, pn1.y - pd.y, pn1.z - pd.z};
    const Point3f b{pn2.x - pd.x, pn2.y - pd.y, pn2.z - pd.z};
    const double corner = static_cast<double>(a[f]) * static_cast<double>(b[s]) -
                          static_cast<double>(b[f]) * static_cast<double>(a[s]);
    if (!std::isfinite(corner)) return fail("contour ear projection overflow");

    std::uint32_t target = kNone;
    if (corner != 0.0) {
      const float top = std::max(nodes[n1].sweep, nodes[n2].sweep);
      // A point beyond the triangle's extent on the first kept axis has all three f32
      // differences of one strict sign there, so point_in_triangle is false for it: skip the
      // test (the visit still counts as a search).
      const float low = std::min({pd[f], pn1[f], pn2[f]});
      const float high = std::max({pd[f], pn1[f], pn2[f]});
      for (std::uint32_t node = nodes[d].sweep_next; node != kNone && nodes[node].sweep < top;
           node = nodes[node].sweep_next) {
        ++searches;
        if (cancel != nullptr && searches % 1024 == 0 && cancelled())
          return fail("contour triangulation cancelled");
        if (searches > kMaxSearches) return fail("contour point-search budget exceeded");
        const float across = nodes[node].across;
        if (across < low || across > high) continue;
        if (tri::point_in_triangle(pd, pn1, pn2, nodes[node].point, s, f)) {
          target = node;
          break;
        }
      }
    }

    if (target != kNone) {
      // Diagonal d-target: split one ring in two, or join a hole to the ring around it.
      if (nodes.size() > kMaxNodes - 2) return fail("contour node limit exceeded");
      const std::uint32_t t = target;
      const std::uint32_t d_next = nodes[d].ring_next;
      const std::uint32_t t_prev = nodes[t].ring_prev;
      const auto d_copy = static_cast<std::uint32_t>(nodes.size());
      const std::uint32_t t_copy = d_copy + 1;
      ContourNode dn;
      dn.point = nodes[d].point;
      dn.sweep = nodes[d].sweep;
      dn.across = nodes[d].across;
      dn.ring_next = d_next;
      dn.ring_prev = t_copy;
      ContourNode tn;
      tn.point = nodes[t].point;
      tn.sweep = nodes[t].sweep;
      tn.across = nodes[t].across;
      tn.ring_next = d_copy;
      tn.ring_prev = t_prev;
      nodes.push_back(dn);
      nodes.push_back(tn);
      sweep.insert_after(d, d_copy);
      sweep.insert_after(t, t_copy);
      nodes[d].ring_next = t;
      nodes[t].ring_prev = d;
      nodes[d_next].ring_prev = d_copy;
      nodes[t_prev].ring_next = t_copy;
      continue;
    }

    // Cut the ear at d.
    if (result.triangles.size() >= kMaxTriangles) return fail("contour triangle limit exceeded");
    result.triangles.push_back({pd, pn1, pn2});
    if (nodes[nodes[n1].ring_next].ring_next == d) {
      sweep.remove(d);
      sweep.remove(n1);
      sweep.remove(n2);
    } else {
      nodes[n1].ring_prev = n2;
      nodes[n2].ring_next = n1;
      sweep.remove(d);
    }
  }
  return result;
}

}  // namespace ov::geometry::contour_triangulation
