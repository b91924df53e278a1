/*
 * Pins the JSON form of FeatureParameters: the exact text written, the spellings accepted on
 * reading, and the wording and position of refusals. Text goes through read_parameters, which
 * yields a value or an error; written turns a value back into text, and refusal gives an error's
 * message without its position. A tagged value may arrive as an object or as an array led by its
 * tag, and the cases cover both shapes at the outer and the nested level. The tests share no
 * state, so they can run in any order.
 */
#include "ov-doc/feature/parameters.hpp"

#include <string>

#include <gtest/gtest.h>

#include "feature_test_support.hpp"

namespace ov::doc::feature {
namespace {

using test::read_parameters;
using test::refusal;
using test::written;

// The values are built in C++ instead of being read from text, so a mistake in the reader cannot
// hide one in the writer. The match is exact: the tag comes first, there are no spaces, and whole
// f64 values keep their decimal point (90.0) while the integer axis stays 2.
TEST(FeatureParameters, WritesTheCompactExampleLines) {
  FeatureParameters rotate{FeatureParameters::Transform{
      FeatureTransform{FeatureTransform::Rotation{2, 90.0, {0.0, 0.0, 0.0}}}, 0.001}};
  EXPECT_EQ(
      written(rotate),
      R"({"kind":"transform","operation":{"kind":"rotation","axis":2,"angle_degrees":90.0,"pivot_mm":[0.0,0.0,0.0]},"storage_error_mm":0.001})");
  // The operation is written as a bare string, although the reader also takes the map form
  // {"union":null}.
  FeatureParameters difference{FeatureParameters::Boolean{FeatureBooleanOperation::difference}};
  EXPECT_EQ(written(difference), R"({"kind":"boolean","operation":"difference"})");
  EXPECT_EQ(written(FeatureParameters{FeatureParameters::StoneHeadFusion{}}),
            R"({"kind":"stone_head_fusion"})");
}

// An object's tag may come after the fields that depend on it, so the reader has to hold those
// fields until it knows the kind. In an array the tag must lead, and the fields follow by
// position: axis, angle, pivot for a rotation.
TEST(FeatureParameters, KindTagAnywhereOrFirstInAnArray) {
  // The reference is itself read from text, with 90 and 0 as integers. Comparing it with 90.0
  // below shows that an integer is accepted for an f64 and gives the same value.
  const auto expected = read_parameters(
      R"({"kind":"transform","operation":{"kind":"rotation","axis":2,"angle_degrees":90,"pivot_mm":[0,0,0]},"storage_error_mm":0.001})");
  ASSERT_TRUE(expected);
  // In the last text the inner tag is 1, the position of `rotation` in translation, rotation,
  // scale, mirror. The outer tag has no such numeric form; RefusalWords covers that.
  for (
      const char* text : {
          R"({"storage_error_mm":0.001,"operation":{"pivot_mm":[0,0,0],"axis":2,"angle_degrees":90.0,"kind":"rotation"},"kind":"transform"})",
          R"(["transform",["rotation",2,90,[0,0,0]],0.001])",
          R"({"kind":"transform","operation":{"kind":1,"axis":2,"angle_degrees":90,"pivot_mm":[0,0,0]},"storage_error_mm":1e-3})",
      }) {
    auto r = read_parameters(text);
    // The streamed r.error() is evaluated only when the assertion fails, so it is not called on a
    // success. ASSERT is needed because the next line dereferences r.
    ASSERT_TRUE(r) << text << ": " << r.error().to_string();
    EXPECT_EQ(*r, *expected) << text;
  }
}

// Messages are compared word for word, so rewording one in the reader breaks this table. Many
// entries fix which of two possible refusals comes first: the sweep with plane `xy` also lacks its
// other fields, yet the bad variant is reported. Array lengths leave out the tag, so
// ["boolean","union",1] has length 2. Too few elements name the expected struct variant, while too
// many name the element count.
TEST(FeatureParameters, RefusalWords) {
  // Number cases sit on the edge of their type: 256 is one past u8 and 4294967296 one past u32,
  // both an invalid value, while 2.0 is an invalid type although it is whole. A numeric tag is
  // refused on the outer enum (3, 25) but taken on an inner one within range, so 4 fails there for
  // its value and -1 for its type. In the revolve array the pivot precedes the angle, so 90 lands
  // on the pivot and is refused.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"kind":"Transform"})",
       "unknown variant `Transform`, expected one of `b_rep`, `surface_offset`, `native_sweep`, "
       "`surface_primitive`, `surface_loft`, `curve_surface`, `curve_offset`, `curve_between`, "
       "`pattern_curve`, `stone_head_fusion`, `stone_seat_cut`, `surface_stone_layout`, "
       "`surface_round_stones`, `curve_stone_layout`, `curve_round_stones`, "
       "`stone_head_placement`, `placed_round_stone`, `placed_library_stone`, `prong_head`, "
       "`round_stone_seat`, `transform`, `array`, `loft`, `profile`, `sweep`, `boolean`"},
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"kind":25,"operation":"union"})",
       "invalid type: integer `25`, expected variant identifier"},
      {R"("boolean")",
       "invalid type: string \"boolean\", expected internally tagged enum FeatureParameters"},
      {R"(null)", "invalid type: null, expected internally tagged enum FeatureParameters"},
      {R"([])", "missing field `kind`"},
      {R"({"operation":"union"})", "missing field `kind`"},
      {R"({"kind":"boolean","kind":"boolean"})", "duplicate field `kind`"},
      {R"({"kind":"surface_offset","parameters":{"distance_mm":1},"extra":1})",
       "unknown field `extra`, expected `parameters`"},
      {R"({"kind":"stone_head_fusion","x":1})", "unknown field `x`, there are no fields"},
      {R"(["stone_head_fusion",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"kind":"boolean"})", "missing field `operation`"},
      {R"({"kind":"boolean","operation":"union","operation":"union"})",
       "duplicate field `operation`"},
      {R"(["surface_offset"])",
       "invalid length 0, expected struct variant FeatureParameters::SurfaceOffset with 1 element"},
      {R"(["boolean","union",1])", "invalid length 2, expected 1 element in sequence"},
      {R"({"kind":"loft","axis":256,"samples_per_section":1,"seam_angle_degrees":0,"tolerance_mm":1})",
       "invalid value: integer `256`, expected u8"},
      {R"({"kind":"loft","axis":2.0,"samples_per_section":1,"seam_angle_degrees":0,"tolerance_mm":1})",
       "invalid type: floating point `2.0`, expected u8"},
      {R"({"kind":"loft","axis":-1,"samples_per_section":1,"seam_angle_degrees":0,"tolerance_mm":1})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"kind":"loft","axis":1,"samples_per_section":4294967296,"seam_angle_degrees":0,"tolerance_mm":1})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"loft","axis":1,"samples_per_section":1,"seam_angle_degrees":null,"tolerance_mm":1})",
       "invalid type: null, expected f64"},
      {R"({"kind":"loft","axis":1,"samples_per_section":1,"seam_angle_degrees":"abc","tolerance_mm":1})",
       "invalid type: string \"abc\", expected f64"},
      {R"({"kind":"loft","axis":1e300,"samples_per_section":1,"seam_angle_degrees":0,"tolerance_mm":1})",
       "invalid type: floating point `1e+300`, expected u8"},
      {R"({"kind":"transform","operation":{"kind":"translation","offset_mm":[0,0]},"storage_error_mm":0})",
       "invalid length 2, expected an array of length 3"},
      {R"({"kind":"transform","operation":{"kind":"translation","offset_mm":[0,0,0,0]},"storage_error_mm":0})",
       "invalid length 4, expected 3 elements in sequence"},
      {R"({"kind":"transform","operation":{"kind":"translation","offset_mm":7},"storage_error_mm":0})",
       "invalid type: integer `7`, expected an array of length 3"},
      {R"({"kind":"transform","operation":{"kind":4,"axis":0,"pivot_mm":[0,0,0]},"storage_error_mm":0})",
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"({"kind":"transform","operation":{"kind":-1},"storage_error_mm":0})",
       "invalid type: integer `-1`, expected variant identifier"},
      {R"({"kind":"transform","operation":{"kind":1.0},"storage_error_mm":0})",
       "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"kind":"transform","operation":{"kind":"Rotation"},"storage_error_mm":0})",
       "unknown variant `Rotation`, expected one of `translation`, `rotation`, `scale`, `mirror`"},
      {R"({"kind":"transform","operation":{"kind":"mirror","axis":0,"pivot_mm":[0,0,0],"angle_degrees":1},"storage_error_mm":0})",
       "unknown field `angle_degrees`, expected `axis` or `pivot_mm`"},
      {R"({"kind":"transform","operation":["rotation",2,90],"storage_error_mm":0})",
       "invalid length 2, expected struct variant FeatureTransform::Rotation with 3 elements"},
      {R"({"kind":"transform","operation":"rotation","storage_error_mm":0})",
       "invalid type: string \"rotation\", expected internally tagged enum FeatureTransform"},
      {R"({"kind":"array","pattern":{"kind":"radial","axis":2,"increment_degrees":30},"count":2,"storage_error_mm":0})",
       "missing field `pivot_mm`"},
      {R"({"kind":"array","pattern":{"kind":2},"count":2,"storage_error_mm":0})",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"kind":"profile","operation":["revolve",2,90,[0,0,0]],"chord_error_mm":0})",
       "invalid type: integer `90`, expected an array of length 3"},
      {R"({"kind":"boolean","operation":{"union":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"kind":"boolean","operation":{"union":{"a":1}}})", "invalid type: map, expected unit"},
      {R"({"kind":"boolean","operation":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"kind":"boolean","operation":{"union":null,"difference":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"kind":"boolean","operation":0})", "invalid type: integer `0`, expected string or map"},
      {R"({"kind":"boolean","operation":"Union"})",
       "unknown variant `Union`, expected one of `union`, `difference`, `intersection`"},
      {R"({"kind":"sweep","profile_plane":"xy"})",
       "unknown variant `xy`, expected one of `x_y`, `y_z`, `z_x`"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run lists each wrong message with the text
  // that caused it.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.error) << c.text;
}

// Checks that different spellings collapse into one value and then into one written text, so the
// input's spelling does not survive a read and write.
TEST(FeatureParameters, EquivalentSpellingsOfOneValue) {
  const struct {
    const char* a;
    const char* b;
  } pairs[] = {
      {R"({"kind":"boolean","operation":"union"})",
       R"({"kind":"boolean","operation":{"union":null}})"},
      {R"({"kind":"boolean","operation":"union"})",
       R"({"kind":"boolean","operation":{"union":{}}})"},
      {R"({"kind":"boolean","operation":"union"})", R"(["boolean","union"])"},
      {R"({"kind":"transform","operation":{"kind":"scale","factors":[1,1,2],"pivot_mm":[0,0,0]},"storage_error_mm":0})",
       R"({"kind":"transform","operation":{"kind":2,"factors":[1,1,2],"pivot_mm":[0,0,0]},"storage_error_mm":0})"},
      {R"({"kind":"profile","operation":{"kind":"revolve","axis":2,"pivot_mm":[0,0,0],"angle_degrees":90},"chord_error_mm":0.1})",
       R"({"kind":"profile","operation":["revolve",2,[0,0,0],90],"chord_error_mm":0.1})"},
      {R"({"kind":"array","pattern":{"kind":"radial","axis":0,"increment_degrees":45,"pivot_mm":[0,0,0]},"count":3,"storage_error_mm":0})",
       R"({"kind":"array","pattern":{"kind":1,"axis":0,"increment_degrees":45,"pivot_mm":[0,0,0]},"count":3,"storage_error_mm":0})"},
      {R"({"kind":"stone_head_fusion"})", R"(["stone_head_fusion"])"},
      {R"({"kind":"surface_offset","parameters":{"distance_mm":1}})",
       R"({"kind":"surface_offset","parameters":{"distance_m\u006d":1.0}})"},
  };
  for (const auto& p : pairs) {
    auto a = read_parameters(p.a);
    auto b = read_parameters(p.b);
    ASSERT_TRUE(a) << p.a << ": " << a.error().to_string();
    ASSERT_TRUE(b) << p.b << ": " << b.error().to_string();
    EXPECT_EQ(*a, *b) << p.b;
    // Equal values should write equally, but comparing the text as well would expose a difference
    // that operator== overlooks.
    EXPECT_EQ(written(*b), written(*a));
  }
}

// The limit is 127 open containers, and the outer object uses one of them. That leaves room for
// 126 arrays; the 127th makes 128 and is refused.
TEST(FeatureParameters, NestingBudgetCountsTheParametersObject) {
  // Builds a b_rep whose data is the given number of arrays, one inside the other, closed properly
  // so that depth is the only syntax concern.
  const auto nested = [](std::size_t arrays) {
    std::string text = R"({"kind":"b_rep","storage_error_mm":0,"data":)";
    text.append(arrays, '[');
    text.append(arrays, ']');
    text += "}";
    return text;
  };
  // Within the budget the text is read through, and the refusal is about type: data is a list of
  // u8, and its first element is another array.
  EXPECT_EQ(refusal(nested(126)), "invalid type: sequence, expected u8");
  // The same type mismatch is present here, but the depth error comes first.
  EXPECT_EQ(refusal(nested(127)), "nesting too deep");
}

TEST(FeatureParameters, BodyRefusalIsPositionedWhereTheObjectEnded) {
  auto r = read_parameters("{\"kind\": \"boolean\",\n \"operation\": 0\n}  ");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "invalid type: integer `0`, expected string or map at line 3 column 1");
  // The tag is refused where it was read, before the rest of the object.
  auto t = read_parameters("{\"kind\": \"nope\", \"x\": [}");
  ASSERT_FALSE(t);
  // Column 15 is the closing quote of "nope". The broken `[}` further on is never reported, as
  // reading stops at the tag.
  EXPECT_EQ(t.error().position, (json::Position{1, 15}));
  // A malformed member value wins over the body's refusal: buffering reads it first.
  EXPECT_EQ(refusal(R"({"kind":"stone_head_fusion","x":[1,]})"), "trailing comma");
}

}  // namespace
}  // namespace ov::doc::feature
