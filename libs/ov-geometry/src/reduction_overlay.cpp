// Overlay samples and their per-thread memo.
#include "reduction_overlay.hpp"

#include <algorithm>
#include <cstddef>
#include <unordered_map>

namespace ov::geometry::surface_export_reduction::detail {
namespace {

// Counts OverlaySample entries, not shapes or bytes. The same limit applies to a single list and
// to the total one thread's memo holds.
constexpr std::size_t kSampleBudget = 200'000;

struct Vec2 {
  double r = 0;
  double c = 0;
};

// Twice the signed area spanned by a and b, with the row as first axis. The legs (1,0) and (1,1)
// give 1*1 - 0*1 = 1, so both fine triangles of a quad count as positive.
double cross(Vec2 a, Vec2 b) { return a.r * b.c - a.c * b.r; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.r - b.r, a.c - b.c}; }
Vec2 to_vec(GridPoint p) { return {static_cast<double>(p.row), static_cast<double>(p.col)}; }

// Barycentric weights of p in the triangle (a, b, c) of doubled signed area `area`.
std::array<double, 3> barycentric(const std::array<Vec2, 3>& t, double area, Vec2 p) {
  // Each weight is the area opposite its vertex divided by the whole, so `area` must not be zero.
  // At p = t[0] the result is {1, 0, 0}.
  return {cross(t[1] - p, t[2] - p) / area, cross(t[2] - p, t[0] - p) / area,
          cross(t[0] - p, t[1] - p) / area};
}

// Fixed-capacity polygon: a triangle clipped by three half-planes has at most six vertices.
struct Polygon {
  std::array<Vec2, 8> v;
  int n = 0;
};

// Keeps the part of `in` where the edge function of (a -> b), positive towards the opposite
// vertex, is 0 or more.
Polygon clip(const Polygon& in, Vec2 a, Vec2 b) {
  Polygon out;
  // An earlier clip may have removed everything; without this return the index n - 1 below would
  // be -1.
  if (in.n == 0) return out;
  auto edge = [&](Vec2 p) { return cross(b - a, p - a); };
  Vec2 prev = in.v[static_cast<std::size_t>(in.n - 1)];
  double e_prev = edge(prev);
  for (int i = 0; i < in.n; ++i) {
    const Vec2 cur = in.v[static_cast<std::size_t>(i)];
    const double e_cur = edge(cur);
    const bool cur_in = e_cur >= 0;
    const bool prev_in = e_prev >= 0;
    if (cur_in != prev_in) {
      // The two edge values lie on different sides of the test, so the divisor cannot be zero.
      // With e_prev = 1 and e_cur = -3, f is 0.25. A vertex exactly on the edge can be emitted
      // twice, which leaves the outline unchanged.
      const double f = e_prev / (e_prev - e_cur);
      out.v[static_cast<std::size_t>(out.n++)] = {prev.r + (cur.r - prev.r) * f,
                                                  prev.c + (cur.c - prev.c) * f};
    }
    // The crossing point goes in before the current vertex, which keeps the output in boundary
    // order for the next clip.
    if (cur_in) out.v[static_cast<std::size_t>(out.n++)] = cur;
    prev = cur;
    e_prev = e_cur;
  }
  return out;
}

struct ShapeKeyHash {
  std::size_t operator()(const ShapeKey& k) const {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t x : k) h = (h ^ x) * 0x100000001B3ull + (h >> 29);
    return static_cast<std::size_t>(h);
  }
};

// `total` is the sum of the sizes of the lists held, so both must change together.
struct ShapeCache {
  std::unordered_map<ShapeKey, OverlaySamples, ShapeKeyHash> lists;
  std::size_t total = 0;
};

ShapeCache& thread_cache() {
  thread_local ShapeCache cache;
  return cache;
}

}  // namespace

std::vector<OverlaySample> compute_overlay_samples(const ShapeKey& shape) {
  const std::array<GridPoint, 3> coarse_grid{
      GridPoint{shape[0], shape[1]}, GridPoint{shape[2], shape[3]}, GridPoint{shape[4], shape[5]}};
  const std::array<Vec2, 3> coarse{to_vec(coarse_grid[0]), to_vec(coarse_grid[1]),
                                   to_vec(coarse_grid[2])};
  // Must be positive, because clip keeps the side where the edge function is 0 or more. Shape
  // {0,0, 2,0, 2,2} gives 2*2 - 0*2 = 4.
  const double coarse_area = cross(coarse[1] - coarse[0], coarse[2] - coarse[0]);
  std::uint64_t max_row = 0;
  std::uint64_t max_col = 0;
  // The key is relative to the triangle's minimum row and column, so the maxima alone bound the
  // box.
  for (const GridPoint& p : coarse_grid) {
    max_row = std::max(max_row, p.row);
    max_col = std::max(max_col, p.col);
  }
  std::vector<OverlaySample> samples;
  for (std::uint64_t r = 0; r < max_row; ++r) {
    for (std::uint64_t c = 0; c < max_col; ++c) {
      // The diagonal runs from (r, c) to (r + 1, c + 1), the same split prepare_surface_mesh gives
      // its quads.
      const std::array<std::array<GridPoint, 3>, 2> fine_triangles{{
          {GridPoint{r, c}, GridPoint{r + 1, c}, GridPoint{r + 1, c + 1}},
          {GridPoint{r, c}, GridPoint{r + 1, c + 1}, GridPoint{r, c + 1}},
      }};
      for (const auto& fine_grid : fine_triangles) {
        const std::array<Vec2, 3> fine{to_vec(fine_grid[0]), to_vec(fine_grid[1]),
                                       to_vec(fine_grid[2])};
        Polygon poly;
        poly.n = 3;
        poly.v[0] = fine[0];
        poly.v[1] = fine[1];
        poly.v[2] = fine[2];
        poly = clip(poly, coarse[0], coarse[1]);
        poly = clip(poly, coarse[1], coarse[2]);
        poly = clip(poly, coarse[2], coarse[0]);
        const double fine_area = cross(fine[1] - fine[0], fine[2] - fine[0]);
        // A fine triangle wholly outside has no vertices left and adds nothing. Points shared by
        // neighbouring fine triangles are added once for each, with that triangle's own weights.
        for (int i = 0; i < poly.n; ++i) {
          const Vec2 p = poly.v[static_cast<std::size_t>(i)];
          samples.push_back(
              {fine_grid, barycentric(fine, fine_area, p), barycentric(coarse, coarse_area, p)});
        }
      }
    }
  }
  return samples;
}

OverlaySamples shape_samples(const ShapeKey& shape) {
  ShapeCache& cache = thread_cache();
  // The caller gets shared ownership, so a list already handed out survives a later clear of the
  // memo.
  if (auto it = cache.lists.find(shape); it != cache.lists.end()) return it->second;
  auto list = std::make_shared<const std::vector<OverlaySample>>(compute_overlay_samples(shape));
  const std::size_t size = list->size();
  if (size > kSampleBudget) return list;
  // With 150,000 samples held, a list of 60,000 would make 210,000, so everything is dropped and
  // the total restarts at 60,000.
  if (cache.total + size > kSampleBudget) {
    cache.lists.clear();
    cache.total = 0;
  }
  cache.lists.emplace(shape, list);
  cache.total += size;
  return list;
}

std::uint64_t cached_sample_count() { return thread_cache().total; }

}  // namespace ov::geometry::surface_export_reduction::detail
