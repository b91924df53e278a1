/*
 * Checks the two walks over a document's objects: visible_object_bounds, which gathers a box, and
 * collect_lines, which gathers curve segments, net segments and surfaces for drawing. Both take
 * the layer table, an optional library that references are looked up in, and a limit on reference
 * placements. The builders below make small documents whose boxes and segments can be worked out
 * by hand. The last test covers clip_segment_to_image, which cuts a projected segment to pixel
 * positions inside an image.
 */
#include "ov-views/wireframe.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "../../ov-session/tests/object_fixtures.hpp"

namespace ov::views {
namespace {

using geometry::Mat4;
using geometry::Point3f;
using session::test::group_of;
using session::test::header;
using session::test::ref_to;
using session::test::slot;

const std::vector<std::uint8_t> kAllLayers(20, 1);
// What the bounds walk returns when nothing visible adds a point, so a camera always has a box to
// fit.
const Bounds kUnitBox = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};

Mat4 translation(float x, float y, float z) {
  Mat4 m = Mat4::identity();
  // Matrices are column-major, so the translation sits in elements 12 to 14.
  m[12] = x, m[13] = y, m[14] = z;
  return m;
}

jcd::Curve curve(std::vector<jcd::JcdPoint> points, std::uint32_t closed = 0,
                 std::uint32_t subdivision = 0, std::uint32_t state = 0) {
  jcd::Curve c;
  c.header = header(state);
  c.points = std::move(points);
  c.closed = closed;
  c.subdivision = subdivision;
  return c;
}

// A curve of a single point adds exactly that point to a box and draws no segment, which makes the
// expected bounds easy to read.
jcd::Curve dot(float x, float y = 0, float z = 0, std::uint32_t state = 0) {
  return curve({{x, y, z, 0}}, 0, 0, state);
}

jcd::JcdDocument document(std::vector<jcd::JcdObject> objects) {
  jcd::JcdDocument d;
  // The object list is optional and must be created before anything is added; a default document
  // without one is tested separately.
  d.objects.emplace();
  for (auto& o : objects) d.objects->push_back({std::move(o), jcd::kMarkerColon});
  return d;
}

TEST(VisibleObjectBounds, HiddenObjectsGiveTheUnitBox) {
  std::vector<std::uint8_t> layers = kAllLayers;
  layers[3] = 2;  // only exactly 1 shows a layer
  // The upper 16 bits of the state are the layer. Layer 20 lies just past the table of 20 entries,
  // and layer 3 holds 2, so both hide the object; 2 and 0x8000 hide it through the lower bits.
  const std::uint32_t states[] = {2, 0x8000, 20u << 16, 3u << 16};
  for (std::uint32_t state : states) {
    const auto box = visible_object_bounds(document({dot(7, 8, 9, state)}), layers, nullptr);
    ASSERT_TRUE(box);
    EXPECT_EQ(*box, kUnitBox) << state;
  }
  EXPECT_EQ(*visible_object_bounds(jcd::JcdDocument{}, layers, nullptr), kUnitBox);
  EXPECT_EQ(*visible_object_bounds(document({group_of({}), session::test::axis()}), layers, nullptr),
            kUnitBox);
}

TEST(VisibleObjectBounds, FinitePointsOfVisibleObjects) {
  const float inf = std::numeric_limits<float>::infinity();
  // The point with the infinite x is left out, so the box ends at x = 1. The dot on layer 1 is
  // visible but lies inside the box already.
  const auto box =
      visible_object_bounds(document({curve({{1, 2, 3, 0}, {inf, 0, 0, 0}, {-1, 5, 0, 0}}),
                                      session::test::tetra(), dot(1, 1, 1, 1u << 16)}),
                            kAllLayers, nullptr);
  EXPECT_EQ(*box, (Bounds{-1, 0, 0, 1, 5, 3}));
  // A Block: its generated geometry, here placed 10 up.
  const auto block = visible_object_bounds(document({session::test::square_block(3, translation(0, 0, 10))}),
                                           kAllLayers, nullptr);
  ASSERT_TRUE(block);
  // The small margin allows for rounding in the generated geometry; the control points used as a
  // fallback below are compared exactly.
  EXPECT_GE((*block)[2], 10 - 1e-4f);
  EXPECT_LE((*block)[0], -2 + 1e-4f);
  // A Block that cannot be built: its control points through its placement.
  jcd::Block broken = session::test::square_block(3, translation(0, 0, 10));
  broken.block_params[0] = 7;  // axis out of range
  EXPECT_EQ(*visible_object_bounds(document({broken}), kAllLayers, nullptr),
            (Bounds{-2, -2, 10, 2, 2, 10}));
}

TEST(VisibleObjectBounds, SubtractiveGroups) {
  // As a state this is 0xFFFFFF9D, whose layer part lies far outside the table. The group still
  // counts this member, since x = 1 stays in the box, and the mark on the first member brings in
  // the others too.
  const std::uint32_t marked = static_cast<std::uint32_t>(-99);
  const auto base_only = group_of({dot(1), dot(2), dot(3)}, 4);
  EXPECT_EQ(*visible_object_bounds(document({base_only}), kAllLayers, nullptr),
            (Bounds{1, 0, 0, 1, 0, 0}));
  const auto all = group_of({dot(1, 0, 0, marked), dot(2), dot(3)}, 4);
  EXPECT_EQ(*visible_object_bounds(document({all}), kAllLayers, nullptr),
            (Bounds{1, 0, 0, 3, 0, 0}));
  // A group of kind 2 counts members beyond the first without any mark. The middle dot lies
  // between the other two, so this box does not tell whether its state 2 matters.
  const auto plain = group_of({dot(1), dot(2, 0, 0, 2), dot(3)}, 2);
  EXPECT_EQ(*visible_object_bounds(document({plain}), kAllLayers, nullptr),
            (Bounds{1, 0, 0, 3, 0, 0}));
}

TEST(VisibleObjectBounds, References) {
  // Slot 0 places a point and refers to itself: walked once.
  const scene::GemLibrary self = {slot(group_of({dot(1), ref_to(0, translation(100, 0, 0))}), 0)};
  EXPECT_EQ(*visible_object_bounds(document({ref_to(0, translation(0, 5, 0))}), kAllLayers, &self),
            (Bounds{1, 5, 0, 1, 5, 0}));
  // A reference without a library, or to a slot the library lacks, adds nothing and is no error.
  EXPECT_EQ(*visible_object_bounds(document({ref_to(0)}), kAllLayers, nullptr), kUnitBox);
  EXPECT_EQ(*visible_object_bounds(document({ref_to(9)}), kAllLayers, &self), kUnitBox);

  // A chain of 130 targets, each one unit further: the 129th is met with 128 being walked.
  scene::GemLibrary chain;
  for (std::uint32_t i = 0; i < 130; ++i) {
    // Dot i sits at x = i, so the largest x in the box tells how deep the walk went: 127 means
    // targets 0 to 127 were entered and the next one was not.
    chain.push_back(slot(group_of({dot(static_cast<float>(i)), ref_to(i + 1)}), i));
  }
  EXPECT_EQ(*visible_object_bounds(document({ref_to(0)}), kAllLayers, &chain),
            (Bounds{0, 0, 0, 127, 0, 0}));

  // Each target refers twice to the next: 2^12 placements exceed a budget of 1000.
  scene::GemLibrary doubling;
  for (std::uint32_t i = 0; i < 12; ++i) {
    doubling.push_back(slot(group_of({ref_to(i + 1), ref_to(i + 1)}), i));
  }
  // The end of the doubling chain is the sole slot with geometry. Walked in full, the references
  // number 1 + 2 + ... + 4096 = 8191, which the default limit must allow, as the last check shows.
  doubling.push_back(slot(dot(1), 12));
  EXPECT_EQ(visible_object_bounds(document({ref_to(0)}), kAllLayers, &doubling, 1000).error(),
            "reference placements exceed 1000 in one view walk");
  // The line walk must stop at the same limit with the same message as the bounds walk.
  EXPECT_EQ(wireframe::collect_lines(document({ref_to(0)}), kAllLayers, &doubling, 1000).error(),
            "reference placements exceed 1000 in one view walk");
  EXPECT_EQ(*visible_object_bounds(document({ref_to(0)}), kAllLayers, &doubling),
            (Bounds{1, 0, 0, 1, 0, 0}));
}

// The points lie on a straight line along x, one unit apart; a ring arises when the curve is
// marked closed.
std::vector<jcd::JcdPoint> ring(std::size_t n) {
  std::vector<jcd::JcdPoint> points;
  for (std::size_t i = 0; i < n; ++i) points.push_back({static_cast<float>(i), 0, 0, 0});
  return points;
}

TEST(CollectLines, Curves) {
  struct Case {
    std::size_t points;
    std::uint32_t closed, subdivision;
    std::size_t segments;
  };
  // Closing adds the segment from the last point to the first, so a closed polygon of n points
  // gives n segments and an open one n - 1.
  const Case cases[] = {
      {9, 1, 0, 10},    // closed: 10 samples, 10 segments
      {10, 0, 0, 9},    // open: 10 samples, 9 segments
      {4, 1, 5000, 4},  // sampling refused: the closed control polygon
      {4, 0, 5000, 3},  // the open control polygon
      {1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const auto lines = wireframe::collect_lines(
        document({curve(ring(c.points), c.closed, c.subdivision)}), kAllLayers, nullptr);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->curve_lines.size(), c.segments) << c.points << " " << c.subdivision;
    EXPECT_TRUE(lines->net_lines.empty());
  }
  const auto polygon =
      wireframe::collect_lines(document({curve(ring(3), 1, 5000)}), kAllLayers, nullptr);
  // The closing segment comes last and runs from point 2 back to point 0.
  EXPECT_EQ(polygon->curve_lines.back(), (WireSegment{{2, 0, 0}, {0, 0, 0}}));
}

TEST(CollectLines, FacetsSurfacesAndBlocks) {
  jcd::Facet facet = session::test::tetra();
  facet.polygon_sizes = {3, 1, 4};
  // The flat index list is consumed by the sizes 3, 1 and 4. Only edge 0-1 is expected: after the
  // edge to vertex 9 nothing more of this facet is collected, not even the last face 1, 2, 3, 0.
  facet.polygon_indices = {0, 1, 9, 0, 1, 2, 3, 0};  // the first face has an edge to vertex 9
  jcd::Surface surface;
  surface.header = header();
  surface.points = {{1, 2, 3, 0}};
  const auto lines = wireframe::collect_lines(document({facet, surface}), kAllLayers, nullptr);
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->net_lines, (std::vector<WireSegment>{{{0, 0, 0}, {1, 0, 0}}}));
  ASSERT_EQ(lines->surfaces.size(), 1u);
  EXPECT_EQ(lines->surfaces[0], surface);

  const auto block =
      wireframe::collect_lines(document({session::test::square_block()}), kAllLayers, nullptr);
  ASSERT_TRUE(block);
  EXPECT_FALSE(block->surfaces.empty());
  // Generated surfaces carry the name of their block, so drawn parts can be traced back to the
  // object.
  EXPECT_EQ(block->surfaces[0].header.name, session::test::square_block().header.name);
  EXPECT_TRUE(block->net_lines.empty());

  jcd::Block broken = session::test::square_block(3, translation(0, 0, 10));
  broken.block_params[0] = 7;
  const auto fallback = wireframe::collect_lines(document({broken}), kAllLayers, nullptr);
  // A block that cannot be built is drawn as net lines between its control points, already moved
  // to z = 10 by its placement.
  ASSERT_EQ(fallback->net_lines.size(), 3u);
  EXPECT_EQ(fallback->net_lines[0], (WireSegment{{-2, -2, 10}, {2, -2, 10}}));
}

TEST(CollectLines, ReferencesArePlaced) {
  jcd::Surface surface;
  surface.header = header();
  surface.points = {{1, 1, 1, 0}};
  const scene::GemLibrary library = {slot(group_of({curve(ring(2)), surface}), 0)};
  const auto lines = wireframe::collect_lines(
      document({curve(ring(2)), ref_to(0, translation(0, 10, 0))}), kAllLayers, &library);
  ASSERT_TRUE(lines);
  // One segment comes from the document and one from the library, in document order. Surfaces are
  // placed as well: y = 1 becomes 11.
  EXPECT_EQ(lines->curve_lines.size(), 2u);
  EXPECT_EQ(lines->curve_lines[1], (WireSegment{{0, 10, 0}, {1, 10, 0}}));
  ASSERT_EQ(lines->surfaces.size(), 1u);
  EXPECT_EQ(lines->surfaces[0].points[0].y, 11.0f);
}

TEST(ClipSegmentToImage, Cases) {
  using Pixels = std::optional<std::array<std::int32_t, 4>>;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::array<float, 2> p0, p1;
    std::uint32_t w, h;
    Pixels expected;
  };
  // Results are the pixels x0, y0, x1, y1, with the last valid one at width - 1 or height - 1,
  // hence 99 and 9. Halves round away from zero: 2.5 gives 3 and 3.5 gives 4, where rounding to
  // even would give 2 and 4. A segment of no length is kept when its point lies inside.
  const Case cases[] = {
      {{-10, 5}, {110, 5}, 100, 10, std::array{0, 5, 99, 5}},
      {{-10, 1}, {-2, 8}, 100, 10, std::nullopt},
      {{2.5f, 0}, {3.5f, 0}, 100, 10, std::array{3, 0, 4, 0}},
      {{50, -5}, {50, 20}, 100, 10, std::array{50, 0, 50, 9}},
      {{5, 5}, {5, 5}, 100, 10, std::array{5, 5, 5, 5}},
      {{5, 50}, {5, 50}, 100, 10, std::nullopt},
      {{nan, 0}, {1, 1}, 100, 10, std::nullopt},
      {{0, 0}, {1, 1}, 0, 10, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clip_segment_to_image(c.p0, c.p1, c.w, c.h), c.expected)
        << c.p0[0] << "," << c.p0[1] << " " << c.p1[0] << "," << c.p1[1];
  }
}

}  // namespace
}  // namespace ov::views
