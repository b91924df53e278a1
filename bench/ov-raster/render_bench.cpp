// Speed of the CPU renderer: render_snapshot over a prepared whole image, per frame and per
// megapixel, for a closed 20k-triangle facet body, a facet ring minus sixteen gem cutters under
// a difference node, and a textured body; at several image sizes and thread counts, with the
// load imbalance of the row chunks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "ov-raster/render/render.hpp"
#include "ov-raster/render/render_tree.hpp"
#include "ov-raster/prepare/preparation.hpp"
#include "ov-raster/snapshot/snapshot_build.hpp"
#include "ov-scene/facet_mesh.hpp"
#include "ov-scene/material_resources/render_materials.hpp"

namespace ov::raster {
namespace {

// The pool is sized once per process, from this variable when no budget is configured.
const bool kPoolThreads = (::setenv("OV_KELVO_RASTER_THREADS", "16", 0), true);

constexpr double kPi = 3.14159265358979323846;

// A closed torus-like surface of revolution around the z axis through (cx, cy): rings x segments
// quads, each split into two triangles. `tube` 0 gives a sphere of radius `radius`.
scene::FacetMesh revolution(float cx, float cy, float radius, float tube, std::uint32_t rings,
                            std::uint32_t segments) {
  // Row i holds `segments` points, so point (i, j) has index i * segments + j. Rows run from 0 to
  // `rings` inclusive: 100 x 100 gives 101 rows and 10,100 points.
  scene::FacetMesh m;
  for (std::uint32_t i = 0; i <= rings; ++i) {
    const double a = kPi * i / rings;  // 0..pi
    for (std::uint32_t j = 0; j < segments; ++j) {
      const double b = 2 * kPi * j / segments;
      double r = 0;
      double z = 0;
      if (tube > 0) {
        // The angle a covers only half a turn, enough for a sphere from pole to pole; doubling it
        // takes the tube's section once round, so the last row lands on the first again, up to
        // rounding.
        const double t = 2 * a;
        r = radius + tube * std::cos(t);
        z = tube * std::sin(t);
      } else {
        r = radius * std::sin(a);
        z = radius * std::cos(a);
      }
      m.points.push_back({static_cast<float>(cx + r * std::cos(b)),
                          static_cast<float>(cy + r * std::sin(b)), static_cast<float>(z)});
    }
  }
  const std::uint32_t last_ring = tube > 0 ? rings : rings;
  for (std::uint32_t i = 0; i < last_ring; ++i) {
    for (std::uint32_t j = 0; j < segments; ++j) {
      // The last segment joins back to column 0, so the seam shares its points instead of doubling
      // them.
      const std::uint32_t n = (j + 1) % segments;
      const std::uint32_t a = i * segments + j;
      const std::uint32_t b = i * segments + n;
      const std::uint32_t c = (i + 1) * segments + n;
      const std::uint32_t d = (i + 1) * segments + j;
      // The quad a, b, c, d is cut along a-c. On a sphere a and b coincide at the first pole and c
      // and d at the last, so one of the two triangles there has no area; the 100 x 100 sphere's
      // 20,000 triangles include 200 such.
      m.polygon_sizes.insert(m.polygon_sizes.end(), {3, 3});
      m.polygon_indices.insert(m.polygon_indices.end(), {a, b, c, a, c, d});
    }
  }
  return m;
}

// An octagonal prism along z, closed by its two caps.
scene::FacetMesh cutter(float cx, float cy, float r, float z0, float z1) {
  scene::FacetMesh m;
  // Corner k puts its z0 point at index 2k and its z1 point at 2k + 1; the sides and caps below
  // rely on this pairing.
  for (std::uint32_t k = 0; k < 8; ++k) {
    const double a = 2 * kPi * k / 8;
    const auto x = static_cast<float>(cx + r * std::cos(a));
    const auto y = static_cast<float>(cy + r * std::sin(a));
    m.points.push_back({x, y, z0});
    m.points.push_back({x, y, z1});
  }
  for (std::uint32_t k = 0; k < 8; ++k) {
    const std::uint32_t n = (k + 1) % 8;
    m.polygon_sizes.push_back(4);
    m.polygon_indices.insert(m.polygon_indices.end(), {2 * k, 2 * n, 2 * n + 1, 2 * k + 1});
  }
  m.polygon_sizes.insert(m.polygon_sizes.end(), {8, 8});
  // One cap is listed backwards (14, 12, ..., 0) and the other forwards (1, 3, ..., 15), so both
  // wind the same way seen from outside the prism.
  for (std::uint32_t k = 8; k-- > 0;) m.polygon_indices.push_back(2 * k);
  for (std::uint32_t k = 0; k < 8; ++k) m.polygon_indices.push_back(2 * k + 1);
  return m;
}

// The values are the "scene" arguments of the benchmarks, which cast them without a check, so the
// two have to stay in step.
enum class SceneKind { body = 0, ring = 1, textured = 2 };

// The request made from a Frame points at its `view`, so the Frame has to stay in place and
// outlive the request.
struct Frame {
  QtrsSnapshot blob;
  SnapshotView view;
  PreparedScene prepared;
  std::vector<std::uint64_t> sizes;
  std::vector<std::vector<std::uint32_t>> groups;
  std::vector<texture::TextureView> textures;
  std::vector<std::uint8_t> image;
};

scene::RenderMaterial material() {
  scene::RenderMaterial m;
  m.ambient = {0.2f, 0.16f, 0.06f};
  m.diffuse = {0.85f, 0.68f, 0.25f};
  m.shininess_squared = 0.5f;
  return m;
}

std::unique_ptr<Frame> frame(SceneKind kind, std::uint32_t size) {
  // Lengths are given as fractions of n, so a larger image shows the same picture with more
  // pixels.
  const float n = static_cast<float>(size);
  std::vector<scene::FacetMesh> meshes;
  RasterSceneInput in;
  in.width = in.height = size;
  in.shading_mode = 1;
  in.shading_point = {n / 2, n / 2, n / 2};
  switch (kind) {
    case SceneKind::body:
    case SceneKind::textured:
      meshes.push_back(revolution(n / 2, n / 2, 0.4f * n, 0, 100, 100));  // 20,000 triangles
      break;
    case SceneKind::ring: {
      meshes.push_back(revolution(n / 2, n / 2, 0.35f * n, 0.06f * n, 32, 96));
      for (int k = 0; k < 16; ++k) {
        const double a = 2 * kPi * k / 16;
        // The cutters stand on the tube's centre line and reach from z = 0 to 0.2 n, past the
        // tube's top at 0.06 n, so they open pits in its upper half.
        meshes.push_back(cutter(static_cast<float>(n / 2 + 0.35 * n * std::cos(a)),
                                static_cast<float>(n / 2 + 0.35 * n * std::sin(a)), 0.025f * n, 0,
                                0.2f * n));
      }
      // The root's 17 has to match the leaves pushed after it: leaf 0 is the ring and leaves 1 to
      // 16 are the cutters, in the order of `meshes`.
      std::vector<RenderNode> tree = {{RenderNode::kContainer, RenderNode::kDifference, -1, 17}};
      for (std::int32_t i = 0; i < 17; ++i) tree.push_back(RenderNode::leaf(i));
      in.set_render_tree(std::move(tree), 0);
      break;
    }
  }
  scene::RenderMaterial m = material();
  if (kind == SceneKind::textured) {
    texture::TextureImage checker{std::vector<std::uint8_t>(256 * 768), 256, 256, 768};
    // x counts bytes, three to a pixel, so x / 3 / 16 is the column of a 16-pixel tile. In row 0,
    // byte 47 belongs to pixel 15 and gets 40, while byte 48 starts pixel 16 and gets 230.
    for (std::uint32_t y = 0; y < 256; ++y)
      for (std::uint32_t x = 0; x < 768; ++x)
        checker.pixels[y * 768 + x] = ((x / 3 / 16 + y / 16) % 2) != 0 ? 230 : 40;
    in.textures.push_back(std::move(checker));
    m.texture_ref = 1;
    m.maps_present = m.maps_present_copy = 1;
    m.mapping_mode = 1;  // planar through the texture matrix
    m.mapping_matrix = Mat4::identity();
    // Entries 0, 5 and 10 are the diagonal scale of the 4 x 4 matrix; 2 / n turns the image's
    // width into 2.
    for (const std::size_t i : {0u, 5u, 10u}) m.mapping_matrix[i] = 2.0f / n;
  }
  for (const scene::FacetMesh& mesh : meshes) {
    RasterObject o;
    o.kind = kFacetKind;
    o.payload = scene::facet_mesh_bytes(mesh);
    o.point_count = static_cast<std::uint32_t>(mesh.points.size());
    o.polygon_count = static_cast<std::uint32_t>(mesh.polygon_sizes.size());
    // Read before the material is appended, so object i gets material i.
    o.material_index = static_cast<std::uint32_t>(in.materials.size());
    in.objects.push_back(std::move(o));
    in.materials.push_back(scene::render_material_bytes(m));
  }
  auto f = std::make_unique<Frame>();
  // The blob is stored in the frame first, because the view is taken over its bytes.
  f->blob = *write_qtrs_snapshot(in);
  f->view = *view_qtrs_snapshot(f->blob.bytes);
  // The last row is inclusive here, while `end_row` in the request is one past it.
  f->prepared = *prepare_rows(f->view, 0, static_cast<std::int32_t>(size) - 1);
  f->sizes = *tree_subtree_sizes(f->view);
  f->groups = group_prepared_by_source(f->view, f->prepared.objects);
  for (const TextureSlice& t : f->view.texture_slices(1, 1))
    f->textures.push_back({t.pixels, t.width, t.height, t.stride});
  f->image.assign(std::size_t{size} * size * 3, 0);
  return f;
}

RenderRequest request(Frame& f) {
  RenderRequest rq;
  rq.view = &f.view;
  rq.prepared = f.prepared.objects;
  rq.materials = f.prepared.materials;
  rq.subtree_sizes = f.sizes;
  rq.source_groups = f.groups;
  rq.textures = f.textures;
  rq.start_row = 0;
  rq.end_row = static_cast<std::int32_t>(f.view.height());
  rq.output = f.image;
  return rq;
}

void report(benchmark::State& state, std::uint32_t size) {
  const double pixels = double{static_cast<double>(size)} * size;
  // The rate multiplies by the iterations and divides by the time: 1024 x 1024 is 1.048576
  // megapixels, so 10 ms a frame reports about 105.
  state.counters["Mpixel/s"] =
      benchmark::Counter(pixels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RenderSize(benchmark::State& state) {
  const auto kind = static_cast<SceneKind>(state.range(0));
  const auto size = static_cast<std::uint32_t>(state.range(1));
  // Building and preparing the scene stay outside the timed loop, which renders into the same
  // image over and over.
  auto f = frame(kind, size);
  const RenderRequest rq = request(*f);
  for (auto _ : state) benchmark::DoNotOptimize(render_snapshot(rq));
  report(state, size);
}
BENCHMARK(BM_RenderSize)
    ->ArgNames({"scene", "size"})
    ->ArgsProduct({{0, 1, 2}, {512, 1024, 2048, 4096}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Fixed thread counts at 1024 x 1024, with the imbalance of the chunks (the slowest chunk's
// time over the mean, each chunk timed alone on one thread).
void BM_RenderThreads(benchmark::State& state) {
  const auto kind = static_cast<SceneKind>(state.range(0));
  const auto threads = static_cast<std::uint64_t>(state.range(1));
  constexpr std::uint32_t kSize = 1024;
  auto f = frame(kind, kSize);
  const RenderRequest rq = request(*f);
  for (auto _ : state) benchmark::DoNotOptimize(render_snapshot_threads(rq, threads));
  report(state, kSize);
  const auto chunks = row_chunks(kSize, threads, threads);
  double longest = 0;
  double total = 0;
  std::int32_t first = 0;
  for (const std::uint32_t rows : chunks) {
    // Allocated and filled before the clock starts, so the chunk's time covers only the rendering.
    std::vector<float> depth(std::size_t{rows} * kSize, -INFINITY);
    const auto t0 = std::chrono::steady_clock::now();
    render_row_job(
        rq, first, first + static_cast<std::int32_t>(rows), first,
        std::span(f->image).subspan(std::size_t(first) * kSize * 3, std::size_t{rows} * kSize * 3),
        depth);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    longest = std::max(longest, s);
    total += s;
    first += static_cast<std::int32_t>(rows);
  }
  // Chunk times of 1, 1, 1 and 3 ms have a mean of 1.5 and give 2; an even split gives 1, as does
  // a total too small to measure.
  state.counters["imbalance"] =
      total > 0 ? longest / (total / static_cast<double>(chunks.size())) : 1;
}
BENCHMARK(BM_RenderThreads)
    ->ArgNames({"scene", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 2, 4, 8, 16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace ov::raster
BENCHMARK_MAIN();
