// The cell complex of the graph of two crossing tori (10k or 100k triangles each), and of two
// unions of small stones that touch along a seam (most faces uncut, far from the origin);
// exact ray winding queries from face centroids against one torus, with and without a box
// index.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "kernel_boolean_operands.hpp"
#include "mesh-kernel/robust/cells.hpp"
#include "mesh-kernel/robust/graph_geom_triangle.hpp"
#include "mesh-kernel/robust/intersection_graph_build.hpp"
#include "mesh-kernel/robust/ray_shoot.hpp"
#include "mesh-kernel/robust/soup.hpp"
#include "mesh-kernel/testing/solids.hpp"
#include "mesh-kernel/union_tree.hpp"

namespace {

using namespace ov::kernel;
using namespace ov::kernel::robust;

// Builds a torus of 2 * around * across triangles and moves it along x. A request for 10000 gives
// 50 across and 10000 / 100 = 100 around; 100000 gives 100 across and 500 around. The division
// drops any remainder, so a size that is not a multiple of 2 * across comes out smaller.
TriangleSoup torus_soup(std::int64_t triangles, double shift) {
  const auto across = static_cast<std::uint32_t>(triangles >= 100000 ? 100 : 50);
  const auto around = static_cast<std::uint32_t>(triangles / (2 * across));
  TriangleSoup soup = soup::triangles_of(test::torus_solid(around, across));
  // Coordinates lie x, y, z per corner, so t[3 * k] is the x of corner k.
  for (Triangle9& t : soup)
    for (int k = 0; k < 3; ++k) t[3 * k] += shift;
  return soup;
}

// Takes a finished graph, so that only building the complex, and releasing it again, falls inside
// the timed loop.
void time_cell_complex(benchmark::State& state, const IntersectionGraph& g) {
  std::uint64_t cells = 0;
  for (auto _ : state) {
    cells = cells::build_cell_complex(g, nullptr, nullptr)->cell_count;
    benchmark::DoNotOptimize(cells);
  }
  state.counters["faces"] = static_cast<double>(g.faces.size());
  state.counters["cells"] = static_cast<double>(cells);
}

// The second torus is the first moved by 0.5 in x. The graph is built once, before timing starts.
void BM_CellComplex(benchmark::State& state) {
  const IntersectionGraph g = *intersection_graph::build(
      torus_soup(state.range(0), 0), torus_soup(state.range(0), 0.5), nullptr, nullptr, false);
  time_cell_complex(state, g);
}

// range(0) stones (~440 triangles each) on the 10 × 10 grid of the stones union, in layers;
// the first half's union against the second's, which meet where their middle layers overlap.
void BM_CellComplexSeam(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  std::vector<Solid> stones;
  for (int i = 0; i < count; ++i)
    stones.push_back(ov::bench_boolean::import_solid(ov::bench_boolean::stone(i)));
  // Addresses are taken only after the last push_back, since growing the vector would move the
  // stones and leave the pointers dangling.
  std::vector<const Solid*> pointers;
  for (const Solid& s : stones) pointers.push_back(&s);
  const std::span<const Solid* const> all(pointers);
  // 200 stones split into 100 and 100; with an odd count the second half gets the extra stone.
  const std::size_t half = all.size() / 2;
  const Solid a = union_tree::balanced_union(all.first(half), BooleanEngine::Robust, nullptr);
  const Solid b = union_tree::balanced_union(all.subspan(half), BooleanEngine::Robust, nullptr);
  const IntersectionGraph g = *intersection_graph::build(
      soup::triangles_of(a), soup::triangles_of(b), nullptr, nullptr, false);
  time_cell_complex(state, g);
}

void BM_WindingQueries(benchmark::State& state) {
  const TriangleSoup soup = torus_soup(state.range(0), 0);
  // exact, boxes and soup run in parallel: one position means the same triangle in all three.
  std::vector<ExactTriangle> exact;
  std::vector<TriangleBox> boxes;
  for (const Triangle9& t : soup) {
    exact.push_back({rational::point3_from_f64(t[0], t[1], t[2]),
                     rational::point3_from_f64(t[3], t[4], t[5]),
                     rational::point3_from_f64(t[6], t[7], t[8])});
    boxes.push_back(TriangleBox::of(t));
  }
  WindingIndex index;
  if (state.range(1) != 0) {
    // Seeding from the first box needs a soup that is not empty.
    TriangleBox bounds = boxes[0];
    for (const TriangleBox& b : boxes)
      for (int k = 0; k < 3; ++k) {
        bounds.min[k] = std::min(bounds.min[k], b.min[k]);
        bounds.max[k] = std::max(bounds.max[k], b.max[k]);
      }
    std::vector<std::uint32_t> keys(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      keys[i] = graph_geom::morton_key(boxes, bounds, i);
      index.order.push_back(i);
    }
    // Sorts triangle numbers, not the triangles, so the parallel arrays keep their order; equal
    // keys stay in soup order.
    std::stable_sort(index.order.begin(), index.order.end(),
                     [&](auto x, auto y) { return keys[x] < keys[y]; });
    std::vector<Box> leaves;
    std::vector<std::uint32_t> codes;
    // Leaves and codes are filled in sorted order, so leaf j stands for triangle index.order[j].
    for (const std::uint64_t i : index.order) {
      Box b;
      b.min = {boxes[i].min[0], boxes[i].min[1], boxes[i].min[2]};
      b.max = {boxes[i].max[0], boxes[i].max[1], boxes[i].max[2]};
      leaves.push_back(b);
      codes.push_back(keys[i]);
    }
    index.collider = Collider(std::move(leaves), std::move(codes));
  }
  std::vector<std::uint64_t> scratch;
  std::size_t q = 0;
  std::int64_t inside = 0;
  for (auto _ : state) {
    // The stride shares no factor with 10000 or 100000, so a soup of that size has every face
    // queried before one repeats, in scattered order: with 10000 faces, 0, 7919, 5838.
    const ExactTriangle& t = exact[(q++ * 7919) % exact.size()];
    // The ray starts on the face itself and runs against its normal. Both are computed inside the
    // timed loop.
    const ExactPoint3 origin = ray_shoot::triangle_centroid(t[0], t[1], t[2]);
    const ExactPoint3 n = predicates::triangle_normal(t[0], t[1], t[2]);
    inside += ray_shoot::winding_number(origin, ExactPoint3{-n.x, -n.y, -n.z}, exact, soup, boxes,
                                        state.range(1) != 0 ? &index : nullptr, scratch, nullptr);
  }
  state.SetLabel(state.range(1) != 0 ? "indexed" : "linear");
  // The mean winding number per query, as q counts the iterations; the max avoids dividing by
  // zero.
  state.counters["inside"] =
      static_cast<double>(inside) / static_cast<double>(std::max<std::size_t>(q, 1));
}

}  // namespace

BENCHMARK(BM_CellComplex)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CellComplexSeam)->Arg(200)->Unit(benchmark::kMillisecond);
// One iteration is a single query, hence microseconds; each size runs without the index (0) and
// with it (1).
BENCHMARK(BM_WindingQueries)->ArgsProduct({{10000, 100000}, {0, 1}})->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
