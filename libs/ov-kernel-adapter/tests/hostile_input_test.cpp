// Hostile inputs for the checks that read stored B-rep faces and display caches: random rings,
// triangles and cache vertices with NaN, infinities, huge, subnormal and repeated values must
// each give a value or an error, never a crash or a stray read.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "ov-kernel-adapter/planar_cache.hpp"
#include "ov-kernel-adapter/planar_region.hpp"

namespace ov::kernel_adapter {
namespace {

class Hostile {
 public:
  explicit Hostile(std::uint32_t seed) : rng_(seed) {}

  std::uint64_t below(std::uint64_t n) { return rng_() % n; }

  // Mostly small grid values (so that valid regions occur), sometimes an awkward one.
  double coordinate() {
    static const double kAwkward[] = {std::nan(""),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::max(),
                                      std::numeric_limits<double>::denorm_min(),
                                      -std::numeric_limits<double>::denorm_min(),
                                      std::numeric_limits<double>::min(),
                                      1e12,
                                      1.0000000000001e12,
                                      -0.0,
                                      0.1,
                                      1.0 / 3.0,
                                      3000000.1};
    if (below(10) == 0) return kAwkward[below(std::size(kAwkward))];
    return static_cast<double>(below(5));
  }

  std::uint32_t index(std::uint64_t points) {
    if (below(20) == 0) return static_cast<std::uint32_t>(points + below(3));  // out of range
    return static_cast<std::uint32_t>(below(points == 0 ? 1 : points));
  }

  // A third of the time a square [a, a + d]² (valid unless the values are awkward), whose
  // triangulation triangles() then gives.
  std::vector<PlanarRing> rings() {
    square_ = below(3) == 0;
    if (square_) {
      const double a = coordinate();
      const double d = below(2) == 0 ? coordinate() : 1.0;
      return {{{a, a}, {a + d, a}, {a + d, a + d}, {a, a + d}}};
    }
    std::vector<PlanarRing> out(below(4));
    for (PlanarRing& ring : out) {
      ring.resize(below(7));
      for (PlanarPoint& p : ring) p = {coordinate(), coordinate()};
    }
    return out;
  }

  std::vector<TriangleIndex> triangles(std::uint64_t points) {
    if (square_ && below(4) != 0) return {{0, 1, 2}, {0, 2, 3}};
    std::vector<TriangleIndex> out(below(6));
    for (TriangleIndex& t : out) t = {index(points), index(points), index(points)};
    return out;
  }

 private:
  std::mt19937 rng_;
  bool square_ = false;
};

std::uint64_t point_count(const std::vector<PlanarRing>& rings) {
  std::uint64_t n = 0;
  for (const PlanarRing& ring : rings) n += ring.size();
  return n;
}

TEST(HostileInput, PreflightAnswersEveryRegion) {
  Hostile h(3);
  int passed = 0;
  for (int trial = 0; trial < 6000; ++trial) {
    const std::vector<PlanarRing> rings = h.rings();
    const std::vector<TriangleIndex> triangles = h.triangles(point_count(rings));
    const std::uint64_t in_use = h.below(8) == 0 ? 536'870'912 - h.below(100'000) : 0;
    const PreflightLimits limits{1 + h.below(200), 1 + h.below(10'000),
                                 h.below(4) == 0 ? h.below(200) : 300'000'000};
    const auto summary = planar_region::preflight(rings, triangles, limits, in_use, h.below(1000));
    if (!summary) continue;
    ASSERT_LE(summary->area_low, summary->area_high);
    ASSERT_GE(summary->area_low, 0.0);  // a subnormal region encloses its area from 0
    ASSERT_GT(summary->area_high, 0.0);
    ++passed;
  }
  EXPECT_GT(passed, 0);  // the sweep reaches whole validations too
}

// A cache built from random faces (world point = (u, v, z)) with some vertices and indices
// damaged.
TEST(HostileInput, CacheVerificationAnswersEveryCache) {
  Hostile h(5);
  int passed = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    std::vector<CacheFace> faces(h.below(3));
    std::vector<CacheVertex> vertices;
    for (CacheFace& face : faces) {
      face.uv_rings = h.rings();
      face.reversed = h.below(2) == 0;
      const double z = h.coordinate();
      for (const PlanarRing& ring : face.uv_rings) {
        WorldRing& world = face.world_rings.emplace_back();
        for (const PlanarPoint& p : ring) {
          world.push_back({p[0], p[1], z});
          vertices.push_back(
              {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(z)});
        }
        if (!world.empty() && h.below(15) == 0) world.pop_back();  // a layout mismatch now and then
      }
    }
    for (CacheVertex& v : vertices) {
      if (h.below(15) == 0) v[h.below(3)] = static_cast<float>(h.coordinate());
    }
    const std::vector<TriangleIndex> triangles = h.triangles(vertices.size());
    const double storage_error = h.below(10) == 0 ? h.coordinate() : 0.001;
    const auto check =
        planar_cache::verify_display_cache(faces, vertices, triangles, storage_error, 0);
    if (check) {
      ASSERT_EQ(check->faces, faces.size());
      ASSERT_EQ(check->triangles, triangles.size());
      ++passed;
    }
  }
  EXPECT_GT(passed, 0);
}

}  // namespace
}  // namespace ov::kernel_adapter
