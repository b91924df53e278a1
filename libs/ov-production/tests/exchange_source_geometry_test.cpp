/*
 * Checks how Type3 surfaces, B-rep faces and Type2 curves are described as JSON records. Stored
 * points are padded with phantom points at open ends to form uniform cubic controls, and the tests
 * follow this through counts, knots, domains and reference samples. Curves of subdivision zero
 * stay polylines. Inputs with more than one defect, and sizes on both sides of a limit, fix which
 * refusal comes first.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "exchange_source_fixtures.hpp"
#include "ov-production/exchange_source/curve_source.hpp"
#include "ov-production/exchange_source/json_text.hpp"
#include "ov-production/exchange_source/surface_source.hpp"

namespace ov::production::exchange_source {
namespace {

using nlohmann::json;
using test::curve_of;
using test::surface_of;

// Turns the result into one text, so a refusal and an unexpected success both show up in a plain
// string comparison.
std::string surface_error(const jcd::Surface& s) {
  const auto r = type3_surface_source(s);
  return r ? "ok" : r.error();
}

// Success gives the kind of the curve, which lets the same comparison tell an accepted polyline
// from a refusal.
std::string curve_error(const jcd::Curve& c) {
  const auto r = curve_source(c);
  return r ? std::string(r->kind) : r.error();
}

void expect_near(const json& point, std::array<double, 3> expected) {
  ASSERT_EQ(point.size(), 3u);
  for (std::size_t a = 0; a < 3; ++a) EXPECT_NEAR(point[a].get<double>(), expected[a], 1e-12);
}

TEST(ExchangeSourceSurface, OpenFourByFourBecomesSixBySixUniformBicubic) {
  const auto r = type3_surface_source(surface_of(4, 4));
  ASSERT_TRUE(r) << r.error();
  const json& s = *r;
  EXPECT_EQ(json_text(s["counts"]), "[6,6]");
  EXPECT_EQ(json_text(s["degree"]), "[3,3]");
  EXPECT_EQ(json_text(s["order"]), "[4,4]");
  // Four points and two phantoms make 6 controls, and 6 controls of order 4 need 10 knots. The
  // domain runs from knot 3, which is 0, to knot 6, which is 3.
  EXPECT_EQ(json_text(s["knots"][0]), "[-3.0,-2.0,-1.0,0.0,1.0,2.0,3.0,4.0,5.0,6.0]");
  EXPECT_EQ(s["knots"][0], s["knots"][1]);
  EXPECT_EQ(json_text(s["domain"]), "[[0.0,3.0],[0.0,3.0]]");
  EXPECT_EQ(s["control_layout"], "U-fast/V-slow");
  EXPECT_EQ(json_text(s["source_closure"]), "[0,0,0,0,0,0]");
  EXPECT_EQ(s["orientation"], 0);
  ASSERT_EQ(s["control"].size(), 36u);
  ASSERT_EQ(s["weights"].size(), 36u);
  // U fastest: control 1 is the V phantom of the first stored point, control 6 its U phantom.
  EXPECT_EQ(json_text(s["control"][1]).substr(0, 10), "[0.0,-1.0,");
  EXPECT_EQ(json_text(s["control"][6]).substr(0, 10), "[-1.0,0.0,");

  const json& samples = s["reference_samples"];
  // Five parameters each way, 3 / 4 = 0.75 apart, with U fastest: sample 4 ends the first row and
  // sample 5 begins the next one.
  ASSERT_EQ(samples.size(), 25u);
  EXPECT_EQ(json_text(samples[0]["parameter"]), "[0.0,0.0]");
  EXPECT_EQ(json_text(samples[4]["parameter"]), "[3.0,0.0]");
  EXPECT_EQ(json_text(samples[5]["parameter"]), "[0.0,0.75]");
  EXPECT_EQ(json_text(samples[24]["parameter"]), "[3.0,3.0]");
  // Phantom padding makes the surface start at the first stored point and end at the last.
  expect_near(samples[0]["point"], {0, 0, 0});
  // A phantom is the mirror image 2·p0 - p1 of the inner neighbour. The cubic's end value (phantom
  // + 4·p0 + p1) / 6 is then p0 itself. The last stored point has z = 3·3 / 4 = 2.25.
  expect_near(samples[24]["point"], {3, 3, 2.25});
}

TEST(ExchangeSourceSurface, PaddingFollowsTheFlags) {
  // A closed direction wraps around with three extra controls, so 5 becomes 8. The end flag in the
  // other direction drops one of its two phantoms, so 4 becomes 5 instead of 6.
  jcd::Surface closed_u = surface_of(5, 4);
  closed_u.row_closed = 1;
  closed_u.column_end_flag = 1;
  closed_u.orientation = -1;
  const auto r = type3_surface_source(closed_u);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json_text((*r)["counts"]), "[8,5]");
  EXPECT_EQ(json_text((*r)["source_closure"]), "[0,0,0,1,1,0]");
  EXPECT_EQ((*r)["orientation"], -1);
}

TEST(ExchangeSourceSurface, RefusalsInTheirOrder) {
  // With a flag at each of the four ends no phantom is added, and 2 x 2 stays below the four
  // controls a cubic needs each way.
  jcd::Surface pinned = surface_of(2, 2);
  pinned.row_start_flag = pinned.row_end_flag = pinned.column_start_flag = pinned.column_end_flag =
      1;
  // The header still announces 9 points while 8 are stored.
  jcd::Surface short_points = surface_of(3, 3);
  short_points.points.pop_back();
  jcd::Surface nan_point = surface_of(3, 3);
  nan_point.points[4].y = std::numeric_limits<float>::quiet_NaN();
  jcd::Surface with_records = surface_of(300, 300);  // over budget too: records are named first
  with_records.parameter_groups.emplace_back();
  jcd::Surface negative = surface_of(2, 2);
  negative.rows = 0xFFFFFFFEu;  // -2 as a signed count

  const std::string grid = "Type3 source grid invalid or above 65536 control budget";
  const std::string prepared = "Type3 prepared cubic grid outside supported control budget";
  const std::string points = "Type3 source point count/coordinates invalid";
  EXPECT_EQ(surface_error(pinned), prepared);
  // 256 x 257 is 65792 and breaks the limit on the stored grid.
  EXPECT_EQ(surface_error(surface_of(256, 257)), grid);
  // 256 x 256 is exactly 65536 and passes the first check, but the phantoms make it 258 x 258 =
  // 66564, so the later check refuses it.
  EXPECT_EQ(surface_error(surface_of(256, 256)), prepared);
  EXPECT_EQ(surface_error(surface_of(1, 5)), grid);
  EXPECT_EQ(surface_error(negative), grid);
  EXPECT_EQ(surface_error(short_points), points);
  EXPECT_EQ(surface_error(nan_point), points);
  EXPECT_EQ(surface_error(with_records),
            "Type3 non-empty parameter records have unconfirmed trimming semantics");
  EXPECT_EQ(type3_surface_source(curve_of(4)).error(), "not a Type3 surface");
}

TEST(ExchangeSourceSurface, BrepFaceHasNoClosureAndOrientationOne) {
  const geometry::Brep b = test::box();
  geometry::BrepFace face = b.faces[0];
  face.reversed = true;
  face.inner_loops = {{{0.25, 0.25}, {0.5, 0.25}, {0.5, 0.5}}};
  const auto r = brep_face_record(face);
  ASSERT_TRUE(r) << r.error();
  // A B-rep face has no source flags to report, so the field is null and not a list of six zeros.
  EXPECT_TRUE((*r)["surface"]["source_closure"].is_null());
  EXPECT_EQ((*r)["surface"]["orientation"], 1);
  // The reversal has its own field and leaves the surface's orientation at 1.
  EXPECT_EQ((*r)["reversed"], true);
  EXPECT_EQ(json_text((*r)["outer_loop"]), "[[0.0,0.0],[1.0,0.0],[1.0,1.0],[0.0,1.0]]");
  EXPECT_EQ(json_text((*r)["inner_loops"]), "[[[0.25,0.25],[0.5,0.25],[0.5,0.5]]]");

  face.surface.weights[0] = -1;
  EXPECT_EQ(brep_face_record(face).error(), "NURBS surface has invalid control grid/weights");
}

TEST(ExchangeSourceCurve, PolylineFormsAtSubdivisionZero) {
  const auto open = curve_source(curve_of(5));
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(open->kind, "polyline");
  EXPECT_EQ(json_text(open->record),
            R"({"closed":false,"points":[[0.0,0.0,0.0],[1.0,1.0,0.0],[2.0,4.0,0.0],[3.0,9.0,0.0],)"
            R"([4.0,16.0,0.0]],"source_flags":[0,0,0],"source_subdivision":0})");

  // Closing a polyline repeats its first point at the end, so 5 points become 6.
  const auto closed = curve_source(curve_of(5, 0, 0, 0, 1));
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->record["points"].size(), 6u);
  EXPECT_EQ(closed->record["points"][5], closed->record["points"][0]);
  EXPECT_EQ(closed->record["closed"], true);

  // The start flag takes the first point out of the drawn line: 4 of 5 remain, starting at (1, 1,
  // 0).
  const auto started = curve_source(curve_of(5, 0, 1, 0));
  ASSERT_TRUE(started);
  EXPECT_EQ(started->record["points"].size(), 4u);
  EXPECT_EQ(json_text(started->record["points"][0]), "[1.0,1.0,0.0]");
}

TEST(ExchangeSourceCurve, CubicFormWithNineSamples) {
  const auto r = curve_source(curve_of(5, 8));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->kind, "curve");
  const json& c = r->record;
  // Five points and two phantoms make 7 controls, which need 7 + 4 = 11 knots. The domain runs
  // from knot 3 to knot 7, that is from 0 to 4.
  EXPECT_EQ(c["control"].size(), 7u);
  EXPECT_EQ(json_text(c["knots"]), "[-3.0,-2.0,-1.0,0.0,1.0,2.0,3.0,4.0,5.0,6.0,7.0]");
  EXPECT_EQ(json_text(c["domain"]), "[0.0,4.0]");
  EXPECT_EQ(c["degree"], 3);
  EXPECT_EQ(c["order"], 4);
  EXPECT_EQ(c["source_subdivision"], 8);
  EXPECT_EQ(c["weights"].size(), 7u);
  EXPECT_EQ(c["representation"],
            "prepared uniform cubic source; native f32 samples may round differently");
  ASSERT_EQ(c["reference_samples"].size(), 9u);
  for (std::size_t j = 0; j < 9; ++j)
    EXPECT_EQ(c["reference_samples"][j]["parameter"], 0.5 * static_cast<double>(j));
  // The phantom ends make the curve start and end on its end points.
  expect_near(c["reference_samples"][0]["point"], {0, 0, 0});
  expect_near(c["reference_samples"][8]["point"], {4, 16, 0});
}

TEST(ExchangeSourceCurve, RefusalsInTheirOrder) {
  // Both the flag and the subdivision are out of range, and the flag has to be named first.
  jcd::Curve flag_and_subdivision = curve_of(5, 5000);
  flag_and_subdivision.end_flag = 2;
  jcd::Curve infinite = curve_of(5);
  infinite.points[2].z = std::numeric_limits<float>::infinity();

  EXPECT_EQ(curve_error(flag_and_subdivision),
            "Type2 endpoint/closure flag outside confirmed 0/1 variants");
  EXPECT_EQ(curve_error(curve_of(5, 4097)), "Type2 subdivision outside 0..4096");
  EXPECT_EQ(curve_error(curve_of(8193)), "Type2 controls invalid or above 8192 budget");
  EXPECT_EQ(curve_error(infinite), "Type2 controls invalid or above 8192 budget");
  // The two flags take away both points, so nothing is left to draw.
  EXPECT_EQ(curve_error(curve_of(2, 0, 1, 1)), "Type2 polyline has fewer than two drawable points");
  // The same flags on a cubic suppress both phantoms, which leaves 2 controls where 4 are needed.
  EXPECT_EQ(curve_error(curve_of(2, 1, 1, 1)),
            "Type2 prepared cubic controls outside 4..8192 budget");
  EXPECT_EQ(curve_error(curve_of(8192)), "polyline");
  // 8192 points are accepted as a polyline, but the cubic form adds two phantoms and ends at 8194.
  EXPECT_EQ(curve_error(curve_of(8192, 1)), "Type2 prepared cubic controls outside 4..8192 budget");
  EXPECT_EQ(curve_source(surface_of(2, 2)).error(), "not a Type2 curve");
}

}  // namespace
}  // namespace ov::production::exchange_source
