/*
 * Tests how one image row is rasterised. Polygons and triangles are cut into spans, each with two
 * ends and a column range, plus end vectors in shading mode 0 or attributes in mode 1; overlapping
 * spans then compete for columns by depth. The first tests use small cases worked by hand. The
 * later ones compare two routes to the same result on generated input, mostly bit for bit: a walk
 * carried between rows against a fresh computation, records made from depth spans against whole
 * spans, and vector depth passes against the scalar one. A TriangleRowWalk keeps state between
 * rows, so compared routes never share one.
 */
#include "ov-raster/render/row_spans.hpp"

#include "ov-raster/render/depth_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "render_fixture.hpp"

namespace ov::raster {
namespace {

// The integer ceilings of the rasteriser against their definitions through std::ceil, on f32
// values around every whole number of the image range, the i32 limits and the specials.
TEST(RowSpans, CeilingsAreThoseOfStdCeil) {
  // The limits are tested before the cast because converting a float outside the i32 range to an
  // integer is undefined in C++. 2147483648 is 2^31, which a float holds exactly, while INT32_MAX
  // has no float of its own, so the upper test is >= against 2^31. NaN needs its own branch, as it
  // fails both comparisons and would reach the cast.
  const auto reference_row = [](float y) {
    if (std::isnan(y)) return std::int32_t{0};
    const float c = std::ceil(y);
    if (c >= 2147483648.0f) return INT32_MAX;
    if (c <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(c);
  };
  std::vector<float> values = {0.0f, -0.0f, 0.5f, -0.5f, 8388607.5f, -8388607.5f, 8388608.0f,
                               -8388608.0f, 16777217.0f, 2147483520.0f, 2147483648.0f,
                               -2147483648.0f, -2147483904.0f, 3e38f, -3e38f, INFINITY,
                               -INFINITY, NAN, 1e-45f, -1e-45f};
  // Each whole number comes with its three nearest floats on either side, where a ceiling is
  // easily off by one: v steps back three times, then seven values are pushed while it steps
  // forward. Around 7 the first four have the ceiling 7, the last three 8, and the added 7.25
  // gives 8 as well.
  for (int whole = -5000; whole <= 5000; ++whole) {
    float v = static_cast<float>(whole);
    for (int k = 0; k < 3; ++k) v = std::nextafter(v, -INFINITY);
    for (int k = 0; k < 7; ++k, v = std::nextafter(v, INFINITY)) values.push_back(v);
    values.push_back(static_cast<float>(whole) + 0.25f);
  }
  for (const float y : values) {
    EXPECT_EQ(ceil_row(y), reference_row(y)) << y;
    // Unlike ceil_row, this ceiling is a double and does not saturate: 3e38 and infinity stay as
    // they are. NaN takes a separate branch because it never equals itself, so EXPECT_EQ would
    // fail on a correct result.
    const double c = span_column_ceil(y);
    if (std::isnan(y)) {
      EXPECT_TRUE(std::isnan(c));
    } else {
      EXPECT_EQ(c, std::ceil(double{y})) << y;  // equal as numbers: +0 and -0 alike
    }
  }
}

TEST(RowSpans, CoveredColumns) {
  struct Case {
    float x_min, x_max;
    std::int32_t last, first, end;
  };
  // The first column is the ceiling of x_min with a little slack: 2.00005 still starts at column
  // 2, while 2.2 starts at 3. The end is exclusive and is the ceiling of x_max, so 5.5 ends at 6,
  // and 2.2 to 2.8 gives 3 and 3, which covers nothing. `last` is the index of the last column, 63
  // in an image of 64.
  const Case cases[] = {
      {2.00005f, 5.5f, 63, 2, 6},
      {-3.2f, -0.5f, 63, 0, 0},                          // covering, with an empty column range
      {-4.2f, -2.5f, 63, kNoFirstColumn, kNoEndColumn},  // end below 0
      {2.2f, 2.8f, 63, kNoFirstColumn, kNoEndColumn},    // first equals end
      {70, 80, 63, kNoFirstColumn, kNoEndColumn},        // starts past the last column
      {60, 80, 63, 60, 80},                              // end not clipped
      {std::nanf(""), 3, 63, 0, 3},
  };
  for (const Case& c : cases) {
    const CoveredColumns got = covered_columns(c.x_min, c.x_max, c.last);
    EXPECT_EQ(got.first, c.first) << c.x_min << ".." << c.x_max;
    EXPECT_EQ(got.end, c.end) << c.x_min << ".." << c.x_max;
  }
}

std::vector<PreparedMaterial> one_material() {
  std::vector<PreparedMaterial> m(1);
  m[0] = *unpack_render_material(scene::render_material_bytes(test::default_material()));
  return m;
}

// A polygon of `columns.size()` vertical edges spanning rows 0..10, one per column, in order.
PreparedObject vertical_edges(std::initializer_list<float> columns) {
  // A vertical edge crosses each of its rows at the same x, so the expected columns can be read
  // straight off the arguments. Depth equals x as well, which makes the depth step between any two
  // different crossings exactly 1.
  PreparedObject o;
  PreparedPolygon p;
  p.orientation = -1;
  for (const float x : columns) {
    PreparedEdge e;
    e.top = {x, 0, 1};
    e.bottom = {x, 10, 1};
    e.first_row = 0;
    e.end_row = 10;
    e.x_at_first = x;
    e.depth_at_first = x;  // depth tells the crossings apart
    e.top_attributes.normal = e.bottom_attributes.normal = {0, 0, 1};
    // The index is taken before the edge is pushed, when the size of the list is still the
    // position the edge is about to get. Swapping the two lines would leave each index one too
    // high.
    p.edges.push_back(static_cast<std::uint32_t>(o.edges.size()));
    o.edges.push_back(e);
  }
  o.polygons.push_back(p);
  o.first_row = 0;
  // last_row is inclusive while an edge's end_row is exclusive, so edges ending at row 10 make row
  // 9 the last one.
  o.last_row = 9;
  o.source_index = 3;
  return o;
}

TEST(RowSpans, OutlineCrossingsSortedAndPaired) {
  // The columns 9, 2, 5 sort to 2, 5, 9. The pair 2 and 5 makes the span, and 9 is left without a
  // partner. Depth runs from 2 to 5 over three columns, hence depth_first 2 and depth_step 1. In
  // mode 0 the span's companion record goes into end_vectors and attributes stays empty; the call
  // in mode 1 further down has it the other way round.
  const auto materials = one_material();
  RowSpanLists lists;
  // Three crossings: only the first two (by column) pair up.
  outline_row_spans(vertical_edges({9, 2, 5}), 4, 0, 63, lists, materials, false);
  ASSERT_EQ(lists.spans.size(), 1u);
  EXPECT_EQ(lists.spans[0].x_a, 2);
  EXPECT_EQ(lists.spans[0].x_b, 5);
  EXPECT_EQ(lists.spans[0].facing, -1);
  EXPECT_EQ(lists.spans[0].source_index, 3);
  EXPECT_EQ(lists.spans[0].first_column, 2);
  EXPECT_EQ(lists.spans[0].end_column, 5);
  EXPECT_EQ(lists.spans[0].depth_first, 2);
  EXPECT_EQ(lists.spans[0].depth_step, 1);
  EXPECT_EQ(lists.end_vectors.size(), 1u);
  EXPECT_TRUE(lists.attributes.empty());
  // Equal columns keep edge order; a zero-width pair covers nothing but is kept.
  lists.clear();
  outline_row_spans(vertical_edges({4, 4}), 4, 1, 63, lists, materials, false);
  ASSERT_EQ(lists.spans.size(), 1u);
  EXPECT_EQ(lists.spans[0].first_column, kNoFirstColumn);
  EXPECT_TRUE(lists.end_vectors.empty());
  ASSERT_EQ(lists.attributes.size(), 1u);
  EXPECT_EQ(lists.attributes[0].colour_a, (Colour{0, 0, 0}));  // colours only with diagnostics
  // Rows outside the object give nothing; its last row still does.
  lists.clear();
  outline_row_spans(vertical_edges({1, 3}), 10, 0, 63, lists, materials, false);
  outline_row_spans(vertical_edges({1, 3}), -1, 0, 63, lists, materials, false);
  EXPECT_TRUE(lists.spans.empty());
  outline_row_spans(vertical_edges({1, 3}), 9, 0, 63, lists, materials, false);
  EXPECT_EQ(lists.spans.size(), 1u);
}

// One triangle with a horizontal top edge, wholly left of the image in rows 2..6.
PreparedObject off_image_triangle() {
  // On row 3 the two sloping sides are a quarter of the way down, at x = -8.5 and x = -5.5. The
  // ceiling of -5.5 is -5, below column 0, so the span exists but has no column of the image.
  PreparedObject o;
  PreparedTriangle t;
  t.screen = {Point3f{-9, 2, 0}, Point3f{-5, 2, 0}, Point3f{-7, 6, 0}};
  t.vertices = {0, 1, 2};
  t.first_row = 2;
  t.end_row = 6;
  o.triangles.push_back(t);
  o.attributes.resize(3);
  o.colours.assign(3, Colour{1, 1, 1});
  o.first_row = 2;
  o.last_row = 6;
  o.source_index = 0;
  return o;
}

TEST(RowSpans, EmptyTriangleSpansByMode) {
  const auto materials = one_material();
  struct Case {
    std::uint32_t shading;
    std::uint8_t span_mode;
    bool diagnostics;
    std::size_t spans;
  };
  // Span modes 1 and 2 drop the empty span only when shading is 0 and diagnostics are off. Mode 0,
  // diagnostics or another shading mode each keep it, with kNoEndColumn as its end.
  const Case cases[] = {{0, 0, false, 1}, {0, 1, false, 0}, {0, 2, false, 0},
                        {0, 2, true, 1},  {1, 2, false, 1}, {2, 1, false, 1}};
  for (const Case& c : cases) {
    RowSpanLists lists;
    triangle_row_spans(off_image_triangle(), 3, c.shading, 63, c.span_mode, lists, materials,
                       c.diagnostics);
    EXPECT_EQ(lists.spans.size(), c.spans) << c.shading << " " << int{c.span_mode};
    // End vectors belong to shading mode 0 alone and run parallel to the spans, so a dropped span
    // must not leave one behind.
    EXPECT_EQ(lists.end_vectors.size(), c.shading == 0 ? c.spans : 0);
    if (c.spans == 1) {
      EXPECT_EQ(lists.spans[0].end_column, kNoEndColumn);
    }
  }
  // Below the lower two points nothing is yielded, even within the object's rows.
  RowSpanLists lists;
  // Row 6 is still inside the object, whose last_row is 6, but the triangle's end_row of 6 is
  // exclusive.
  triangle_row_spans(off_image_triangle(), 6, 1, 63, 0, lists, materials, false);
  EXPECT_TRUE(lists.spans.empty());
}

TEST(RowSpans, TriangleSpanOnARow) {
  // Top (10, 0), then (20, 10), then (0, 10): edge A runs to the second vertex (right side).
  PreparedObject o = off_image_triangle();
  // Row 5 lies halfway down both sides: edge A is at (10 + 20) / 2 = 15 and edge B at (10 + 0) / 2
  // = 5, each at depth 5, so the depth step is 0. End A lies right of end B, which gives facing
  // -1, yet the column range still runs from left to right, 5 up to 15.
  o.triangles[0].screen = {Point3f{10, 0, 0}, Point3f{20, 10, 10}, Point3f{0, 10, 10}};
  o.triangles[0].first_row = 0;
  o.triangles[0].end_row = 10;
  o.first_row = 0;
  o.last_row = 10;
  RowSpanLists lists;
  triangle_row_spans(o, 5, 1, 63, 2, lists, one_material(), false);
  ASSERT_EQ(lists.spans.size(), 1u);
  const RowSpan& s = lists.spans[0];
  EXPECT_EQ(s.x_a, 15);
  EXPECT_EQ(s.x_b, 5);
  EXPECT_EQ(s.facing, -1);
  EXPECT_EQ(s.first_column, 5);
  EXPECT_EQ(s.end_column, 15);
  EXPECT_EQ(s.depth_a, 5);
  EXPECT_EQ(s.depth_step, 0);
  EXPECT_EQ(lists.attributes.size(), 1u);
  EXPECT_EQ(lists.attributes[0].state.tag, SpanInterpolationState::Tag::not_started);
}

// Triangles of awkward f32 corners, tall and short, some far off the image, with normals that
// differ per corner: the walks must reproduce the per-row walk exactly.
PreparedObject awkward_triangles() {
  PreparedObject o;
  // The seed is fixed, so each run gets the same triangles and a failure can be repeated. The
  // result takes bits 8 to 23 because the lowest bits of such a generator repeat after short
  // periods; dividing by 65536 gives values from 0 up to but not including 1.
  std::uint32_t seed = 12345;
  const auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<float>((seed >> 8) & 0xFFFFu) / 65536.0f;
  };
  for (std::uint32_t i = 0; i < 60; ++i) {
    // x lies between -10 and 80, so corners fall on both sides of a 64-column image. y lies
    // between -5 and 35, except that each fifth triangle reaches almost to 395 and stays in the
    // walk over hundreds of rows.
    std::array<Point3f, 3> p;
    for (Point3f& q : p)
      q = {next() * 90.0f - 10.0f, next() * (i % 5 == 0 ? 400.0f : 40.0f) - 5.0f,
           next() * 3.0f - 1.0f};
    std::sort(p.begin(), p.end(), [](const Point3f& a, const Point3f& b) { return a.y < b.y; });
    // The topmost corner stays first after the swap, and only the two lower ones trade places.
    // Sides A and B therefore change over and the second corner is no longer always the higher of
    // the two, so both orders get tested.
    if (i % 2 == 1) std::swap(p[1], p[2]);
    PreparedTriangle t;
    t.screen = p;
    t.vertices = {3 * i, 3 * i + 1, 3 * i + 2};
    t.first_row = ceil_row(p[0].y);
    // The end row is exclusive and is the largest of the three ceilings, since either lower corner
    // may be the deepest. A triangle that fits between two whole rows gets equal first and end
    // rows and so takes no row.
    t.end_row = std::max({ceil_row(p[0].y), ceil_row(p[1].y), ceil_row(p[2].y)});
    o.triangles.push_back(t);
    for (int k = 0; k < 3; ++k) {
      VertexAttributes a;
      a.normal = {next() - 0.5f, next() - 0.5f, next()};
      a.u = next();
      o.attributes.push_back(a);
    }
  }
  // Sorting by first row is what lets front() below supply the object's first row. Attributes are
  // not moved along: each triangle still finds its own through the vertex indices it carries.
  std::stable_sort(o.triangles.begin(), o.triangles.end(),
                   [](const PreparedTriangle& a, const PreparedTriangle& b) {
                     return a.first_row < b.first_row;
                   });
  o.colours.assign(o.attributes.size(), Colour{0.5f, 0.25f, 1});
  o.first_row = o.triangles.front().first_row;
  o.last_row = 400;
  o.source_index = 0;
  return o;
}

bool same_bits(float a, float b) {
  // Stricter than ==, which takes +0 and -0 as equal and NaN as different from itself. Here the
  // two zeros differ, and a NaN matches another with the same bits.
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

bool same_span(const RowSpan& a, const RowSpan& b) {
  return same_bits(a.x_min, b.x_min) && same_bits(a.x_max, b.x_max) &&
         a.source_index == b.source_index && a.material_index == b.material_index &&
         same_bits(a.depth_a, b.depth_a) && same_bits(a.x_a, b.x_a) && same_bits(a.y_a, b.y_a) &&
         same_bits(a.depth_b, b.depth_b) && same_bits(a.x_b, b.x_b) && same_bits(a.y_b, b.y_b) &&
         same_bits(a.depth_first, b.depth_first) && same_bits(a.depth_step, b.depth_step) &&
         a.first_column == b.first_column && a.end_column == b.end_column &&
         a.facing == b.facing;
}

bool same_normals(const std::array<Point3f, 2>& a, const std::array<Point3f, 2>& b) {
  for (std::size_t e = 0; e < 2; ++e)
    for (std::size_t i = 0; i < 3; ++i)
      if (!same_bits(a[e][i], b[e][i])) return false;
  return true;
}

TEST(RowSpans, RowWalkGivesTheSpansOfTheRowByRowWalk) {
  const auto materials = one_material();
  // The corner normals are given in two ways, through the vertex attributes alone or also in
  // triangle_normals. The latter runs parallel to the triangles, so it is filled here, after
  // awkward_triangles has sorted them.
  for (const bool beside : {false, true}) {
    PreparedObject o = awkward_triangles();
    if (beside)
      for (const PreparedTriangle& t : o.triangles)
        o.triangle_normals.push_back({o.attributes[t.vertices[0]].normal,
                                      o.attributes[t.vertices[1]].normal,
                                      o.attributes[t.vertices[2]].normal});
    for (const std::uint32_t mode : {0u, 1u}) {
      // One walk serves a whole sweep in rising row order and begins anew for each shading mode.
      // The rows start before the first triangle and go on past the object's last row, 400, so
      // entering and leaving are covered too.
      TriangleRowWalk walk;
      for (std::int32_t r = -3; r < 402; ++r) {
        RowSpanLists plain;
        RowSpanLists walked;
        triangle_row_spans(o, r, mode, 63, 0, plain, materials, false);
        triangle_row_spans(o, r, mode, 63, 0, walked, materials, false, &walk);
        ASSERT_EQ(plain.spans.size(), walked.spans.size()) << r;
        ASSERT_EQ(plain.attributes.size(), walked.attributes.size()) << r;
        for (std::size_t k = 0; k < plain.spans.size(); ++k) {
          ASSERT_TRUE(same_span(plain.spans[k], walked.spans[k])) << r << " " << k;
          if (mode == 0) {
            for (std::size_t e = 0; e < 2; ++e)
              for (std::size_t c = 0; c < 3; ++c)
                EXPECT_TRUE(same_bits(plain.end_vectors[k][e][c], walked.end_vectors[k][e][c]));
            continue;
          }
          // Shading asks for the normals of every other span (so some walks step them on and
          // some start afresh), and of those its full attributes agree with them.
          if ((k + static_cast<std::size_t>(r)) % 3 == 0) continue;
          // A copy is worked on because span_attributes_at_ends writes its results into its
          // argument, and the record in `plain` is still needed below in the state in which it was
          // appended. Positions 5 to 7 of each end's array are the normal.
          SpanAttributes full = plain.attributes[k];
          span_attributes_at_ends(full);
          const std::array<Point3f, 2> expected{Point3f{full.attributes_a[5], full.attributes_a[6],
                                                        full.attributes_a[7]},
                                                Point3f{full.attributes_b[5], full.attributes_b[6],
                                                        full.attributes_b[7]}};
          EXPECT_TRUE(same_normals(span_normals_at_ends(plain.attributes[k]), expected));
          EXPECT_TRUE(same_normals(span_normals_at_ends(walked.attributes[k]), expected))
              << r << " " << k;
        }
      }
    }
  }
}

TEST(RowSpans, UnseenSpansDroppedAreThoseThatTakeNoDepthColumn) {
  const auto materials = one_material();
  const PreparedObject o = awkward_triangles();
  for (const std::uint32_t mode : {0u, 1u}) {
    TriangleRowWalk walk;
    for (std::int32_t r = -3; r < 402; ++r) {
      RowSpanLists all;
      RowSpanLists seen;
      triangle_row_spans(o, r, mode, 63, kKeepEmptySpans, all, materials, false);
      triangle_row_spans(o, r, mode, 63, kDropUnseenSpans, seen, materials, false, &walk);
      std::size_t k = 0;
      for (const RowSpan& s : all.spans) {
        // A span takes a column when a whole number n satisfies x_min <= n < x_max within 0 to 63.
        // For 2.2 to 3.1 the ceilings are 3 and 4, so it takes column 3; for 2.2 to 2.8 both are 3
        // and it takes none. A NaN end fails the first comparison.
        const bool takes = s.x_min <= s.x_max && std::max(0.0f, std::ceil(s.x_min)) < 64 &&
                           std::min(64.0f, std::ceil(s.x_max)) > std::max(0.0f, std::ceil(s.x_min));
        if (!takes) continue;
        ASSERT_LT(k, seen.spans.size()) << r;
        // With kDropUnseenSpans the running depth is left at zero, so these two fields are cleared
        // in the reference copy before the bitwise comparison. The other fields must agree as they
        // are.
        RowSpan without_running_depth = s;
        without_running_depth.depth_first = 0;
        without_running_depth.depth_step = 0;
        EXPECT_TRUE(same_span(without_running_depth, seen.spans[k])) << r;
        ++k;
      }
      EXPECT_EQ(k, seen.spans.size()) << r;
      // The companion list has to shrink together with the spans, since entry k of one belongs to
      // span k of the other.
      EXPECT_EQ(seen.end_vectors.size(), mode == 0 ? k : 0);
      EXPECT_EQ(seen.attributes.size(), mode == 0 ? 0 : k);
    }
  }
}

// Every triangle listed on every row of rows -3 to 402, also those above their first rows.
void plan_every_triangle_everywhere(PreparedObject& o) {
  // The base row is held unsigned, so -3 is stored modulo 2^32. The entries of row r run from
  // offsets[r + 3] up to offsets[r + 4]; the 405 rows therefore need 406 offsets, the last of
  // which is pushed after the loop to close the final row.
  o.row_plan.base_row = static_cast<std::uint32_t>(-3);
  o.row_plan.offsets.clear();
  o.row_plan.entries.clear();
  for (std::int32_t r = -3; r < 402; ++r) {
    o.row_plan.offsets.push_back(static_cast<std::uint32_t>(o.row_plan.entries.size()));
    for (std::uint32_t i = 0; i < o.triangles.size(); ++i) o.row_plan.entries.push_back(i);
  }
  o.row_plan.offsets.push_back(static_cast<std::uint32_t>(o.row_plan.entries.size()));
}

TEST(RowSpans, PlainSpansAreTheWalkedSpansWithTheirNormals) {
  for (const bool planned : {false, true}) {
    PreparedObject o = awkward_triangles();
    if (planned) plan_every_triangle_everywhere(o);
    // The object's rows are widened to where the loop below starts, so that with the full plan
    // triangles also come up on rows before their own first ones.
    o.first_row = -3;
    // Each route has its own walk, so normals carried on for one cannot help or disturb the other.
    TriangleRowWalk full_walk;
    TriangleRowWalk plain_walk;
    for (std::int32_t r = -3; r < 402; ++r) {
      DepthSpanList full_depth;
      DepthSpanList plain_depth;
      // The depth spans of the row come first: this call moves the walk to row r and yields the
      // `entry` values by which the append calls then pick their triangle. It takes the width, 64,
      // whereas the append calls take the last column, 63.
      triangle_row_depth_spans(o, 7, r, 1, 64, full_walk, full_depth);
      triangle_row_depth_spans(o, 7, r, 1, 64, plain_walk, plain_depth);
      ASSERT_EQ(full_depth.size(), plain_depth.size()) << r;
      RowSpanLists full;
      std::vector<PlainSpan> plain;
      for (std::size_t k = 0; k < full_depth.size(); ++k) {
        append_walked_span(o, full_walk, full_depth[k].entry, r, 1, 63, full);
        append_plain_span(o, plain_walk, plain_depth[k].entry, r, 63, plain);
        // A plain span can be made from an entry number or from the depth span itself, and the two
        // must agree field by field. The list is new for each span, so its only element is at
        // index 0.
        std::vector<PlainSpan> from_depth;
        append_plain_span(o, plain_walk, plain_depth[k], r, 63, from_depth);
        const RowSpan& s = full.spans[k];
        const PlainSpan& p = plain[k];
        ASSERT_EQ(from_depth.size(), 1u);
        EXPECT_TRUE(same_bits(from_depth[0].x_a, p.x_a) && same_bits(from_depth[0].x_b, p.x_b) &&
                    from_depth[0].first_column == p.first_column &&
                    from_depth[0].entry == p.entry && from_depth[0].walk == p.walk &&
                    from_depth[0].object == p.object && from_depth[0].row == p.row &&
                    from_depth[0].material_index == p.material_index)
            << r << " " << k;
        EXPECT_TRUE(same_bits(p.x_a, s.x_a) && same_bits(p.x_b, s.x_b)) << r << " " << k;
        EXPECT_EQ(p.first_column, s.first_column) << r << " " << k;
        EXPECT_EQ(p.material_index, s.material_index);
        EXPECT_EQ(p.row, r);
        // Some spans are never shaded, so that some walks carry their normals on and some not.
        if ((k + static_cast<std::size_t>(r)) % 3 == 0) continue;
        // The plain span carries its walk, object, entry and row, so its normals can be asked of
        // it alone. Both sides are asked while the walks still stand on row r.
        EXPECT_TRUE(
            same_normals(plain_span_normals_at_ends(p), span_normals_at_ends(full.attributes[k])))
            << r << " " << k;
      }
    }
  }
}

TEST(RowSpans, DepthSpansAndTheirRecordsAreTheSeenSpansOfTheRow) {
  const auto materials = one_material();
  for (const bool planned : {false, true}) {
    PreparedObject o = awkward_triangles();
    if (planned) plan_every_triangle_everywhere(o);
    o.first_row = -3;
    for (const std::uint32_t mode : {0u, 1u}) {
      TriangleRowWalk reference_walk;
      TriangleRowWalk walk;
      for (std::int32_t r = -3; r < 402; ++r) {
        RowSpanLists reference;
        triangle_row_spans(o, r, mode, 63, kDropUnseenSpans, reference, materials, false,
                           &reference_walk);
        DepthSpanList depth;
        // Here the row is done in two steps: depth spans for the whole row, then a full record for
        // each through its entry. The reference makes spans and records in one call with its own
        // walk, and both must list the triangles in the same order for index k to match.
        triangle_row_depth_spans(o, 7, r, mode, 64, walk, depth);
        ASSERT_EQ(depth.size(), reference.spans.size()) << r;
        RowSpanLists made;
        for (std::size_t k = 0; k < depth.size(); ++k) {
          const DepthSpan& d = depth[k];
          const RowSpan& s = reference.spans[k];
          EXPECT_EQ(d.object, 7u);
          EXPECT_EQ(d.winner, UINT32_MAX);
          EXPECT_TRUE(same_bits(d.x_a, s.x_a) && same_bits(d.x_b, s.x_b) &&
                      same_bits(d.depth_a, s.depth_a) && same_bits(d.depth_b, s.depth_b))
              << r << " " << k;
          // The range is already clipped to the image: ends at 4.2 and 9.5 give 5 and 10, columns
          // 5 to 9, and an x_min of -3.2 starts at 0.
          EXPECT_EQ(d.from, static_cast<std::uint32_t>(std::max(0.0f, std::ceil(s.x_min))));
          EXPECT_EQ(d.to, static_cast<std::uint32_t>(std::min(64.0f, std::ceil(s.x_max))));
          append_walked_span(o, walk, d.entry, r, mode, 63, made);
          ASSERT_TRUE(same_span(made.spans[k], s)) << r << " " << k;
          if (mode == 0) {
            for (std::size_t e = 0; e < 2; ++e)
              for (std::size_t c = 0; c < 3; ++c)
                EXPECT_TRUE(same_bits(made.end_vectors[k][e][c], reference.end_vectors[k][e][c]));
            continue;
          }
          // The deferred part names the triangle, points and row from which attributes are worked
          // out later. It is compared before the full attributes, which are computed on copies so
          // that the normals below are asked of the records as they were appended.
          const SpanAttributes::Deferred& a = made.attributes[k].deferred;
          const SpanAttributes::Deferred& b = reference.attributes[k].deferred;
          EXPECT_EQ(a.triangle, b.triangle);
          EXPECT_EQ(a.points, b.points);
          EXPECT_EQ(a.row, b.row);
          // The full attributes (which work out the edges' first rows) agree bit for bit.
          SpanAttributes full_made = made.attributes[k];
          SpanAttributes full_reference = reference.attributes[k];
          span_attributes_at_ends(full_made);
          span_attributes_at_ends(full_reference);
          for (std::size_t i = 0; i < kAttributeCount; ++i)
            EXPECT_TRUE(same_bits(full_made.attributes_a[i], full_reference.attributes_a[i]) &&
                        same_bits(full_made.attributes_b[i], full_reference.attributes_b[i]))
                << r << " " << k << " " << i;
          // Shading asks for the normals of some spans, so that some walks carry them on.
          if ((k + static_cast<std::size_t>(r)) % 3 == 0) continue;
          EXPECT_TRUE(same_normals(span_normals_at_ends(made.attributes[k]),
                                   span_normals_at_ends(reference.attributes[k])))
              << r << " " << k;
        }
      }
    }
  }
}

// A row's depth pass in each of its forms over the same spans: spans of every width from none to
// forty columns, flat ones, ties of equal depth (the earlier span keeps the column), spans that
// reach the row's first and last columns; the columns past the row are never touched.
TEST(RowSpans, DepthRunFormsGiveTheSameWinnersAndDepths) {
  // 61 is not a multiple of 16, the number of floats in an AVX-512 register, so runs at the right
  // edge end in a partial register. The 24 extra columns are longer than a register: an unmasked
  // write starting at column 60 would end at 75 and show up in them.
  constexpr std::uint32_t kWidth = 61;
  constexpr std::uint32_t kPast = 24;
  std::uint32_t seed = 777;
  const auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFFu;
  };
  std::vector<DepthSpan> spans;
  for (std::uint32_t i = 0; i < 4000; ++i) {
    const std::uint32_t width = next() % 41;
    // Each seventh span starts at column 0 and each eleventh ends at the row's end, whatever width
    // was drawn, so some of these are wider than forty columns; span 0 is both and covers the
    // whole row.
    const std::uint32_t from = i % 7 == 0 ? 0 : next() % kWidth;
    const std::uint32_t to = i % 11 == 0 ? kWidth : std::min(kWidth, from + width);
    DepthSpan s{};
    s.x_a = static_cast<float>(from) - static_cast<float>(next() % 100) / 100.0f;
    s.x_b = static_cast<float>(to) + static_cast<float>(next() % 100) / 100.0f;
    if (i % 2 == 1) std::swap(s.x_a, s.x_b);
    if (i % 13 == 0) s.x_b = s.x_a + 0.0005f;  // flat: the depth at end A everywhere
    // Depths from a few levels, so that many columns tie.
    s.depth_a = static_cast<float>(next() % 4) * 0.25f;
    s.depth_b = i % 5 == 0 ? s.depth_a : static_cast<float>(next() % 4) * 0.25f;
    s.from = from;
    s.to = std::max(from, to);
    spans.push_back(s);
  }
  const auto pass = [&](int form) {
    std::vector<std::uint32_t> best_span(kWidth + kPast, 0xABCDu);
    std::vector<float> best_depth(kWidth + kPast, 7.0f);
    std::vector<std::pair<std::vector<std::uint32_t>, std::vector<float>>> rows;
    for (std::size_t start = 0; start < spans.size(); start += 40) {
      // Only the columns of the row are emptied, so the marks past it must survive all the groups
      // of forty spans. Depths are not reset: an empty column keeps the value of an earlier group,
      // and a run has to go by best_span to know that it is empty.
      std::fill(best_span.begin(), best_span.begin() + kWidth, UINT32_MAX);
      for (std::size_t i = start; i < std::min(spans.size(), start + 40); ++i) {
        const DepthSpan& s = spans[i];
        const auto index = static_cast<std::uint32_t>(i);
        // Form 0 is the scalar reference. Form 3 mixes two functions because depth_run_narrow is
        // used for at most eight columns; longer spans go to depth_run_wide.
        if (form == 0)
          depth_run(s, index, s.from, s.to, best_span.data(), best_depth.data());
        else if (form == 1)
          depth_run_fitting(s, index, s.from, s.to, best_span.data(), best_depth.data(), true);
        else if (form == 2)
          depth_run_wide(s, index, s.from, s.to, best_span.data(), best_depth.data());
        else if (s.to - s.from <= 8)
          depth_run_narrow(s, index, s.from, s.to, best_span.data(), best_depth.data());
        else
          depth_run_wide(s, index, s.from, s.to, best_span.data(), best_depth.data());
      }
      rows.emplace_back(best_span, best_depth);
    }
    return rows;
  };
  const auto scalar = pass(0);
  for (const auto& [span_of, depth_of] : scalar)
    for (std::uint32_t k = kWidth; k < kWidth + kPast; ++k) {
      EXPECT_EQ(span_of[k], 0xABCDu);
      EXPECT_EQ(depth_of[k], 7.0f);
    }
  // The scalar checks above run on any processor. The forms below are left out where AVX-512 is
  // absent, as executing its instructions there would stop the test program.
  if (!wide_depth_runs()) GTEST_SKIP() << "no AVX-512 here";
  for (const int form : {1, 2, 3}) {
    const auto wide = pass(form);
    ASSERT_EQ(wide.size(), scalar.size());
    for (std::size_t row = 0; row < scalar.size(); ++row)
      for (std::uint32_t k = 0; k < kWidth + kPast; ++k) {
        ASSERT_EQ(wide[row].first[k], scalar[row].first[k]) << form << " " << row << " " << k;
        // Where no span won, the depth is a leftover that carries no meaning, so only the winner
        // is compared.
        if (scalar[row].first[k] != UINT32_MAX) {
          ASSERT_TRUE(same_bits(wide[row].second[k], scalar[row].second[k]))
              << form << " " << row << " " << k;
        }
      }
  }
}


// The reference for depth_pass: every span in list order by depth_run, on the same buffers.
void list_order_pass(const DepthSpanList& spans, std::uint32_t* best_span, float* best_depth) {
  for (std::uint32_t i = 0; i < spans.size(); ++i)
    depth_run(spans[i], i, spans[i].from, spans[i].to, best_span, best_depth);
}

// depth_pass against the list-order pass on the same row, with either processor form: the same
// winner in every column and, where one is held, the same depth bit for bit; the columns past
// the row untouched. Empty columns start with garbage depths (NaN among them), as a row's buffer
// does after earlier rows.
void expect_pass_as_in_list_order(const DepthSpanList& spans, std::uint32_t width,
                                  const char* what) {
  constexpr std::uint32_t kPast = 20;
  std::vector<std::uint32_t> start_span(width + kPast, UINT32_MAX);
  std::vector<float> start_depth(width + kPast);
  for (std::uint32_t k = 0; k < width + kPast; ++k)
    start_depth[k] = k % 3 == 0 ? std::nanf("") : static_cast<float>(k % 5) - 2.0f;
  for (std::uint32_t k = width; k < width + kPast; ++k) start_span[k] = 0xABCDu;
  std::vector<std::uint32_t> want_span = start_span;
  std::vector<float> want_depth = start_depth;
  list_order_pass(spans, want_span.data(), want_depth.data());
  for (const bool wide : {false, true}) {
    // The form without wide runs is checked on any machine, the wide one only where the processor
    // has it. Both start from the same buffers, and each gets a new scratch.
    if (wide && !wide_depth_runs()) continue;
    std::vector<std::uint32_t> got_span = start_span;
    std::vector<float> got_depth = start_depth;
    DepthPassScratch scratch;
    const ReachedColumns reached =
        depth_pass(spans, width, got_span.data(), got_depth.data(), wide, scratch);
    // The expected range runs from the lowest to the highest column of the non-empty spans, gaps
    // included: spans over 3 to 20 and 40 to 55 give 3 to 55. Starting from `width` and 0 leaves
    // from >= to when no span has a column, and then the pass only has to return an empty range,
    // wherever it lies.
    std::uint32_t from = width;
    std::uint32_t to = 0;
    for (std::uint32_t i = 0; i < spans.size(); ++i)
      if (spans[i].from < spans[i].to) {
        from = std::min(from, spans[i].from);
        to = std::max(to, spans[i].to);
      }
    if (from < to) {
      EXPECT_EQ(reached.from, from) << what;
      EXPECT_EQ(reached.to, to) << what;
    } else {
      EXPECT_EQ(reached.from, reached.to) << what;
    }
    for (std::uint32_t k = 0; k < width + kPast; ++k) {
      ASSERT_EQ(got_span[k], want_span[k]) << what << " wide " << wide << " column " << k;
      if (want_span[k] != UINT32_MAX || k >= width) {
        ASSERT_TRUE(same_bits(got_depth[k], want_depth[k]))
            << what << " wide " << wide << " column " << k << ": " << got_depth[k] << " "
            << want_depth[k];
      }
    }
  }
}

DepthSpan depth_span(float x_a, float depth_a, float x_b, float depth_b, std::uint32_t width) {
  DepthSpan s{};
  s.x_a = x_a;
  s.depth_a = depth_a;
  s.x_b = x_b;
  s.depth_b = depth_b;
  const float lo = std::min(x_a, x_b);
  const float hi = std::max(x_a, x_b);
  const double start = std::max(0.0, span_column_ceil(lo));
  const double stop = std::min(static_cast<double>(width), span_column_ceil(hi));
  // The comparison is made on doubles before the casts, because a negative double cannot be
  // converted to an unsigned integer. Ends at -6 and -2 give start 0 and stop -2, and the span
  // becomes the empty range 0 to 0.
  s.from = start < stop ? static_cast<std::uint32_t>(start) : 0;
  s.to = start < stop ? static_cast<std::uint32_t>(stop) : 0;
  s.winner = UINT32_MAX;
  return s;
}

// Crafted rows: spans facing away that tie a later facing span (the earlier keeps the column),
// equal depths of either sign of zero, spans of one column, spans ending on and starting past a
// block's edge, flat spans, huge and tiny depths, spans whose columns lie past their ends, and
// rows the pass must walk in list order (an end past 2^23, infinite and NaN depths).
TEST(RowSpans, DepthPassSkipsOnlySpansThatCannotWinOrTie) {
  constexpr std::uint32_t kWidth = 70;
  struct Row {
    const char* what;
    std::vector<DepthSpan> spans;
  };
  const auto d = [](float x_a, float depth_a, float x_b, float depth_b) {
    return depth_span(x_a, depth_a, x_b, depth_b, kWidth);
  };
  // In the first row, span 0 has end A on the right and so faces away; span 1 faces the viewer
  // over the same columns at the same depth 2. List order gives the columns to span 0, so a pass
  // that skipped it for being merely as near as span 1 would report the wrong winner.
  std::vector<Row> rows = {
      {"away first, equal depth", {d(40, 2, 0, 2), d(0, 2, 40, 2)}},
      {"away first, equal depth, whole blocks", {d(32, 2, 0, 2), d(0, 2, 32, 2)}},
      {"away first, sloped, whole blocks", {d(48, 1, 16, 3), d(16, 3, 48, 1), d(16, 3, 48, 1)}},
      {"away first, nearer by nothing", {d(20, 2, 3, 2), d(3, 2, 20, 2), d(20, 1, 3, 1)}},
      {"away after, equal depth", {d(0, 2, 40, 2), d(40, 2, 0, 2)}},
      {"zeros of both signs", {d(30, -0.0f, 1, -0.0f), d(1, 0.0f, 30, 0.0f), d(30, 0.0f, 1, 0.0f)}},
      {"one column each",
       {d(5.5f, 3, 5.2f, 3), d(5.1f, 3, 5.6f, 3), d(15.9f, 1, 15.1f, 1), d(15.2f, 1, 15.7f, 2),
        d(16.9f, 4, 16.1f, 4), d(16.1f, 4, 16.9f, 4)}},
      {"on a block's edges",
       {d(0, 5, 16, 5), d(16, 5, 32, 5), d(16, 4, 0, 4), d(32, 4, 16, 4), d(16.5f, 6, 15.5f, 6),
        d(32, 5, 16, 5), d(15.5f, 5, 16.5f, 9), d(48, 1, 31.5f, 1)}},
      {"sloped ties",
       {d(10, 1, 50, 3), d(50, 3, 10, 1), d(10.5f, 1, 49.5f, 3), d(49.5f, 3, 10.5f, 1),
        d(60, 3.0000002f, 9, 0.9999999f)}},
      {"huge and tiny depths",
       {d(0, 9e37f, 64, -9e37f), d(64, 9e37f, 0, -9e37f), d(2, 1e-40f, 60, 1e-44f),
        d(60, 1e-40f, 2, 1e-44f), d(0, -9e37f, 69, -9e37f), d(69, 9.9e37f, 0, 9.9e37f)}},
      {"flat spans", {d(3, 2, 3.0005f, 7), d(3, 1, 20, 1), d(20.0004f, 5, 20, 9), d(20, 1, 3, 1)}},
      {"columns past the ends",
       {d(0, 1, 69, 1), [&] {
          // The slope is 0.75 / (20 - 30) = -0.075 a column, so column 10 gets (10 - 30) * -0.075
          // = 1.5. That beats the depth 1 of the other span, although neither end does: a bound
          // taken from the end depths alone would skip this span and lose columns 10 to 16.
          DepthSpan s = d(30, 0, 20, 0.75f);
          s.from = 10;  // its columns reach past both ends: a depth above both
          s.to = 40;
          return s;
        }()}},
      {"far end", {d(0, 1, 60, 1), d(8388608.0f, 5, 3, 5)}},
      {"infinite depth", {d(0, 1, 60, 1), d(30, INFINITY, 10, 0), d(40, 0, 5, 0)}},
      {"NaN depth", {d(30, std::nanf(""), 10, 0), d(0, 1, 60, 1), d(40, 9, 5, 9)}},
      {"only spans facing away", {d(30, 1, 10, 1), d(40, 1, 5, 2)}},
      {"only facing spans", {d(10, 1, 30, 1), d(5, 1, 40, 2)}},
      {"empty", {}},
  };
  for (const Row& row : rows) {
    DepthSpanList list;
    for (const DepthSpan& s : row.spans) list.push_back(s);
    expect_pass_as_in_list_order(list, kWidth, row.what);
  }
}

// Random rows of many overlapping spans of both facings: depths from a few levels (so many tie),
// nearer facing spans and farther ones facing away (so most of those are skipped), a share of
// flat spans and of spans of one column, rows of every width around the blocks' size.
TEST(RowSpans, DepthPassGivesTheWinnersAndDepthsOfTheListOrderPass) {
  std::uint32_t seed = 4242;
  const auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFFu;
  };
  for (int row = 0; row < 600; ++row) {
    // Widths go from 1 to 100 and a row may have no spans at all, so rows shorter than one block
    // and empty lists are included.
    const std::uint32_t width = 1 + next() % 100;
    DepthSpanList list;
    const std::uint32_t count = next() % 60;
    for (std::uint32_t i = 0; i < count; ++i) {
      // Left ends lie between -4 and just under four columns past the row, in steps of a quarter,
      // so some spans are clipped and some miss the row altogether.
      const float left = static_cast<float>(next() % (width + 8)) - 4.0f +
                         static_cast<float>(next() % 4) * 0.25f;
      const float span = i % 7 == 0 ? 0.5f : static_cast<float>(next() % 40) * 0.5f;
      const bool front = next() % 2 == 0;
      // A larger depth is nearer. Facing spans get depths from 1 to 3 and the others from 0 to 2,
      // in steps of a half, so facing ones mostly win but ties between 1 and 2 stay frequent.
      float depth_a = static_cast<float>(next() % 5) * 0.5f + (front ? 1.0f : 0.0f);
      float depth_b = i % 5 == 0 ? depth_a : static_cast<float>(next() % 5) * 0.5f +
                                                  (front ? 1.0f : 0.0f);
      float x_a = left;
      float x_b = i % 13 == 0 ? left + 0.0005f : left + span;
      // Swapping the ends is what turns the span away: end A is then on the right. The depths stay
      // with their letters, so the slope is mirrored as well.
      if (!front) std::swap(x_a, x_b);
      // The end depths differ by a single float step here, so the slope is almost nothing and
      // rounding decides which columns tie.
      if (i % 11 == 0) depth_b = std::nextafter(depth_a, 10.0f);
      list.push_back(depth_span(x_a, depth_a, x_b, depth_b, width));
    }
    expect_pass_as_in_list_order(list, width, "random");
  }
}

}  // namespace
}  // namespace ov::raster
