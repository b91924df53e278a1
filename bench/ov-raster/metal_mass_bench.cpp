// Speed and accuracy of the metal-mass raster. Speed: one run on a ring of 200 stone seats
// (a torus minus 200 small octahedra in one subtracting Group) as the grid side grows (the work
// should grow with the side squared), the band preparation alone on the same grids, and the
// whole fine grid (2047 cells) as the number of seats grows. Accuracy: the relative volume error
// against the exact volume of the same triangle mesh for a sphere and a torus as the cell
// shrinks.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "ov-raster/render/scene_metal_mass.hpp"
#include "ov-raster/prepare/banded_prepare.hpp"
#include "ov-raster/snapshot/snapshot_build.hpp"
#include "ov-raster/snapshot/snapshot_view.hpp"
#include "ov-scene/scene_root_lists.hpp"

namespace ov::raster {
namespace {

struct Mesh {
  std::vector<Point3f> points;
  std::vector<std::array<std::uint32_t, 3>> triangles;
};

jcd::Matrix identity_words() {
  jcd::Matrix w{};
  const Mat4 id = Mat4::identity();
  for (std::size_t i = 0; i < 16; ++i) w[i] = std::bit_cast<std::uint32_t>(id[i]);
  return w;
}

jcd::Facet facet_of(const Mesh& m) {
  jcd::Facet f;
  f.header.facet_frame = identity_words();
  f.header.placement = identity_words();
  for (const Point3f& p : m.points) f.points.push_back({p.x, p.y, p.z, 0});
  for (const auto& t : m.triangles) {
    f.polygon_sizes.push_back(3);
    f.polygon_indices.insert(f.polygon_indices.end(), t.begin(), t.end());
  }
  return f;
}

// A torus around the z axis (major radius R, tube radius r), outward triangles.
Mesh torus(float cx, float cy, float cz, float R, float r, std::uint32_t nu, std::uint32_t nv) {
  Mesh m;
  for (std::uint32_t i = 0; i < nu; ++i)
    for (std::uint32_t j = 0; j < nv; ++j) {
      const double u = 2 * M_PI * i / nu, v = 2 * M_PI * j / nv;
      const double d = R + r * std::cos(v);
      m.points.push_back(
          {cx + float(d * std::cos(u)), cy + float(d * std::sin(u)), cz + float(r * std::sin(v))});
    }
  auto at = [&](std::uint32_t i, std::uint32_t j) { return (i % nu) * nv + (j % nv); };
  for (std::uint32_t i = 0; i < nu; ++i)
    for (std::uint32_t j = 0; j < nv; ++j) {
      m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return m;
}

// A sphere of radius r with nu segments around and nv from pole to pole.
Mesh sphere(float r, std::uint32_t nu, std::uint32_t nv) {
  Mesh m;
  m.points.push_back({0, 0, -r});
  for (std::uint32_t j = 1; j < nv; ++j)
    for (std::uint32_t i = 0; i < nu; ++i) {
      const double v = -M_PI / 2 + M_PI * j / nv, u = 2 * M_PI * i / nu;
      m.points.push_back({float(r * std::cos(v) * std::cos(u)),
                          float(r * std::cos(v) * std::sin(u)), float(r * std::sin(v))});
    }
  m.points.push_back({0, 0, r});
  const auto top = static_cast<std::uint32_t>(m.points.size() - 1);
  auto at = [&](std::uint32_t j, std::uint32_t i) { return 1 + (j - 1) * nu + i % nu; };
  for (std::uint32_t i = 0; i < nu; ++i) {
    m.triangles.push_back({0, at(1, i + 1), at(1, i)});
    m.triangles.push_back({top, at(nv - 1, i), at(nv - 1, i + 1)});
  }
  for (std::uint32_t j = 1; j + 1 < nv; ++j)
    for (std::uint32_t i = 0; i < nu; ++i) {
      m.triangles.push_back({at(j, i), at(j, i + 1), at(j + 1, i + 1)});
      m.triangles.push_back({at(j, i), at(j + 1, i + 1), at(j + 1, i)});
    }
  return m;
}

Mesh octahedron(float cx, float cy, float cz, float r) {
  Mesh m;
  m.points = {{cx + r, cy, cz}, {cx - r, cy, cz}, {cx, cy + r, cz},
              {cx, cy - r, cz}, {cx, cy, cz + r}, {cx, cy, cz - r}};
  m.triangles = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                 {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  return m;
}

double exact_volume(const Mesh& m) {
  double v = 0;
  for (const auto& t : m.triangles) {
    const Point3f& a = m.points[t[0]];
    const Point3f& b = m.points[t[1]];
    const Point3f& c = m.points[t[2]];
    v += (double{a.x} * (double{b.y} * c.z - double{b.z} * c.y) -
          double{a.y} * (double{b.x} * c.z - double{b.z} * c.x) +
          double{a.z} * (double{b.x} * c.y - double{b.y} * c.x)) /
         6;
  }
  return v;
}

// A ring of major radius `radius` mm with `stones` seats cut into its top.
scene::SceneRootLists ring(std::uint32_t stones, float radius = 9) {
  jcd::Group g;
  g.header.facet_frame = identity_words();
  g.header.placement = identity_words();
  g.aux_matrix = identity_words();
  g.group_kind = 4;
  g.members.resize(stones + 1);
  g.members[0].kind = facet_of(torus(0, 0, 0, radius, 1.5f, 192, 32));
  for (std::uint32_t k = 0; k < stones; ++k) {
    const double a = 2 * M_PI * k / stones;
    g.members[k + 1].kind =
        facet_of(octahedron(float(radius * std::cos(a)), float(radius * std::sin(a)), 1.5f,
                            float(std::min(0.6, 0.9 * M_PI * radius / stones))));
  }
  std::vector<jcd::JcdEntry> objects{{g, jcd::kMarkerColon}};
  return scene::build_scene_root_lists(objects, 0, nullptr, scene::LayerOptions::all_enabled());
}

MassBounds bounds_of(const scene::SceneRootLists& s) {
  MassBounds b{1e30f, 1e30f, 1e30f, -1e30f, -1e30f};
  for (const auto& o : s.objects)
    for (const Point3f& p : o.placed_points) {
      b.min_x = std::min(b.min_x, p.x);
      b.min_y = std::min(b.min_y, p.y);
      b.min_z = std::min(b.min_z, p.z);
      b.max_x = std::max(b.max_x, p.x);
      b.max_y = std::max(b.max_y, p.y);
    }
  return b;
}

void BM_RingMassRun(benchmark::State& state) {
  const auto scene = ring(200);
  const MassBounds b = bounds_of(scene);
  const double cell = (double{b.max_x} - b.min_x) / double(state.range(0));
  double volume = 0;
  for (auto _ : state) {
    const auto r = run_metal_mass_raster(scene, b, cell, nullptr);
    if (!r) state.SkipWithError(r.error().c_str());
    volume = r ? r->volume_mm3 : 0;
  }
  state.counters["volume_mm3"] = volume;
}
BENCHMARK(BM_RingMassRun)->Arg(256)->Arg(512)->Arg(1024)->Arg(2047)->Unit(benchmark::kMillisecond);

// The band preparations of the same run alone (16-row bands, as the estimator takes them when
// they fit).
void BM_RingBandPreparation(benchmark::State& state) {
  const auto scene = ring(200);
  const MassBounds b = bounds_of(scene);
  const double cell = (double{b.max_x} - b.min_x) / double(state.range(0));
  const auto grid = *mass_grid(b, cell);
  SnapshotCamera camera;
  const auto s = static_cast<float>(1 / cell);
  camera.projection = Mat4{{s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, float(-0.5 - b.min_x / cell),
                            float(-0.5 - b.min_y / cell), float(-b.min_z / cell), 1}};
  const auto blob =
      *build_raster_snapshot(scene, camera, grid[0], grid[1], true, std::nullopt, {}, 0);
  const auto view = *view_qtrs_snapshot(blob.bytes);
  for (auto _ : state) {
    BandedPreparation banded = compute_window_candidates(view);
    for (std::int32_t first = 0; first < std::int32_t(grid[1]); first += 16)
      benchmark::DoNotOptimize(
          prepare_band(banded, first, std::min<std::int32_t>(first + 16, grid[1]) - 1));
  }
}
BENCHMARK(BM_RingBandPreparation)
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024)
    ->Arg(2047)
    ->Unit(benchmark::kMillisecond);

// The whole estimate (coarse and fine runs) as the seats and the ring grow: range(0) seats,
// range(1) the major radius in mm (49.6 mm and more give the full 2047-cell fine grid).
void BM_RingWholeEstimate(benchmark::State& state) {
  const auto scene =
      ring(static_cast<std::uint32_t>(state.range(0)), static_cast<float>(state.range(1)));
  for (auto _ : state) {
    const auto r = estimate_scene_metal_mass(scene, nullptr);
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_RingWholeEstimate)
    ->ArgsProduct({{200, 1000, 4000, 16000}, {9, 25, 50}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Relative volume error against the mesh's exact volume; range(0) 0 sphere, 1 torus; range(1)
// the cell in micrometres.
void BM_MassAccuracy(benchmark::State& state) {
  const Mesh m = state.range(0) == 0 ? sphere(5, 128, 64) : torus(0, 0, 0, 8, 2, 192, 64);
  std::vector<jcd::JcdEntry> objects{{facet_of(m), jcd::kMarkerColon}};
  const auto scene =
      scene::build_scene_root_lists(objects, 0, nullptr, scene::LayerOptions::all_enabled());
  const MassBounds b = bounds_of(scene);
  const double cell = double(state.range(1)) / 1000;
  double error = 0;
  for (auto _ : state) {
    const auto r = run_metal_mass_raster(scene, b, cell, nullptr);
    if (!r) state.SkipWithError(r.error().c_str());
    error = r ? (r->volume_mm3 - exact_volume(m)) / exact_volume(m) : 0;
  }
  state.counters["relative_error"] = error;
}
BENCHMARK(BM_MassAccuracy)
    ->ArgsProduct({{0, 1}, {400, 200, 100, 50, 25}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace ov::raster

BENCHMARK_MAIN();
