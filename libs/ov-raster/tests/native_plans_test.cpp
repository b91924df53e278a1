/*
 * Pins down how triangle plans are ordered, snapped, rotated and bounded, using small screen-space
 * triangles whose rows can be worked out by hand. build_native_plans takes screen points,
 * attributes and index triples and gives triangles sorted by first row, colours, row bounds and a
 * row plan listing the triangles on each row of the band. Its result is unwrapped twice: the outer
 * step is success, the inner one whether there is an object at all. The variant that takes triples
 * in parts is held against the joined list.
 */
#include "ov-raster/prepare/native_plans.hpp"

#include "ov-raster/prepare/prep_helpers.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace ov::raster {
namespace {

using Triples = std::vector<std::array<std::uint32_t, 3>>;

// Relies on triangle t owning vertices 3t to 3t + 2. Dividing the first corner by 3 then gives t
// whichever corner the triangle was rotated to start at, so the result is the plan order as input
// triangle numbers.
std::vector<std::uint32_t> plan_order(const PreparedObject& o) {
  std::vector<std::uint32_t> first_vertices;
  for (const PreparedTriangle& t : o.triangles) first_vertices.push_back(t.vertices[0] / 3);
  return first_vertices;
}

// The bucket order in ranges on several workers is the order of one pass and of the comparison
// sort, and a first row outside the bucketed rows still falls back to the sort.
TEST(NativePlans, RowOrderAlikeOnAnyWorkerCount) {
  std::vector<TriangleKey> keys(100000);
  std::uint32_t state = 12345;
  for (TriangleKey& k : keys) {
    state = state * 1664525u + 1013904223u;
    // The remainder is 0..699, so rows run from -20 to 679. With 100000 keys on 700 rows there are
    // many ties, and the comparisons below check the order within them too.
    k.first_row = static_cast<std::int32_t>((state >> 8) % 700) - 20;
  }
  const auto sorted = *order_by_first_row(keys);
  for (const std::uint64_t workers : {1u, 4u, 32u}) {
    EXPECT_EQ(*order_triangles_by_row(keys, -20, 700, workers), sorted) << workers;
  }
  keys[777].first_row = 5000;
  const auto resorted = *order_by_first_row(keys);
  for (const std::uint64_t workers : {1u, 32u}) {
    EXPECT_EQ(*order_triangles_by_row(keys, -20, 700, workers), resorted) << workers;
  }
}

// Three triangles all starting on row 10, the last ending `span` rows later.
PreparedObject three_on_row_ten(std::int32_t far_row) {
  std::vector<Point3f> screen;
  Triples triples;
  for (std::uint32_t t = 0; t < 3; ++t) {
    // Only the third triangle reaches far_row, which is an absolute row and not a height; the
    // other two end at row 12.
    const float bottom = t == 2 ? static_cast<float>(far_row) : 12.0f;
    screen.push_back({0, 10, 0});
    screen.push_back({1, 11, 0});
    screen.push_back({0, bottom, 0});
    triples.push_back({3 * t, 3 * t + 1, 3 * t + 2});
  }
  std::vector<VertexAttributes> attributes(screen.size());
  // The band is far wider than the rows used here, so it does not cut the long triangle short.
  return **build_native_plans(screen, attributes, triples, 0, {}, INT32_MIN / 2, INT32_MAX / 2);
}

TEST(NativePlans, EqualFirstRowsComeInDescendingOrderOnBothSidesOfTheBucketLimit) {
  // Measured from row 10, the three calls span 2^20 - 1, 2^20 and 30 rows. The tie order must be
  // 2, 1, 0 in each case, so that changing the sorting method never changes the plan.
  EXPECT_EQ(plan_order(three_on_row_ten(10 + (1 << 20) - 1)),
            (std::vector<std::uint32_t>{2, 1, 0}));
  EXPECT_EQ(plan_order(three_on_row_ten(10 + (1 << 20))), (std::vector<std::uint32_t>{2, 1, 0}));
  EXPECT_EQ(plan_order(three_on_row_ten(40)), (std::vector<std::uint32_t>{2, 1, 0}));
}

TEST(NativePlans, SnapsRotatesAndBounds) {
  const std::vector<Point3f> screen{{0, 4.9995f, 0}, {3, 5.0f, 0}, {0, 7.2f, 0},
                                    {0, 3, 0},       {1, 1, 0},    {2, 2, 0}};
  const std::vector<VertexAttributes> attributes(screen.size());
  auto o = **build_native_plans(screen, attributes, Triples{{0, 1, 2}, {3, 4, 5}}, 7, {}, 0, 63);
  ASSERT_EQ(o.triangles.size(), 2u);
  // The second triangle (first row 1) comes first, rotated to start at its lowest row.
  EXPECT_EQ(o.triangles[0].vertices, (std::array<std::uint32_t, 3>{4, 5, 3}));
  EXPECT_EQ(o.triangles[0].first_row, 1);
  EXPECT_EQ(o.triangles[0].end_row, 3);
  // 4.9995 was snapped to 5. Without the snap the lowest corner would still read 4.9995 here.
  EXPECT_EQ(o.triangles[1].screen[0].y, 5.0f);
  EXPECT_EQ(o.triangles[1].first_row, 5);
  // end_row is exclusive: 7.2 rounds up to 8, so the triangle covers rows 5, 6 and 7.
  EXPECT_EQ(o.triangles[1].end_row, 8);
  EXPECT_EQ(o.first_row, 1);
  EXPECT_EQ(o.last_row, 8);
  EXPECT_EQ(o.material_index, 7u);
  EXPECT_EQ(o.source_index, -1);
  EXPECT_EQ(o.colours.size(), 6u);

  // Corners on rows 3, 2 and 1 start at corner 2 and go on cyclically to 0 and 1. A swap instead
  // of a rotation would reverse the winding.
  const std::vector<Point3f> rows321{{0, 3, 0}, {1, 2, 0}, {0, 1, 0}};
  auto r = **build_native_plans(rows321, std::vector<VertexAttributes>(3), Triples{{0, 1, 2}}, 0,
                                {}, 0, 63);
  EXPECT_EQ(r.triangles[0].vertices, (std::array<std::uint32_t, 3>{2, 0, 1}));
  // Without triples the call succeeds but yields no object, hence the single unwrapping.
  EXPECT_FALSE(*build_native_plans(rows321, std::vector<VertexAttributes>(3), {}, 0, {}, 0, 63));
}

TEST(NativePlans, RowPlanListsTrianglesForTheBandOnly) {
  // Rows 60..71 in a band 0..63; a flat triangle on row 10 covers no row but is kept.
  const std::vector<Point3f> screen{{0, 60, 0}, {5, 65, 0}, {0, 71, 0},
                                    {0, 10, 0}, {5, 10, 0}, {2, 10, 0}};
  auto o = **build_native_plans(screen, std::vector<VertexAttributes>(6),
                                Triples{{0, 1, 2}, {3, 4, 5}}, 0, {}, 0, 63);
  ASSERT_EQ(o.triangles.size(), 2u);
  EXPECT_EQ(o.last_row, 71);
  const RowPlan& plan = o.row_plan;
  EXPECT_EQ(plan.base_row, 10u);  // max(band first, smallest first row)
  // Rows 10..63 need 54 offsets plus a closing one, 55 in all. Row r owns the entries from
  // offsets[r - 10] up to offsets[r - 9], so the last offset is the total.
  ASSERT_EQ(plan.offsets.size(), 63u - 10u + 2u);
  // Entries are positions in the sorted list. The flat triangle sorts first as 0, so the tall one
  // is 1, listed once for each of rows 60 to 63.
  EXPECT_EQ(plan.entries, (BulkVector<std::uint32_t>{1, 1, 1, 1}));
  EXPECT_EQ(plan.offsets[60 - 10], 0u);
  EXPECT_EQ(plan.offsets[64 - 10], 4u);

  // A band that ends before it starts keeps its base row and has empty lists; a band of about a
  // million rows gets no offsets either.
  const auto empty = *build_row_plan(o.triangles, 5, 4);
  EXPECT_EQ(empty, (RowPlan{5, {}, {}}));
  EXPECT_TRUE(build_row_plan(o.triangles, 0, 1 << 20)->offsets.empty());
}

TEST(NativePlans, TriplesInPartsMakeTheObjectOfTheJoinedList) {
  // A staircase of triangles over rows 0..40, some leaving the band 0..30, split every way.
  std::vector<Point3f> screen;
  Triples all;
  for (std::uint32_t t = 0; t < 9; ++t) {
    // Tops fall from 37 to 5, so the plan order is the reverse of the input order and parts cannot
    // simply be planned one after another.
    const auto top = static_cast<float>(37 - 4 * t);
    screen.push_back({0, top, 0.5f});
    screen.push_back({3, top + 2.5f, 0.25f});
    screen.push_back({1, top + 5.0f, 0.75f});
    all.push_back({3 * t, 3 * t + 1, 3 * t + 2});
  }
  const std::vector<VertexAttributes> attributes(screen.size());
  const auto joined = **build_native_plans(screen, attributes, all, 3, {1, 1, 1}, 0, 30);
  const std::vector<std::vector<std::size_t>> cuts{{}, {0}, {9}, {4}, {0, 2, 2, 5, 9}};
  for (const auto& cut : cuts) {
    std::vector<Triples> parts(1);
    for (std::size_t i = 0; i < all.size(); ++i) {
      // Each match opens a new part before triple i, and a repeated cut leaves an empty part. {0,
      // 2, 2, 5, 9} gives parts of 0, 2, 0, 3 and 4 triples.
      for (const std::size_t at : cut)
        if (at == i) parts.emplace_back();
      parts.back().push_back(all[i]);
    }
    const auto made =
        **build_native_plans_from_parts(screen, attributes, parts, 3, {1, 1, 1}, 0, 30);
    EXPECT_EQ(made.triangles, joined.triangles) << cut.size() << " cuts";
    EXPECT_EQ(made.row_plan, joined.row_plan);
    EXPECT_EQ(made.attributes, joined.attributes);
    EXPECT_EQ(made.colours, joined.colours);
    EXPECT_EQ(std::tie(made.first_row, made.last_row, made.material_index),
              std::tie(joined.first_row, joined.last_row, joined.material_index));
  }
}

TEST(NativePlans, VertexColour) {
  const Colour diffuse{0.5f, 0.25f, 1.0f};
  // A normal almost edge-on gives black, a z of length 2 is capped at the full diffuse colour, and
  // NaN gives black instead of spreading into the image.
  EXPECT_EQ(vertex_colour({0, 0, -0.0005f}, diffuse), (Colour{0, 0, 0}));
  EXPECT_EQ(vertex_colour({0, 0, -2}, diffuse), diffuse);
  EXPECT_EQ(vertex_colour({0, 0, std::numeric_limits<float>::quiet_NaN()}, diffuse),
            (Colour{0, 0, 0}));
}

TEST(NativePlans, MaterialOnlyObjectsKeepTriangleNormalsForColours) {
  const std::vector<Point3f> screen{{0, 4.5f, 0}, {3, 5.0f, 0}, {0, 7.2f, 0},
                                    {0, 3, 0},    {1, 1, 0},    {2, 2, 0}};
  std::vector<VertexAttributes> attributes(screen.size());
  // Each vertex gets a different normal x, so a normal stored for the wrong corner or in the
  // unsorted triangle order shows up in the last loop.
  for (std::size_t i = 0; i < attributes.size(); ++i)
    attributes[i].normal = {0.1f * static_cast<float>(i), 0.5f, 0.25f};
  std::vector<Triples> parts{Triples{{0, 1, 2}}, Triples{{3, 4, 5}}};
  auto o = **build_native_plans_from_parts(screen, attributes, parts, 0, {1, 1, 1}, 0, 63, 1, true);
  auto plain = **build_native_plans_from_parts(screen, attributes, parts, 0, {1, 1, 1}, 0, 63, 1);
  EXPECT_TRUE(o.colours.empty());
  EXPECT_TRUE(plain.triangle_normals.empty());
  EXPECT_EQ(plain.colours.size(), 6u);
  EXPECT_EQ(o.triangles, plain.triangles);
  EXPECT_EQ(o.attributes, plain.attributes);
  EXPECT_EQ(o.row_plan, plain.row_plan);
  ASSERT_EQ(o.triangle_normals.size(), o.triangles.size());
  for (std::size_t t = 0; t < o.triangles.size(); ++t)
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_EQ(o.triangle_normals[t][c], o.attributes[o.triangles[t].vertices[c]].normal);
}

}  // namespace
}  // namespace ov::raster
