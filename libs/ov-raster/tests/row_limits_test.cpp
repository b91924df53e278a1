/*
 * Checks how apply_tree_row_limits lowers the last_row of prepared objects according to the tree,
 * and how closed_surface_last_row bounds a surface. The tree cases set last_row by hand, so the
 * scene only supplies the tree and the object count. Records are matched to leaves through
 * source_index, and the limits are written into the records in place.
 */
#include "ov-raster/prepare/row_limits.hpp"

#include <gtest/gtest.h>

#include "scene_fixture.hpp"

namespace ov::raster {
namespace {

using fixture::container;
using fixture::SceneBuilder;

constexpr std::uint32_t kU = RenderNode::kUnion;
constexpr std::uint32_t kI = RenderNode::kIntersection;
constexpr std::uint32_t kD = RenderNode::kDifference;
RenderNode leaf(std::int32_t i) { return RenderNode::leaf(i); }

struct Case {
  const char* name;
  std::vector<RenderNode> tree;
  std::vector<std::int32_t> ends;      // last row per object; INT32_MIN: nothing prepared
  std::vector<std::int32_t> expected;  // after the limits
};

TEST(RowLimits, TreeCases) {
  // An intersection limits its operands to the smallest end, so 80 and 120 become 80 and 80. In
  // the nested difference, the outer first child ends at 100 and cuts object 2 from 200 to 100;
  // the inner first child's 30 is not passed on to object 2. INT32_MIN marks an operand with no
  // records and must not count as the smallest end, or the 50 beside it would drop.
  const Case cases[] = {
      {"union changes nothing", {container(kU, 2), leaf(0), leaf(1)}, {80, 120}, {80, 120}},
      {"intersection under union",
       {container(kU, 1), container(kI, 2), leaf(0), leaf(1)},
       {80, 120},
       {80, 80}},
      {"difference takes its first child",
       {container(kU, 1), container(kD, 2), leaf(0), leaf(1)},
       {50, 200},
       {50, 50}},
      {"difference under difference applies no extent of its own",
       {container(kU, 1), container(kD, 2), leaf(0), container(kD, 2), leaf(1), leaf(2)},
       {100, 30, 200},
       {100, 30, 100}},
      {"an intersection root clamps nothing",
       {container(kI, 2), leaf(0), leaf(1)},
       {80, 120},
       {80, 120}},
      {"an operand without pieces reaches every row",
       {container(kU, 1), container(kI, 2), leaf(0), leaf(1)},
       {INT32_MIN, 50},
       {INT32_MIN, 50}},
      {"a malformed tree changes nothing",
       {container(kU, 1), container(kI, 3), leaf(0), leaf(1)},
       {80, 120},
       {80, 120}},
  };
  for (const Case& c : cases) {
    SceneBuilder sb(64, 256);
    // The squares only make the object indices valid; their geometry plays no part in the expected
    // rows.
    for (std::size_t i = 0; i < c.ends.size(); ++i) sb.square(0, 0, 4);
    sb.tree(c.tree);
    const auto b = sb.build();
    std::vector<PreparedObject> objects;
    for (std::size_t i = 0; i < c.ends.size(); ++i) {
      // The leaf stays in the tree, but no record refers to it.
      if (c.ends[i] == INT32_MIN) continue;
      PreparedObject o;
      o.source_index = static_cast<std::int32_t>(i);
      o.last_row = c.ends[i];
      objects.push_back(o);
      objects.push_back(o);  // every record of an object is limited
    }
    apply_tree_row_limits(b.view, objects);
    for (const PreparedObject& o : objects) {
      EXPECT_EQ(o.last_row, c.expected[std::size_t(o.source_index)])
          << c.name << ", object " << o.source_index;
    }
  }
}

// The scene has one object and no tree, so source_index 7 names nothing in it; both records must
// keep their rows.
TEST(RowLimits, NoTreeAndForeignSourcesAreLeftAlone) {
  SceneBuilder sb;
  sb.square(0, 0, 4);
  const auto b = sb.build();
  std::vector<PreparedObject> objects(2);
  objects[0].source_index = 0;
  objects[0].last_row = 10;
  objects[1].source_index = 7;
  objects[1].last_row = 99;
  apply_tree_row_limits(b.view, objects);
  EXPECT_EQ(objects[0].last_row, 10);
  EXPECT_EQ(objects[1].last_row, 99);
}

TEST(RowLimits, ClosedSurfaceBoundFromItsPaddedGrid) {
  SceneBuilder sb;
  std::vector<Point3f> points;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) points.push_back({float(j), 2 + float(i), 0});
  // Index 5 is i = 1, j = 1, an inner point moved from row 3 to 10.5, while the others stay within
  // rows 2 to 5.
  points[5].y = 10.5f;  // the largest row of the padded grid lies on a control point
  SurfaceDescription s;
  s.points = points;
  s.u_count = s.v_count = 4;
  s.u_subdivisions = s.v_subdivisions = 1;
  s.u_closed = s.v_closed = 1;
  sb.surface(s);
  const auto b = sb.build();
  // The fraction of 10.5 is dropped here, whereas points_last_row takes a lone point at 10.5 to
  // row 11.
  EXPECT_EQ(closed_surface_last_row(b.view, read_object_record(b.view.object_record(0))), 10);
  // Opening u while v stays closed is enough to leave the surface without this bound.
  s.u_closed = 0;
  SceneBuilder open;
  open.surface(s);
  const auto o = open.build();
  EXPECT_FALSE(closed_surface_last_row(o.view, read_object_record(o.view.object_record(0))));
}

}  // namespace
}  // namespace ov::raster
