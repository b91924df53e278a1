// Recorded pixels: every scene below was rendered once and the FNV-1a digest of its bytes written
// into the table. Any change of the rasteriser (span walks, fill loops, preparation order,
// chunking) must leave them unchanged at every thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../ov-resources/tests/fake_probe.hpp"
#include "ov-raster/render/render.hpp"
#include "ov-raster/render/render_tree.hpp"
#include "ov-raster/prepare/preparation.hpp"
#include "ov-raster/snapshot/block_payload.hpp"
#include "ov-raster/snapshot/snapshot_build.hpp"
#include "ov-resources/coordinator.hpp"
#include "ov-resources/ledger_store.hpp"
#include "ov-scene/facet_mesh.hpp"
#include "ov-scene/material_resources/render_materials.hpp"
#include "scene_fixture.hpp"

namespace ov::raster {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The xor comes before the multiplication, as FNV-1a requires, and the product wraps modulo 2^64.
// The order of the bytes matters, and an empty image yields the start value.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

// A lat-long body around the z axis through (cx, cy): `tube` 0 gives a sphere of radius r,
// otherwise a torus of that tube radius.
scene::FacetMesh lat_long(float cx, float cy, float r, float tube, std::uint32_t rings,
                          std::uint32_t segments) {
  scene::FacetMesh m;
  // One row more than `rings`, but no extra column: 48 rings of 48 segments give 49 x 48 = 2352
  // points.
  for (std::uint32_t i = 0; i <= rings; ++i) {
    const double a = kPi * i / rings;
    for (std::uint32_t j = 0; j < segments; ++j) {
      const double b = 2 * kPi * j / segments;
      // The angle `a` covers half a turn, enough from pole to pole of a sphere. A torus needs a
      // full turn around its tube, hence 2 * a; its first and last rows then lie on the same
      // places as separate points.
      const double radius = tube > 0 ? r + tube * std::cos(2 * a) : r * std::sin(a);
      const double z = tube > 0 ? tube * std::sin(2 * a) : r * std::cos(a);
      m.points.push_back({static_cast<float>(cx + radius * std::cos(b)),
                          static_cast<float>(cy + radius * std::sin(b)), static_cast<float>(z)});
    }
  }
  for (std::uint32_t i = 0; i < rings; ++i) {
    for (std::uint32_t j = 0; j < segments; ++j) {
      // Wraps the last segment to column 0, so the seam reuses the same points and leaves no gap.
      const std::uint32_t n = (j + 1) % segments;
      // Each cell becomes two triangles that share a diagonal. In the rows at a sphere's poles one
      // of the two has no area, because a whole row of points falls on the pole.
      m.polygon_sizes.insert(m.polygon_sizes.end(), {3, 3});
      m.polygon_indices.insert(m.polygon_indices.end(),
                               {i * segments + j, i * segments + n, (i + 1) * segments + n,
                                i * segments + j, (i + 1) * segments + n, (i + 1) * segments + j});
    }
  }
  return m;
}

// An axis-aligned box, faces wound outwards; quads stay quads.
scene::FacetMesh box(float x0, float y0, float z0, float x1, float y1, float z1) {
  scene::FacetMesh m;
  // Bit 0 of the corner number picks x, bit 1 picks y and bit 2 picks z: corner 5 is (x1, y0, z1).
  for (int i = 0; i < 8; ++i)
    m.points.push_back({(i & 1) ? x1 : x0, (i & 2) ? y1 : y0, (i & 4) ? z1 : z0});
  m.polygon_sizes.assign(6, 4);
  // Four corners per face, beginning with the faces at z0 and z1. The outward winding holds only
  // while each first coordinate is smaller than its second.
  m.polygon_indices = {0, 2, 3, 1, 4, 5, 7, 6, 0, 4, 6, 2, 1, 3, 7, 5, 0, 1, 5, 4, 2, 6, 7, 3};
  return m;
}

// Base material of the scenes here; some copy it and change fields. A different value here changes
// the recorded digests.
scene::RenderMaterial gold() {
  scene::RenderMaterial m;
  m.ambient = {0.2f, 0.16f, 0.06f};
  m.diffuse = {0.85f, 0.68f, 0.25f};
  m.shininess_squared = 0.5f;
  return m;
}

// Builds a scene input step by step. Objects are added first and the tree is set last, because the
// tree is made from the objects present at that moment.
struct Scene {
  RasterSceneInput in;
  Scene(std::uint32_t size, std::uint32_t mode, bool depth_test = false) {
    in.width = in.height = size;
    in.shading_mode = mode;
    // The depth test flag travels in this field.
    in.reserved_364 = depth_test ? 1 : 0;
    const float n = static_cast<float>(size);
    in.shading_point = {n / 2, n / 2, n / 2};
  }
  // Appends one object together with its own material, so the two lists grow in step.
  void add(const scene::FacetMesh& mesh, const scene::RenderMaterial& m = gold()) {
    RasterObject o;
    o.kind = kFacetKind;
    o.payload = scene::facet_mesh_bytes(mesh);
    o.point_count = static_cast<std::uint32_t>(mesh.points.size());
    o.polygon_count = static_cast<std::uint32_t>(mesh.polygon_sizes.size());
    // Read before the material is pushed below, so it is the index that material is about to get.
    o.material_index = static_cast<std::uint32_t>(in.materials.size());
    in.objects.push_back(std::move(o));
    in.materials.push_back(scene::render_material_bytes(m));
  }
  // A container of `mode` over one leaf per object.
  void tree(std::uint32_t mode) {
    // The container is node 0 and its child count is the number of objects now; an object added
    // later would not be in the tree. Leaves follow in the order of adding, so under a difference
    // the first object is the one being cut.
    std::vector<RenderNode> nodes{RenderNode{RenderNode::kContainer, mode, -1,
                                             static_cast<std::uint32_t>(in.objects.size())}};
    for (std::size_t i = 0; i < in.objects.size(); ++i)
      nodes.push_back(RenderNode::leaf(static_cast<std::int32_t>(i)));
    in.set_render_tree(std::move(nodes), 0);
  }
};

// The image of a scene prepared over the whole image and rendered with `threads` threads, the
// workers admitted by `coordinator` (the process's when null).
std::vector<std::uint8_t> rendered(const RasterSceneInput& in, std::uint64_t threads,
                                   resources::Coordinator* coordinator = nullptr) {
  // The view reads the bytes of `blob`, and the request holds the address of the view, so both
  // locals must live until the render returns.
  const QtrsSnapshot blob = *write_qtrs_snapshot(in);
  const SnapshotView view = *view_qtrs_snapshot(blob.bytes);
  const auto height = static_cast<std::int32_t>(view.height());
  // The last row is inclusive here, hence the - 1, while the request's end_row below is one past
  // the last row.
  const PreparedScene prepared = *prepare_rows(view, 0, height - 1);
  const std::vector<std::uint64_t> sizes = *tree_subtree_sizes(view);
  const auto groups = group_prepared_by_source(view, prepared.objects);
  // Slices are asked for from number 1 on, which matches the textured scene, where the first
  // picture is texture_ref 1.
  std::vector<texture::TextureView> textures;
  for (const TextureSlice& t :
       view.texture_slices(1, static_cast<std::uint32_t>(view.texture_count)))
    textures.push_back({t.pixels, t.width, t.height, t.stride});
  // Three bytes per pixel with no padding between rows. The first factor is widened so that the
  // product is formed in size_t.
  std::vector<std::uint8_t> image(std::size_t{view.width()} * view.height() * 3);
  RenderRequest rq;
  rq.view = &view;
  rq.prepared = prepared.objects;
  rq.materials = prepared.materials;
  rq.subtree_sizes = sizes;
  rq.source_groups = groups;
  rq.textures = textures;
  rq.start_row = 0;
  rq.end_row = height;
  rq.output = image;
  // A failed render becomes an empty image, which `check` tests for before it compares anything.
  if (!render_snapshot_threads(rq, threads, coordinator)) return {};
  return image;
}

// The sphere spans 20 to 172 of the 192 columns. With the depth test a box is added that passes
// through it: at the centre the sphere (z 76) hides the box front (z 30), while the box corner at
// (20, 30) lies outside the sphere's disc and stays visible.
Scene body(std::uint32_t mode, bool depth_test = false) {
  Scene s(192, mode, depth_test);
  s.add(lat_long(96, 96, 76, 0, 48, 48));
  if (depth_test) s.add(box(20, 30, -90, 120, 110, 30));
  return s;
}

// The torus reaches from 14 to 146 and its tube from z -10 to 10. The eight cutters, 45 degrees
// apart, start at z 0, so they notch the half facing the viewer and leave the far half whole.
Scene ring_minus_cutters(std::uint32_t mode) {
  Scene s(160, mode);
  s.add(lat_long(80, 80, 56, 10, 24, 64));
  for (int k = 0; k < 8; ++k) {
    const double a = 2 * kPi * k / 8;
    const auto x = static_cast<float>(80 + 56 * std::cos(a));
    const auto y = static_cast<float>(80 + 56 * std::sin(a));
    s.add(box(x - 5, y - 5, 0, x + 5, y + 5, 30));
  }
  s.tree(RenderNode::kDifference);
  return s;
}

// The sphere spans 21 to 89 and the box ends at 70, so the common part runs from 21 to 70 in x and
// y. Its front is flat as well, since the box stops at z 30 and the sphere would reach 34.
Scene intersection(std::uint32_t mode) {
  Scene s(96, mode);
  s.add(box(10, 10, -30, 70, 70, 30));
  s.add(lat_long(55, 55, 34, 0, 20, 20));
  s.tree(RenderNode::kIntersection);
  return s;
}

Scene textured() {
  Scene s(128, 1);
  texture::TextureImage checker{std::vector<std::uint8_t>(64 * 192), 64, 64, 192};
  // x counts bytes, so x / 3 is the pixel column and a further / 8 the square of the pattern. The
  // three bytes of a pixel get the same value: in row 0, bytes 0 to 23 are 40 and bytes 24 to 47
  // are 230.
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 192; ++x)
      checker.pixels[y * 192 + x] = static_cast<std::uint8_t>(((x / 3 / 8 + y / 8) % 2) ? 230 : 40);
  s.in.textures.push_back(std::move(checker));
  scene::RenderMaterial m = gold();
  m.texture_ref = 1;
  m.maps_present = m.maps_present_copy = 1;
  m.mapping_mode = 1;
  m.mapping_matrix = Mat4::identity();
  // Entries 0, 5 and 10 are the first three of the diagonal: 64 pixels become 1 unit, so the 128
  // pixel image spans 2 units.
  for (const std::size_t i : {0u, 5u, 10u}) m.mapping_matrix[i] = 2.0f / 128;
  s.add(lat_long(64, 64, 50, 0, 32, 32), m);
  return s;
}

// Edges that start tens of thousands of rows above the image and end as far below it.
Scene far_vertices(std::uint32_t mode) {
  // Vertex 1 is at row 32, inside the image, but at column 40000. The two triangles share the edge
  // between vertices 0 and 1 and run along it in opposite directions.
  Scene s(64, mode);
  scene::FacetMesh m;
  m.points = {{-30000, -25000, -5}, {40000, 32, 5}, {10, 31000, 0}, {60, -20000, 2}};
  m.polygon_sizes = {3, 3};
  m.polygon_indices = {0, 1, 2, 3, 1, 0};
  s.add(m);
  return s;
}

// A sphere with a bright specular highlight behind a half-transparent box, under a light that
// is not the view axis; with `tree` under a union, so the box lets the sphere through.
Scene glass(bool tree) {
  Scene s(128, 1);
  // Of unit length: 0.09 + 0.16 + 0.75 = 1.
  const float light[3] = {0.3f, -0.4f, 0.8660254f};
  std::memcpy(s.in.shading_state.data(), light, sizeof light);
  s.in.shading_state[12] = 1;
  scene::RenderMaterial shiny = gold();
  shiny.specular = {0.9f, 0.85f, 0.8f};
  shiny.shininess_squared = 0.2f;
  s.add(lat_long(64, 64, 48, 0, 40, 40), shiny);
  scene::RenderMaterial clear = gold();
  clear.diffuse = {0.3f, 0.5f, 0.9f};
  clear.specular = {0.4f, 0.4f, 0.4f};
  clear.transparency = 0.5f;
  // The front face at z 70 lies before the sphere's nearest point at z 48. The sphere reaches past
  // the box on all four sides, so the image has parts with glass and parts without.
  s.add(box(20, 30, 40, 100, 90, 70), clear);
  if (tree) s.tree(RenderNode::kUnion);
  return s;
}

// `make` is a plain function pointer, so lambdas without captures fit, and a scene is built only
// when its case runs.
struct Case {
  const char* name;
  Scene (*make)();
  std::uint64_t digest;
};

// The digests belong to the single-threaded image. For a new scene, run it with any digest: the
// failure message prints the computed one in hex.
const Case kFacetCases[] = {
    {"body, material shading", [] { return body(1); }, 0x7c7f8ef314ce6aa4},
    {"body, vertex colours", [] { return body(0); }, 0xd4cc6aa1b704bf02},
    {"body and box, depth test", [] { return body(1, true); }, 0x7d88461a4195c681},
    {"ring minus cutters", [] { return ring_minus_cutters(1); }, 0x6b033b60db0a4231},
    {"ring minus cutters, vertex colours", [] { return ring_minus_cutters(0); },
     0x48c8a9f7e3aa4e69},
    {"box and sphere intersected", [] { return intersection(1); }, 0x31a5e3f8c374315f},
    {"box and sphere intersected, vertex colours", [] { return intersection(0); },
     0x95501e670d3896ce},
    {"textured body", textured, 0x2e54f207b19ea0ef},
    {"far vertices", [] { return far_vertices(1); }, 0x051c59854ab22325},
    {"far vertices, vertex colours", [] { return far_vertices(0); }, 0x65a37281e5818325},
    {"specular sphere behind glass", [] { return glass(false); }, 0xe27b5308fd072f2f},
    {"specular sphere behind glass, union", [] { return glass(true); }, 0x6a6970f0af0f6e7e},
};

// Ties one thread to the recorded digest, then compares the other thread counts with that image
// byte for byte.
void check(const Case& c) {
  const Scene s = c.make();
  const std::vector<std::uint8_t> one = rendered(s.in, 1);
  ASSERT_FALSE(one.empty()) << c.name;
  std::size_t drawn = 0;
  // Counts pixels whose blue or red differs from the background value 200; green is not looked at.
  for (std::size_t i = 0; i < one.size(); i += 3) drawn += one[i] != 200 || one[i + 2] != 200;
  // More than an eighth of the pixels must be drawn, for example over 4608 of the 36864 in a 192 x
  // 192 image. Without this, a digest recorded from a blank picture would still match.
  EXPECT_GT(drawn, one.size() / 3 / 8) << c.name << ": the scene should cover its image";
  EXPECT_EQ(fnv1a(one), c.digest) << c.name << ": 0x" << std::hex << fnv1a(one);
  for (const std::uint64_t threads : {4u, 32u})
    EXPECT_EQ(rendered(s.in, threads), one) << c.name << " at " << threads << " threads";
}

TEST(RenderDigest, FacetScenesAtOneFourAndThirtyTwoThreads) {
  for (const Case& c : kFacetCases) check(c);
}

// A machine with one processor admits one raster worker whatever is asked: the band then runs
// as the single-threaded renderer, with the same bytes.
TEST(RenderDigest, OneAdmittedWorkerGivesTheSameBytes) {
  resources::testing::FakeMachine machine;
  machine.processors = 1;
  machine.start(4242);
  machine.memory = platform::MemoryStatus{std::uint64_t{64} << 30, std::uint64_t{32} << 30,
                                          std::uint64_t{32} << 30};
  resources::testing::FakeProbe probe(machine, 4242);
  // Has its own ledger and probe, so neither the real processor count nor grants held elsewhere
  // affect the result.
  resources::Coordinator coordinator(resources::make_local_store(), probe);
  for (const Case& c : kFacetCases) {
    const Scene s = c.make();
    // Asks for 32 threads and expects the digest of one. A failed render would also show, since
    // the hash of an empty image is not in the table.
    EXPECT_EQ(fnv1a(rendered(s.in, 32, &coordinator)), c.digest) << c.name;
  }
}

// A tube surface open at both ends (capped) and a small Block prism, under a union.
Scene surface_and_block() {
  Scene s(96, 1);
  std::vector<Point3f> points;
  // Five rings along y, at 12, 28, 44, 60 and 76, each with eight points on a circle of radius 14
  // around x 40. The first point of a ring is not repeated, which is why v_closed is set below.
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 8; ++j) {
      const double a = 2 * kPi * j / 8;
      points.push_back({40 + 14 * float(std::cos(a)), 12 + 16 * float(i), 14 * float(std::sin(a))});
    }
  }
  SurfaceDescription d;
  d.points = points;
  d.u_count = 5;
  d.v_count = 8;
  d.u_subdivisions = d.v_subdivisions = 6;
  d.v_closed = 1;
  push_surface_object(s.in, Mat4::identity(), Mat4::identity(), 0, 0, d);
  s.in.materials.push_back(scene::render_material_bytes(gold()));
  BlockPayloadInput b;
  BlockSurface side;
  side.pu = side.pv = 6;
  side.su = side.sv = 4;
  // A 6 x 6 grid: i % 6 steps by 120 degrees and so goes twice around the same three corners,
  // while the integer division i / 6 picks the row. Row 3 is at z 14, level with the far cap.
  for (int i = 0; i < 36; ++i) {
    const double a = 2 * kPi * (i % 6) / 3.0;
    side.points.push_back(
        {72 + 14 * float(std::cos(a)), 60 + 14 * float(std::sin(a)), float(i / 6) * 14 / 3});
  }
  b.surfaces.push_back(side);
  // One triangle closes each end: z 0 goes to the near caps and z 14 to the far caps.
  for (const float z : {0.0f, 14.0f}) {
    const Point3f p0{86, 60, z}, p1{65, 74, z}, p2{65, 46, z};
    (z == 0 ? b.near_caps : b.far_caps).push_back({p0, p1, p2});
  }
  b.depth_axis = 2;
  RasterObject o;
  o.kind = kBlockKind;
  o.payload = *encode_block_payload(b);
  s.in.objects.push_back(std::move(o));
  // Set after both objects are in the list, so that the union has two leaves.
  s.tree(RenderNode::kUnion);
  return s;
}

TEST(RenderDigest, SurfaceAndBlockAtOneFourAndThirtyTwoThreads) {
  SKIP_WITHOUT_SURFACE_MEMORY();
  check({"surface and Block", surface_and_block, 0x7665738f92b068a5});
}

}  // namespace
}  // namespace ov::raster
