// Speed of the raster preparation: a whole image against bands of 16, 64 and 256 rows on a ring
// of Blocks (Blocks have no window, so every band prepares every Block again), and the sampling
// of one surface of about a million samples. Peak RSS is reported as a counter.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>

#include "ov-raster/prepare/banded_prepare.hpp"
#include "ov-raster/prepare/preparation.hpp"
#include "ov-raster/prepare/surface_object.hpp"
#include "ov-raster/snapshot/block_payload.hpp"
#include "ov-raster/snapshot/snapshot_build.hpp"

namespace ov::raster {
namespace {

constexpr std::uint32_t kImage = 1024;

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

// A Block shaped like a small prism: one side of 6 x 6 padded controls, a triangle cap at each
// end, centred at (cx, cy) with radius r.
BlockPayloadInput prism(float cx, float cy, float r) {
  BlockPayloadInput b;
  BlockSurface side;
  side.pu = side.pv = 6;
  side.su = side.sv = 4;
  for (int i = 0; i < 36; ++i) {
    const double a = 2 * M_PI * (i % 6) / 3.0;
    side.points.push_back(
        {cx + r * float(std::cos(a)), cy + r * float(std::sin(a)), float(i / 6) * r / 3});
  }
  b.surfaces.push_back(side);
  for (float z : {0.0f, 1.0f}) {
    const Point3f p0{cx + r, cy, z * r}, p1{cx - r / 2, cy + r, z * r},
        p2{cx - r / 2, cy - r, z * r};
    (z == 0 ? b.near_caps : b.far_caps).push_back({p0, p1, p2});
  }
  b.depth_axis = 2;
  return b;
}

QtrsSnapshot block_ring(int count) {
  RasterSceneInput in;
  in.width = in.height = kImage;
  in.shading_mode = 1;
  in.materials.emplace_back();
  std::vector<RenderNode> nodes{RenderNode{RenderNode::kContainer, RenderNode::kUnion, -1,
                                           static_cast<std::uint32_t>(count)}};
  for (int k = 0; k < count; ++k) {
    const double a = 2 * M_PI * k / count;
    RasterObject o;
    o.kind = kBlockKind;
    o.payload = *encode_block_payload(
        prism(512 + 400 * float(std::cos(a)), 512 + 400 * float(std::sin(a)), 12));
    in.objects.push_back(std::move(o));
    nodes.push_back(RenderNode::leaf(k));
  }
  in.set_render_tree(std::move(nodes), 0);
  return *write_qtrs_snapshot(in);
}

void BM_PrepareRowsWhole(benchmark::State& state) {
  const QtrsSnapshot blob = block_ring(static_cast<int>(state.range(0)));
  const SnapshotView view = *view_qtrs_snapshot(blob.bytes);
  for (auto _ : state) {
    auto scene = prepare_rows(view, 0, kImage - 1);
    benchmark::DoNotOptimize(scene);
  }
  state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_PrepareRowsWhole)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_PrepareBanded(benchmark::State& state) {
  const QtrsSnapshot blob = block_ring(400);
  const SnapshotView view = *view_qtrs_snapshot(blob.bytes);
  const auto rows = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    BandedPreparation banded = compute_window_candidates(view);
    std::uint64_t pieces = 0;
    for (std::int32_t first = 0; first < std::int32_t(kImage); first += rows) {
      const PreparedScene* band = prepare_band(banded, first, first + rows - 1);
      pieces += band != nullptr ? band->objects.size() : 0;
    }
    benchmark::DoNotOptimize(pieces);
  }
  state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_PrepareBanded)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

// A closed surface of 250 x 250 controls at 4 steps: 1001 x 1001 samples over 1000 rows.
void BM_SurfaceMillionSamples(benchmark::State& state) {
  std::vector<Point3f> points;
  for (int i = 0; i < 250; ++i) {
    for (int j = 0; j < 250; ++j) {
      points.push_back({12 + 4 * float(j), 12 + 4 * float(i), std::sin(float(i + j) * 0.05f)});
    }
  }
  RasterSceneInput in;
  in.width = in.height = kImage;
  in.shading_mode = 1;
  in.materials.emplace_back();
  SurfaceDescription s;
  s.points = points;
  s.u_count = s.v_count = 250;
  s.u_subdivisions = s.v_subdivisions = 4;
  s.u_closed = s.v_closed = 1;
  push_surface_object(in, Mat4::identity(), Mat4::identity(), 0, 0, s);
  const QtrsSnapshot blob = *write_qtrs_snapshot(in);
  const SnapshotView view = *view_qtrs_snapshot(blob.bytes);
  const ObjectRecord record = read_object_record(view.object_record(0));
  for (auto _ : state) {
    auto made = prepare_surface_object(view, record, Colour{1, 1, 1}, 0, kImage - 1);
    if (!made) state.SkipWithError(made.error().c_str());
    benchmark::DoNotOptimize(made);
  }
  state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_SurfaceMillionSamples)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ov::raster

BENCHMARK_MAIN();
