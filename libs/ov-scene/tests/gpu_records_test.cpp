/*
 * Covers the steps that prepare geometry for GPU buffers: splitting facets into triangles, packing
 * materials and instances, writing records at fixed byte offsets, and charging memory against a
 * budget. Expected values are mostly exact, down to the bits of a float, because the records are
 * read by position. The budget tests carry running totals from one call to the next, so the order
 * of the calls in them matters. Refusals come back as text.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "ov-scene/material_resources/render_materials.hpp"
#include "ov-scene/viewport_mesh/facet_triangulation.hpp"
#include "ov-scene/viewport_mesh/gpu_budget.hpp"
#include "ov-scene/viewport_mesh/gpu_records.hpp"

namespace ov::scene {
namespace {

using geometry::Mat4;
using geometry::Point3f;
using Triangles = std::vector<IndexTriangle>;

TEST(FacetTriangulation, ConvexFansAndConcavePolygons) {
  const std::vector<Point3f> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  Triangles out;
  ASSERT_TRUE(triangulate_facet_polygon(square, std::vector<std::int32_t>{0, 1, 2, 3}, out));
  // A convex polygon is split as a fan from its first listed vertex.
  EXPECT_EQ(out, (Triangles{{0, 1, 2}, {0, 2, 3}}));
  out.clear();
  // Listing the corners the other way round turns the triangles round too, so the facing of the
  // polygon is preserved.
  ASSERT_TRUE(triangulate_facet_polygon(square, std::vector<std::int32_t>{0, 3, 2, 1}, out));
  EXPECT_EQ(out, (Triangles{{0, 3, 2}, {0, 2, 1}}));

  // An L shape whose inward corner is vertex 3, at (1, 1).
  const std::vector<Point3f> ell = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0},
                                    {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
  out.clear();
  ASSERT_TRUE(triangulate_facet_polygon(ell, std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}, out));
  // A simple polygon of n corners splits into n - 2 triangles, here 6 - 2 = 4. The test leaves
  // open which diagonals are chosen.
  EXPECT_EQ(out.size(), 4u);
  for (const auto& t : out) {
    for (auto i : t) EXPECT_LT(i, 6u);
  }

  // A concave quad: its fourth vertex lifted far beyond single-precision noise, or barely.
  auto dart = [](float lift) {
    // The third vertex lies inside the triangle formed by the other three, which makes the outline
    // concave.
    return std::vector<Point3f>{{0, 0, 0}, {1, 0, 0}, {0.2f, 0.2f, 0}, {0, 1, lift}};
  };
  out.clear();
  EXPECT_EQ(
      triangulate_facet_polygon(dart(0.001f), std::vector<std::int32_t>{0, 1, 2, 3}, out).error(),
      "nonplanar concave facet uses CPU contour rendering");
  out.clear();
  EXPECT_TRUE(
      triangulate_facet_polygon(dart(0.000001f), std::vector<std::int32_t>{0, 1, 2, 3}, out));

  out.clear();
  // Both ends of the range are covered: -1 here, and below it 4, one past the last of four points.
  EXPECT_EQ(triangulate_facet_polygon(square, std::vector<std::int32_t>{0, 1, 2, -1}, out).error(),
            "facet index out of range");
  EXPECT_EQ(triangulate_facet_polygon(square, std::vector<std::int32_t>{0, 1, 4}, out).error(),
            "facet index out of range");
  // A refused polygon must leave no triangles behind, as the caller's list may already hold
  // earlier ones.
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(triangulate_facet_polygon(square, std::vector<std::int32_t>{0, 1}, out).error(),
            "GPU viewport requires polygon faces of at least three vertices");
}

TEST(GpuMaterial, PackingOfTheDefaultAndEdgeValues) {
  RenderMaterial material;
  material.ambient = {0.2f, 0.16f, 0.06f};
  material.diffuse = {0.85f, 0.68f, 0.25f};
  material.specular = {0, 0, 0};
  material.shininess_squared = 0.5f;
  auto packed = pack_gpu_material(render_material_bytes(material));
  ASSERT_TRUE(packed.has_value());
  EXPECT_EQ(packed->diffuse, (std::array<float, 4>{0.85f, 0.68f, 0.25f, 1.0f}));
  // Colours are scaled by 255 and rounded, with red in the lowest byte: 0.2 gives 51, 0.16 gives
  // 40.8 and so 41, and 0.06 gives 15.3 and so 15. The top byte is a full alpha.
  EXPECT_EQ(packed->ambient, 51u | 41u << 8 | 15u << 16 | 255u << 24);
  EXPECT_EQ(packed->specular, 255u << 24);
  EXPECT_EQ(packed->roughness, 0.5f);

  // Packed channels are clamped to the range 0 to 1 first: 0.5 becomes 127.5 and rounds to 128,
  // 1.2 becomes 255 and -0.1 becomes 0. Diffuse remains floating point and keeps its 3.0.
  material.ambient = {0.5f, 1.2f, -0.1f};
  material.diffuse = {3.0f, 0, 0};
  material.shininess_squared = 1.0f;
  packed = pack_gpu_material(render_material_bytes(material));
  EXPECT_EQ(packed->ambient, 128u | 255u << 8 | 0u << 16 | 255u << 24);
  EXPECT_EQ(packed->diffuse[0], 3.0f);
  // These bits are about 0.9995, so an input of 1 ends just below 1, whereas the neutral material
  // at the end holds exactly 1.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(packed->roughness), 0x3F7FDF3Bu);
  material.shininess_squared = -0.2f;
  EXPECT_EQ(pack_gpu_material(render_material_bytes(material))->roughness, 0.0f);
  // Infinity is refused as an error, unlike finite values outside the range, which are clamped or
  // kept.
  material.diffuse[1] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(pack_gpu_material(render_material_bytes(material)).error(), "non-finite GPU material");
  const auto bytes = render_material_bytes(material);
  EXPECT_EQ(pack_gpu_material(std::span(bytes).first(79)).error(), "truncated GPU material");
  EXPECT_EQ(std::bit_cast<std::uint32_t>(GpuMaterial::neutral().roughness), 0x3F800000u);
}

TEST(GpuInstance, PlacementChecksAndNormalBasis) {
  const auto identity = make_gpu_instance(Mat4::identity(), GpuMaterial::neutral());
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->normal_basis[1], (std::array<float, 4>{0, 1, 0, 0}));
  Mat4 scaled = Mat4::identity();
  // Normals use the inverse of the scale, so a factor of 2 shows up as 0.5 in the normal basis.
  scaled[0] = scaled[5] = scaled[10] = 2;
  scaled[3] = 5;
  const auto doubled = make_gpu_instance(scaled, GpuMaterial::neutral());
  ASSERT_TRUE(doubled.has_value());
  EXPECT_EQ(doubled->normal_basis[0], (std::array<float, 4>{0.5f, 0, 0, 0}));
  EXPECT_EQ(doubled->model[3], 0.0f);
  Mat4 perspective = Mat4::identity();
  perspective[11] = 0.001f;
  EXPECT_EQ(make_gpu_instance(perspective, {}).error(),
            "GPU viewport requires finite affine placement");
  Mat4 flat = Mat4::identity();
  // A zero scale on one axis leaves no inverse, and the normal basis depends on one.
  flat[0] = 0;
  EXPECT_EQ(make_gpu_instance(flat, {}).error(), "GPU viewport refuses singular placement");
}

TEST(GpuRecords, UploadLayouts) {
  // The fields hold the distinct numbers 1 to 17, so a field written at the wrong offset shows up
  // as a wrong number.
  GpuVertex v;
  v.position = {1, 2, 3};
  v.normal = {4, 5, 6};
  v.diffuse = {7, 8, 9, 10};
  v.vertex_source = 11;
  v.vertex_material = {12, 13, 14, 15};
  v.uv = {16, 17};
  std::array<std::uint8_t, kGpuVertexStride> vertex{};
  write_vertex_record(v, vertex);
  // Copying the bytes out avoids reading a float through a pointer into a byte array, which would
  // break aliasing and alignment rules.
  auto f32_at = [](const std::uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
  };
  auto u32_at = [](const std::uint8_t* p) {
    std::uint32_t u;
    std::memcpy(&u, p, 4);
    return u;
  };
  EXPECT_EQ(f32_at(&vertex[0]), 1.0f);
  EXPECT_EQ(f32_at(&vertex[12]), 4.0f);
  EXPECT_EQ(f32_at(&vertex[24]), 7.0f);
  EXPECT_EQ(u32_at(&vertex[40]), 11u);
  EXPECT_EQ(u32_at(&vertex[44]), 12u);
  EXPECT_EQ(f32_at(&vertex[60]), 16.0f);
  GpuInstance instance = *make_gpu_instance(Mat4::identity(), GpuMaterial::neutral());
  instance.source = 9;
  std::array<std::uint8_t, kGpuInstanceStride> record{};
  write_instance_record(instance, record);
  // The model fills bytes 0 to 63, three normal rows of 16 bytes follow up to 111, and the
  // material starts at 112.
  EXPECT_EQ(f32_at(&record[60]), 1.0f);   // model element 15
  EXPECT_EQ(f32_at(&record[64]), 1.0f);   // normal0.x
  EXPECT_EQ(f32_at(&record[112]), 1.0f);  // material red
  EXPECT_EQ(u32_at(&record[128]), 9u);    // source
  EXPECT_EQ(u32_at(&record[132]), 0u);
  EXPECT_EQ(u32_at(&record[144]), 0xFFFFFFFFu);
}

TEST(DynamicGpuBudget, ChargesPeaksAndGrowth) {
  // The allowance is 1000, with 900 scene bytes already charged and 50 more counted towards the
  // peak. Adding 60 reaches 1010 and fails; adding 40 reaches 990 and passes, and only the scene
  // total grows, to 940.
  DynamicGpuBudget budget{1'000'000, 1000, nullptr, 900, 50};
  EXPECT_EQ(budget.charge_scene(60).error(),
            "dynamic GPU budget: preparation peak needs at least 1010 bytes, available allowance "
            "1000");
  EXPECT_TRUE(budget.charge_scene(40));
  EXPECT_EQ(budget.scene_bytes, 940u);

  DynamicGpuBudget large{1ull << 40, 1ull << 40};
  // The device limit of 2^40 would allow this size, yet 2^32 bytes is refused: a single buffer has
  // a lower ceiling of its own.
  EXPECT_EQ(large.charge_buffer(1ull << 32, 1).error(),
            "dynamic GPU budget: buffer needs 4294967296 bytes, device permits 1099511627776");
  std::vector<GpuVertex> vertices;
  // Ten vertices of 68 bytes make 680.
  ASSERT_TRUE(large.reserve_vertices(vertices, 10));
  EXPECT_EQ(vertices.capacity(), 10u);
  EXPECT_EQ(large.scene_bytes, 680u);
  vertices.resize(10);
  // The list is full, so room for one more doubles the capacity to 20. The total becomes 20 * 68 =
  // 1360, because capacity is charged and not use.
  ASSERT_TRUE(large.reserve_vertices(vertices, 1));
  EXPECT_EQ(vertices.capacity(), 20u);
  EXPECT_EQ(large.scene_bytes, 1360u);

  DynamicGpuBudget tight{1'000'000, 1000};
  std::vector<std::uint32_t> indices;
  // 300 indices of 4 bytes need 1200, above the allowance although far below the device limit.
  EXPECT_EQ(tight.reserve_indices(indices, 300).error(),
            "dynamic GPU budget: preparation peak needs at least 1200 bytes, available allowance "
            "1000");
  // The reverse case: 120 bytes fit the allowance but not a device buffer of 100.
  DynamicGpuBudget small_device{100, 1'000'000};
  EXPECT_EQ(small_device.reserve_indices(indices, 30).error(),
            "dynamic GPU budget: buffer needs 120 bytes, device permits 100");

  core::CancelFlag cancel;
  cancel.cancel();
  DynamicGpuBudget cancelled{1000, 1000, &cancel};
  // Cancellation is noticed even when the charge is zero bytes.
  EXPECT_EQ(cancelled.charge_scene(0).error(), "GPU geometry preparation cancelled");
  const std::uint64_t huge = ~std::uint64_t{0};
  // A count near 2^64 multiplied by the record size does not fit 64 bits; it must be reported,
  // since a wrapped product could look small enough to pass.
  EXPECT_EQ(large.charge_append(huge - 1, 0, 0, 1, 0).error(), "vertex size overflow");
  EXPECT_EQ(large.charge_append(0, huge - 1, 0, 1, 0).error(), "index size overflow");

  std::vector<GpuInstance> instances;
  DynamicGpuBudget for_instances{1'000'000, 1'000'000};
  ASSERT_TRUE(push_gpu_instance(for_instances, instances, GpuInstance{}));
  EXPECT_EQ(for_instances.scene_bytes, 160u);
}

// An allocator that refuses: either every request (as a failing allocator does) or any list
// longer than a small maximum (as a capacity past the collection's maximum is).
template <class T>
struct RefusingAllocator {
  using value_type = T;
  // The converting constructor copies both settings, so a container that rebinds the allocator to
  // another type keeps the same refusals.
  bool throw_on_allocate = true;
  std::size_t maximum = 1u << 20;
  RefusingAllocator() = default;
  template <class U>
  RefusingAllocator(const RefusingAllocator<U>& other)  // NOLINT(google-explicit-constructor)
      : throw_on_allocate(other.throw_on_allocate), maximum(other.maximum) {}
  T* allocate(std::size_t n) {
    if (throw_on_allocate) throw std::bad_alloc();
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
  // The standard vector takes this into account in its own max_size, which makes the capacity
  // failure reachable without huge requests.
  std::size_t max_size() const { return maximum; }
  bool operator==(const RefusingAllocator&) const = default;
};

TEST(DynamicGpuBudget, RefusedAllocationsAreReportedAsText) {
  std::vector<GpuVertex, RefusingAllocator<GpuVertex>> failing;
  EXPECT_EQ(grow_gpu_list(failing, 10).error(),
            "GPU buffer allocation: memory allocation failed because the memory allocator "
            "returned an error");
  // The failed growth leaves the list as it was.
  EXPECT_EQ(failing.capacity(), 0u);

  RefusingAllocator<std::uint32_t> short_lists;
  // Allocation itself now works, so the refusal of 9 elements can only come from the maximum of 8.
  // Asking for exactly 8 succeeds.
  short_lists.throw_on_allocate = false;
  short_lists.maximum = 8;
  std::vector<std::uint32_t, RefusingAllocator<std::uint32_t>> indices(short_lists);
  EXPECT_EQ(grow_gpu_list(indices, 9).error(),
            "GPU buffer allocation: memory allocation failed because the computed capacity "
            "exceeded the collection's maximum");
  ASSERT_TRUE(grow_gpu_list(indices, 8));
  EXPECT_EQ(indices.capacity(), 8u);
}

}  // namespace
}  // namespace ov::scene
