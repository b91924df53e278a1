// Shell orientation check of triangle soups; see repair.hpp.

#include "mesh-kernel/robust/repair.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "mesh-kernel/disjoint_sets.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/robust/ray_shoot.hpp"

namespace ov::kernel::robust::repair {
namespace {

constexpr std::size_t k_probe_visits = 16;

std::uint64_t folded_bits(double v) { return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v); }

// Entry i of each list belongs to the same triangle, as winding_number indexes all three with one
// id.
struct Shell {
  std::vector<Triangle9> triangles;
  std::vector<ExactTriangle> exact;
  std::vector<TriangleBox> boxes;
};

// A point on the shell, the direction from it to the side where the shell's own winding number is
// 0, and the facing: +1 for outward, -1 for inward.
struct Probe {
  ExactPoint3 point;
  ExactPoint3 direction;
  int sign = 0;
};

// The shell's winding number just off `point` toward `direction`, or none when no ray
// direction is usable.
std::optional<std::int32_t> shell_winding(const Shell& shell, const ExactPoint3& point,
                                          const ExactPoint3& direction,
                                          std::vector<std::uint64_t>& scratch) {
  try {
    // Without an index each direction tried scans the shell's triangles in order, and scratch
    // stays unused.
    return ray_shoot::winding_number(point, direction, shell.exact, shell.triangles, shell.boxes,
                                     nullptr, scratch, nullptr);
  } catch (const InternalError&) {
    return std::nullopt;
  }
}

ExactPoint3 negated(const ExactPoint3& p) { return {-p.x, -p.y, -p.z}; }

}  // namespace

// Splits the soup into shells joined along shared edges, finds which way each one faces, then
// compares that with how many other shells enclose it. An empty soup passes; a shell whose facing
// or nesting cannot be settled makes the answer false.
bool shells_consistently_oriented(std::span<const Triangle9> soup) {
  const std::size_t n = soup.size();
  if (n == 0) return true;
  // Corners at one position get one id: the positions sorted, equal neighbours one run. Only
  // which corners share an id matters below, not the ids themselves.
  std::vector<std::pair<std::array<std::uint64_t, 3>, std::uint32_t>> corners(3 * n);
  for (std::size_t t = 0; t < n; ++t)
    for (std::size_t c = 0; c < 3; ++c)
      corners[3 * t + c] = {{folded_bits(soup[t][3 * c]), folded_bits(soup[t][3 * c + 1]),
                             folded_bits(soup[t][3 * c + 2])},
                            static_cast<std::uint32_t>(3 * t + c)};
  std::sort(corners.begin(), corners.end());
  std::vector<std::array<std::uint32_t, 3>> tris(n);
  std::uint32_t id = 0;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    if (i > 0 && corners[i].first != corners[i - 1].first) ++id;
    // Takes the packed corner number apart again: 7 is corner 1 of triangle 2.
    tris[corners[i].second / 3][corners[i].second % 3] = id;
  }
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> edges;
  edges.reserve(3 * n);
  for (std::size_t t = 0; t < n; ++t) {
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t a = tris[t][c], b = tris[t][(c + 1) % 3];
      // The lower id goes first, so that two triangles running along an edge in opposite
      // directions give equal pairs. An edge between equal positions is left out, as it would join
      // triangles that share only a point.
      if (a != b) edges.emplace_back(std::min(a, b), std::max(a, b), static_cast<std::uint32_t>(t));
    }
  }
  std::sort(edges.begin(), edges.end());
  DisjointSets sets(static_cast<std::uint32_t>(n));
  // Equal edges are neighbours after the sort, so linking each entry to the one before joins all
  // triangles on an edge, even three or more.
  for (std::size_t i = 1; i < edges.size(); ++i) {
    if (std::get<0>(edges[i]) == std::get<0>(edges[i - 1]) &&
        std::get<1>(edges[i]) == std::get<1>(edges[i - 1]))
      sets.unite(std::get<2>(edges[i]), std::get<2>(edges[i - 1]));
  }
  std::vector<std::uint32_t> shell_of_root(n, UINT32_MAX);
  std::vector<std::uint32_t> shell_of(n);
  std::vector<std::size_t> shell_size;
  for (std::size_t t = 0; t < n; ++t) {
    const std::uint32_t root = sets.find(static_cast<std::uint32_t>(t));
    if (shell_of_root[root] == UINT32_MAX) {
      shell_of_root[root] = static_cast<std::uint32_t>(shell_size.size());
      shell_size.push_back(0);
    }
    shell_of[t] = shell_of_root[root];
    ++shell_size[shell_of[t]];
  }
  // Each shell's lists sized once: growing them would move every exact corner again.
  std::vector<Shell> shells(shell_size.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    shells[k].triangles.reserve(shell_size[k]);
    shells[k].exact.reserve(shell_size[k]);
    shells[k].boxes.reserve(shell_size[k]);
  }
  for (std::size_t t = 0; t < n; ++t) {
    Shell& s = shells[shell_of[t]];
    const Triangle9& tri = soup[t];
    s.triangles.push_back(tri);
    s.exact.push_back({rational::point3_from_f64(tri[0], tri[1], tri[2]),
                       rational::point3_from_f64(tri[3], tri[4], tri[5]),
                       rational::point3_from_f64(tri[6], tri[7], tri[8])});
    s.boxes.push_back(TriangleBox::of(tri));
  }

  std::vector<std::uint64_t> scratch;
  std::vector<std::optional<Probe>> probes(shells.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    const Shell& s = shells[k];
    for (std::size_t i = 0; i < std::min(k_probe_visits, s.exact.size()); ++i) {
      const ExactTriangle& t = s.exact[i];
      const ExactPoint3 normal = predicates::triangle_normal(t[0], t[1], t[2]);
      // Without a normal there are no two sides to compare, and winding_number would reject every
      // ray direction.
      if (normal.x.sign() == 0 && normal.y.sign() == 0 && normal.z.sign() == 0) continue;
      const ExactPoint3 centre = ray_shoot::triangle_centroid(t[0], t[1], t[2]);
      const std::optional<std::int32_t> front = shell_winding(s, centre, normal, scratch);
      const std::optional<std::int32_t> back = shell_winding(s, centre, negated(normal), scratch);
      if (!front || !back) continue;
      // The centre lies on the triangle itself, so the direction passed decides which side is
      // measured. An outward shell has 0 in front and 1 behind, an inward one -1 in front and 0
      // behind. After any other pair, such as 1 and 2, the next triangle is tried.
      if (*front == 0 && *back == 1) {
        probes[k] = Probe{centre, normal, +1};
        break;
      }
      if (*front == -1 && *back == 0) {
        probes[k] = Probe{centre, negated(normal), -1};
        break;
      }
    }
  }
  for (std::size_t k = 0; k < shells.size(); ++k) {
    if (!probes[k]) return false;
    std::size_t containing = 0;
    for (std::size_t other = 0; other < shells.size(); ++other) {
      if (other == k) continue;
      const std::optional<std::int32_t> w =
          shell_winding(shells[other], probes[k]->point, probes[k]->direction, scratch);
      if (!w) return false;
      if (*w != 0) ++containing;
    }
    // An even number of enclosing shells calls for an outward one, an odd number for an inward
    // one: a block lies in 0 shells (+1), a cavity in it in 1 (-1), a block inside that cavity in
    // 2 (+1).
    if (probes[k]->sign != (containing % 2 == 0 ? +1 : -1)) return false;
  }
  return true;
}

}  // namespace ov::kernel::robust::repair
