// Heap bytes a stored solid holds per triangle: a sphere as imported, and the Union of the
// offset sphere pair from the fast and from the robust engine, at about 100k and 1M
// triangles each. The bytes are the allocator's bytes in use (glibc mallinfo2, heap and
// mapped blocks) after the solid is built and its temporaries are freed, less those in use
// before, so every field the solid keeps counts, whatever its layout.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "kernel_boolean_operands.hpp"
#include "mesh-kernel/solid.hpp"

namespace {

using ov::kernel::BooleanEngine;
using ov::kernel::BooleanOp;
using ov::kernel::Solid;

double bytes_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd);
}

// kind 0: the first sphere imported; 1: fast Union; 2: robust Union.
Solid make(std::int64_t triangles, std::int64_t kind) {
  if (kind == 0)
    return ov::bench_boolean::import_solid(ov::bench_boolean::sphere_pair(triangles).first);
  const auto& [a, b] = ov::bench_boolean::solid_pair(triangles);
  return Solid::boolean(a, b, BooleanOp::Union,
                        kind == 1 ? BooleanEngine::Fast : BooleanEngine::Robust, nullptr);
}

void BM_StoredSolidBytes(benchmark::State& state) {
  const std::int64_t triangles = state.range(0);
  const std::int64_t kind = state.range(1);
  // Operands outside the count, and one Boolean first: the engine's first run leaves
  // process-wide state (about 1 MB for the robust engine) that no solid holds.
  if (kind != 0) (void)make(triangles, kind);
  double per_triangle = 0.0;
  double faces = 0.0;
  for (auto _ : state) {
    const double before = bytes_in_use();
    Solid s = make(triangles, kind);
    const double held = bytes_in_use() - before;
    faces = static_cast<double>(s.num_faces());
    per_triangle = faces > 0 ? held / faces : 0.0;
    benchmark::DoNotOptimize(s.halfedge.data());
  }
  state.counters["tris"] = faces;
  state.counters["bytes_per_tri"] = per_triangle;
}

void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"tris", "kind"});
  for (std::int64_t n : {100'000, 1'000'000})
    for (std::int64_t kind : {0, 1, 2}) b->Args({n, kind});
}
BENCHMARK(BM_StoredSolidBytes)->Apply(Args)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
