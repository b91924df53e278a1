// Speed of the lighting of one image row alone (shade_row_hits in material shading): a 4096-pixel
// row of untextured triangle spans of a few columns each, as a finely meshed smooth body gives
// them, every span's end normals already kept by its row walk, one opaque material and the
// default light; per row and per pixel. BM_RowShadingEitherEnd has end A on either side.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "ov-raster/material.hpp"
#include "ov-raster/snapshot/snapshot.hpp"
#include "ov-scene/material_resources/render_materials.hpp"

namespace ov::raster {
namespace {

constexpr std::int32_t kWidth = 4096;

struct Row {
  ShadingContext context;
  std::vector<PreparedMaterial> materials;
  TriangleRowWalk walk;
  std::vector<PlainSpan> plain;
  std::vector<RowHit> hits;
  std::vector<std::uint8_t> bytes;
};

// Spans `columns` wide (range argument; 0: one to three columns, drawn from a fixed sequence)
// with smoothly turning normals, each column hit once; with `either_end`, end A is on the left
// or on the right as a second fixed sequence draws it (as a mesh's triangle spans have it).
void setup(Row& r, std::int32_t columns, bool either_end = false) {
  std::uint32_t seed = 12345;
  std::uint32_t ends = 54321;
  const auto width = [&] {
    if (columns != 0) return columns;
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::int32_t>(1 + (seed >> 16) % 3);
  };
  scene::RenderMaterial m;
  m.ambient = {0.2f, 0.16f, 0.06f};
  m.diffuse = {0.85f, 0.68f, 0.25f};
  m.shininess_squared = 0.5f;
  r.materials = {*unpack_render_material(scene::render_material_bytes(m))};
  r.context.centre_x = kWidth / 2;
  r.context.centre_y = kWidth / 2;
  r.context.depth_reference = kWidth / 2;
  r.context.reflection = Mat4::identity();
  r.context.materials = {shading_material(r.materials[0])};
  r.context.presence.assign(1, {1, 1, 1, 1});
  constexpr std::int32_t kRow = 7;
  const auto normal_at = [](float x) {
    const double a = (x / kWidth - 0.5) * 3.0;
    return Point3f{static_cast<float>(std::sin(a)), 0.3f, static_cast<float>(std::cos(a))};
  };
  for (std::int32_t k = 0, w = width(); k < kWidth; k += w, w = width()) {
    const auto entry = static_cast<std::uint32_t>(r.walk.current.size());
    const float xa = static_cast<float>(k) - 0.25f;
    const float xb = static_cast<float>(k + w) - 0.25f;
    r.walk.current.emplace_back(entry, TriangleRowWalk::Points{0}, std::array<float, 4>{},
                                std::array<float, 4>{}, kRow);
    r.walk.current.back().normals_row = kRow;
    TriangleRowWalk::Normals& n = r.walk.current_normals.at_new(entry);
    n.normal = {normal_at(xa), normal_at(xb)};
    n.normal_step = {};
    PlainSpan s;
    ends = ends * 1664525u + 1013904223u;
    const bool swapped = either_end && (ends >> 20) % 2 == 0;
    s.x_a = swapped ? xb : xa;
    s.x_b = swapped ? xa : xb;
    if (swapped) std::swap(n.normal[0], n.normal[1]);
    s.first_column = k;
    s.material_index = 0;
    s.walk = &r.walk;
    s.entry = entry;
    s.row = kRow;
    r.plain.push_back(s);
    for (std::int32_t c = k; c < k + w && c < kWidth; ++c)
      r.hits.push_back({kPlainSpanHit | entry, 1.0f, c});
  }
  r.bytes.assign(3 * kWidth, 0);
}

void run(benchmark::State& state, bool either_end) {
  Row r;
  setup(r, static_cast<std::int32_t>(state.range(0)), either_end);
  for (auto _ : state) {
    for (PlainSpan& s : r.plain) s.tag = SpanInterpolationState::Tag::not_started;
    shade_row_hits(r.context, r.materials, {}, {{}, {}, {}, r.plain}, r.hits, 7, 1,
                   r.bytes.data(), false);
    benchmark::DoNotOptimize(r.bytes.data());
  }
  state.counters["ns/pixel"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kWidth,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_RowShading(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_RowShading)->ArgName("columns")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(8);
void BM_RowShadingEitherEnd(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_RowShadingEitherEnd)->ArgName("columns")->Arg(0)->Arg(2)->Arg(8);

}  // namespace
}  // namespace ov::raster

BENCHMARK_MAIN();
