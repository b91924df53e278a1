/*
 * Exercises the editing steps that turn stored objects into geometry: validating and building
 * Blocks, transforming objects, copying what a Ref points to, and sampling surfaces and Blocks
 * into Facet meshes. Failures are compared by their full message, so rewording one, in English or
 * Chinese, means changing it here too. Most inputs break one rule at a time, and capacity tests
 * take the largest accepted size beside the first refused one. Matrices are column-major, with the
 * translation in elements 12 to 14.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model_fixtures.hpp"
#include "ov-api/editing/block_object.hpp"
#include "ov-api/editing/materialize.hpp"
#include "ov-api/editing/native_mesh.hpp"
#include "ov-api/editing/object_transform.hpp"
#include "ov-geometry/surface.hpp"

namespace ov::api {
namespace {

using namespace testing;
using geometry::Mat4;
using geometry::Point3f;

// Elements 0, 5 and 10 are the diagonal; element 15 stays 1. One negative factor makes the matrix
// a mirror.
Mat4 scale(float sx, float sy, float sz) {
  Mat4 m = Mat4::identity();
  m[0] = sx;
  m[5] = sy;
  m[10] = sz;
  return m;
}

TEST(BlockObject, ValidationInOrder) {
  struct Case {
    jcd::JcdObject object;
    const char* text;
  };
  // The header claims two segments while the list keeps its own length.
  jcd::Block count = square_block(false);
  count.segment_count = 2;
  jcd::Block one = square_block(false);
  one.segments = {{1, 4}, {3, 4}};
  // Set to agree with the list, so the count test passes and the one-point contour is what gets
  // refused.
  one.segment_count = 2;
  jcd::Block short_list = square_block(false);
  // A contour of three leaves one of the square's four controls unaccounted for.
  short_list.segments = {{3, 4}};
  jcd::Block budget = square_block(false);
  // This input would also fail the contour and length checks; that the budget is reported shows
  // that it is tested before them.
  budget.block_points.resize(2'000'001);
  budget.segments = {{1, 4}};
  const std::vector<Case> cases = {
      {jcd::Curve{}, "expected a Type5 Block"},
      {count, "Block segment count does not match its header"},
      {budget, "Block input exceeds the generated control budget"},
      {one, "invalid Block contour point count"},
      {short_list, "Block segment lengths do not match its controls"},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_block_object(c.object).error().message, c.text);
  const auto input = validate_block_object(square_block(false));
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(input->contours.at(0).controls.size(), 4u);
  EXPECT_EQ(input->parameters.thickness, 3.0f);
}

TEST(BlockObject, MirroringPlacementGivesHandednessPlusOne) {
  // The mirror sits in the Block's own placement, not in a later transform.
  const jcd::JcdObject mirrored = square_block(true, 3, scale(-1, 1, 1));
  const auto geometry = build_object_block(mirrored);
  ASSERT_TRUE(geometry.has_value()) << geometry.error().message;
  for (const auto& s : geometry->surfaces) EXPECT_EQ(s.orientation, 1);
  // Past -2 on the negative side, which shows that the offset was applied and then mirrored along
  // with the contour.
  EXPECT_LT(geometry->surfaces[0].controls[1].x, -2.0f);  // offset contour, mirrored
  const auto caps = build_object_block_with_caps(mirrored);
  ASSERT_TRUE(caps.has_value()) << caps.error().message;
  EXPECT_FALSE(caps->near.empty());
}

TEST(ObjectTransform, IdentityScaleAndPerspective) {
  jcd::Surface surface = patch();
  jcd::JcdObject object = surface;
  ASSERT_TRUE(transform_object(object, {Mat4::identity(), true}).has_value());
  EXPECT_EQ(std::get<jcd::Surface>(object.kind).orientation, 1);  // identity changes nothing

  jcd::Surface framed = patch();
  // A frame whose origin is at x = 1, to tell apart what scaling does to the axes and to the
  // origin.
  Mat4 frame = Mat4::identity();
  frame[12] = 1;
  // Matrices are stored in objects as 32-bit words, hence the bit_cast when the floats are read
  // back below.
  framed.header.facet_frame = words(frame);
  object = framed;
  ASSERT_TRUE(transform_object(object, {scale(2, 2, 2), false}).has_value());
  const auto& doubled = std::get<jcd::Surface>(object.kind);
  EXPECT_EQ(doubled.points[5].x, 2.0f);
  EXPECT_EQ(std::bit_cast<float>(doubled.header.placement[0]), 2.0f);
  EXPECT_EQ(std::bit_cast<float>(doubled.header.facet_frame[0]), 1.0f);   // unit axes
  EXPECT_EQ(std::bit_cast<float>(doubled.header.facet_frame[12]), 2.0f);  // origin scaled

  Mat4 perspective = Mat4::identity();
  // Makes w = 1 + z, so the lifted point at z = 0.5 is divided by 1.5 and lands at one third. The
  // expected value is rounded to float once, from double.
  perspective[11] = 1;
  jcd::Surface lifted = patch();
  lifted.points[0].z = 0.5f;
  object = lifted;
  ASSERT_TRUE(transform_object(object, {perspective, false}).has_value());
  EXPECT_EQ(std::get<jcd::Surface>(object.kind).points[0].z, static_cast<float>(0.5 / 1.5));
}

TEST(ObjectTransform, MirroringGroupsFacetsAndOverflow) {
  jcd::Group group;
  group.header = plain_header();
  group.aux_matrix = words(Mat4::identity());
  group.group_kind = 2;
  // Both members must flip, which shows that a transform given to a Group reaches what it holds.
  group.members = {patch(), patch()};
  jcd::JcdObject object = group;
  ASSERT_TRUE(transform_object(object, {scale(-1, 1, 1), true}).has_value());
  for (const auto& member : std::get<jcd::Group>(object.kind).members) {
    EXPECT_EQ(std::get<jcd::Surface>(member.kind).orientation, -1);
  }
  jcd::Facet facet;
  facet.header = plain_header();
  object = facet;
  ASSERT_TRUE(transform_object(object, {scale(-1, 1, 1), true}).has_value());
  // On a Facet the mirroring is recorded as a flag bit in the header.
  EXPECT_EQ(object.header().flags, 0x40000u);

  // 3e38 still fits in a float, but ten times that is past its largest value of about 3.4e38. The
  // product of placement and transform must be refused, not stored as infinity.
  jcd::JcdObject block = square_block(false, 3, scale(3e38f, 1, 1));
  EXPECT_EQ(transform_object(block, {scale(10, 1, 1), false}).error().message,
            "group transform produced non-finite coordinates");
}

// A library slot is the position in this list, and ref_to names its target by that number.
ReferenceLibrary library_of(std::vector<jcd::JcdObject> objects) {
  ReferenceLibrary library;
  for (auto& o : objects) library.entries.push_back({std::move(o), jcd::kMarkerColon});
  return library;
}

jcd::Ref ref_to(std::uint32_t target, const Mat4& m = Mat4::identity()) {
  jcd::Ref r;
  r.header = plain_header();
  r.transform = words(m);
  r.target = target;
  return r;
}

TEST(Materialize, CopiesMovesAndTakesTheRefsIdentity) {
  const ReferenceLibrary library = library_of({patch()});
  jcd::Ref ref = ref_to(0, scale(2, 2, 2));
  ref.header.state = 0x00030001;
  ref.header.name = {'g', 'e', 'm'};
  ref.header.flags = 0xFFF;
  const auto copy = materialize_reference(library, ref);
  ASSERT_TRUE(copy.has_value()) << copy.error().message;
  const auto& surface = std::get<jcd::Surface>(copy->kind);
  // The Ref's transform is applied to the copy: the coordinate doubles, as in a direct transform
  // by the same matrix.
  EXPECT_EQ(surface.points[5].x, 2.0f);
  // State and name come from the Ref and not from the library object.
  EXPECT_EQ(surface.header.state, 0x00030001u);
  EXPECT_EQ(surface.header.name, ref.header.name);
  // Of the Ref's flags only the low nine bits come through: 0xFFF becomes 0x1FF.
  EXPECT_EQ(surface.header.flags, 0x1FFu);
}

TEST(Materialize, Refusals) {
  jcd::Group self;
  self.header = plain_header();
  self.aux_matrix = words(Mat4::identity());
  self.group_kind = 2;
  // Placed in slot 0, this Group holds a Ref to slot 0, so following it leads back to itself.
  self.members = {ref_to(0)};
  jcd::Group five = self;
  // The member is replaced by a plain patch, so that the subtype is refused and not the cycle.
  five.group_kind = 5;
  five.members = {patch()};
  Mat4 zero_w = Mat4::identity();
  // The last row is now all zeros, so every point gets w = 0 and cannot be divided.
  zero_w[15] = 0;
  Mat4 projective = Mat4::identity();
  // Element 3 makes w depend on x, so the matrix is no longer affine although it is finite.
  projective[3] = 0.5f;
  struct Case {
    ReferenceLibrary library;
    jcd::JcdObject source;
    const char* text;
  };
  const std::vector<Case> cases = {
      {library_of({patch()}), self, "materialization source must be Type99"},
      {library_of({self}), ref_to(0), "reference/group cycle at library slot 0"},
      {library_of({five}), ref_to(0), "reference target Group must use subtype 2/3/4"},
      {library_of({patch()}), ref_to(0, zero_w), "numeric copy homogeneous component is invalid"},
      {library_of({patch()}), ref_to(0, projective),
       "expected a finite affine column-major matrix"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(materialize_reference(c.library, c.source).error().message, c.text);
  }
}

TEST(Materialize, NodeLimit) {
  auto group_of = [](std::size_t members) {
    jcd::Group g;
    g.header = plain_header();
    g.aux_matrix = words(Mat4::identity());
    g.group_kind = 2;
    g.members.assign(members, jcd::JcdObject(jcd::Axis{plain_header(), 0}));
    return g;
  };
  // The Ref, the Group and its members: 99,998 members make exactly 100,000 nodes.
  EXPECT_TRUE(materialize_reference(library_of({group_of(99'998)}), ref_to(0)).has_value());
  // One member more makes 100,001 nodes.
  EXPECT_FALSE(materialize_reference(library_of({group_of(99'999)}), ref_to(0)).has_value());
}

TEST(NativeMesh, BlocksAndTheirProductionMeshes) {
  const auto plain = native_block_mesh(square_block(true));
  ASSERT_TRUE(plain.has_value()) << plain.error().message;
  // The mask keeps three bits; the lower two must be set and 0x40000, the bit that a mirrored
  // Facet gets, must be clear.
  EXPECT_EQ(plain->header().flags & 0x70000u, 0x30000u);
  const auto production = native_block_production_mesh(square_block(false));
  ASSERT_TRUE(production.has_value()) << production.error().message;
  const auto& facet = std::get<jcd::Facet>(production->kind);
  // Three indices for each polygon, as a mesh of triangles has.
  EXPECT_EQ(facet.polygon_indices.size(), 3 * facet.polygon_sizes.size());
  // Cap polylines keep their repeated closing point (doubled after reversal) in both windings.
  EXPECT_TRUE(native_block_production_mesh(square_block(false, 3, scale(-1, 1, 1))).has_value());
  // The message says that the Block has no production side faces: at 0.0009 it is too thin to get
  // them.
  EXPECT_EQ(native_block_production_mesh(square_block(false, 0.0009f)).error().message,
            "块没有生产侧面");
  const std::vector<Point3f> outline = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  // The message says that the boundary subdivision exceeds its capacity; 4096 is the largest
  // accepted.
  EXPECT_EQ(production_boundary_samples(outline, 4097).error().message, "生产块边界细分超过容量");
  // The outline is treated as closed: three points give three edges of 4096 steps, and one more
  // sample ends the loop, 12,289 in all.
  EXPECT_EQ(production_boundary_samples(outline, 4096)->size(), 3u * 4096 + 1);
  // A Block is refused where a native Type3 surface is required.
  EXPECT_EQ(native_surface_mesh(square_block(false), false).error().message, "需要原生 Type3 曲面");
}

TEST(NativeMesh, SphereGetsExactPolesAndGivenPolesNeedOpenRows) {
  const auto sphere = geometry::surface::primitive_surface_controls(2);
  jcd::Surface s;
  s.header = plain_header();
  for (const Point3f& p : sphere.controls) s.points.push_back({p.x, p.y, p.z, 0});
  s.rows = sphere.grid.rows;
  s.columns = sphere.grid.columns;
  s.row_start_flag = sphere.grid.row_start_flag;
  s.row_end_flag = sphere.grid.row_end_flag;
  s.row_closed = sphere.grid.row_closed;
  s.column_start_flag = sphere.grid.column_start_flag;
  s.column_end_flag = sphere.grid.column_end_flag;
  s.column_closed = sphere.grid.column_closed;
  s.row_subdivision = 4;
  s.column_subdivision = 4;
  s.orientation = 1;
  // No poles are given here, so the exact ones must come from the sampling itself.
  const auto mesh = native_surface_production_mesh(s, {}, 0, 0);
  ASSERT_TRUE(mesh.has_value()) << mesh.error().message;
  const auto& points = std::get<jcd::Facet>(mesh->kind).points;
  // Compared without a tolerance on purpose: a pole that is off by a rounding error fails the
  // test.
  const bool has_south = std::any_of(points.begin(), points.end(), [](const jcd::JcdPoint& p) {
    return p.x == 0 && p.y == 0 && p.z == -1;
  });
  const bool has_north = std::any_of(points.begin(), points.end(), [](const jcd::JcdPoint& p) {
    return p.x == 0 && p.y == 0 && p.z == 1;
  });
  EXPECT_TRUE(has_south && has_north);

  jcd::Surface tube = patch();
  // With the rows closed, the two poles passed in are refused; the message calls them invalid
  // analytic poles.
  tube.row_closed = 1;
  EXPECT_EQ(native_surface_production_mesh(tube, {1, {0, 0, 0}, {0, 0, 1}}, 0, 0).error().message,
            "无效的解析极点");
}

TEST(NativeMesh, CollapsedShortEdgeIsRefusedNotHuge) {
  // Both ends coincide, so the edge has no length to divide into samples.
  const std::vector<Point3f> pole = {{1, 1, 1}, {1, 1, 1}};
  // The message says that the production boundary and the sample count disagree. The error must
  // come back instead of a huge sample list.
  EXPECT_EQ(surface_edge_samples(pole, 1, 1, 0, 4).error().message, "曲面生产边界与采样数量不一致");
  const auto copies = surface_edge_samples(pole, 0, 0, 0, 4);
  ASSERT_TRUE(copies.has_value());
  EXPECT_EQ(copies->size(), 5u);  // (4 - 3) x 4 + 1
}

TEST(NativeMesh, AccumulatorCapacity) {
  NativeMeshAccumulator acc;
  // Exactly fills the accumulator: a million points are accepted, and the single extra point is
  // refused even without triangles.
  std::vector<Point3f> points(1'000'000, Point3f{0, 0, 0});
  const std::vector<std::array<std::uint64_t, 3>> one = {{0, 1, 2}};
  ASSERT_TRUE(acc.append_grid_mesh(points, one).has_value());
  const std::vector<Point3f> extra = {{0, 0, 0}};
  EXPECT_EQ(acc.append_grid_mesh(extra, {}).error().message,
            "原生网格采样超过容量，请降低来源细分");
  // Index 1 is out of range for a mesh of one point. A fresh accumulator is used so that the full
  // one's capacity error cannot hide this one.
  const std::vector<std::array<std::uint64_t, 3>> outside = {{0, 0, 1}};
  NativeMeshAccumulator fresh;
  EXPECT_EQ(fresh.append_grid_mesh(extra, outside).error().message, "原生网格采样的坐标或索引无效");
  // An accumulator that received nothing is an error, not an empty Facet; the message says that
  // sampling produced no geometry.
  EXPECT_EQ(finish_native_facet(NativeMeshAccumulator{}, jcd::JcdObject(patch())).error().message,
            "原生采样没有产生几何");
}

}  // namespace
}  // namespace ov::api
