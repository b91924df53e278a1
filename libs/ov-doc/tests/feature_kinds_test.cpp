/*
 * Pins how feature parameters are written as JSON text and read back, down to the wording of the
 * errors. corpus() supplies sample values that the round-trip, corruption and finiteness tests
 * walk through, while the other tests use tables of literal texts. written() turns a value into
 * text, read_parameters() turns text into a value or an error, and refusal() gives the message of
 * a failed read, or "ok" when the text reads. A change to a member name, a member's position or a
 * message therefore shows up here as a text mismatch.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feature_test_support.hpp"
#include "ov-doc/feature/parameters.hpp"

namespace ov::doc::feature {
namespace {

using test::read_parameters;
using test::refusal;
using test::written;
using FP = FeatureParameters;

// Scale, rotation and translation hold different numbers on each axis, so a reader or writer that
// mixes up members or axes changes the value. Only the frame differs between callers.
AffineEditParameters affine(EditCoordinateFrame frame) {
  return {std::move(frame), {1.0, 2.0, 0.5}, {0.0, 45.0, 90.0}, {-1.25, 0.0, 3.0}, 0.001};
}

// Index 12 holds 0.1f, so this is not a pure identity. 0.1 has no exact binary form, which makes
// the round trip depend on writing enough digits for the same float to come back.
Matrix16f identity16() {
  Matrix16f m{};
  m[0] = m[5] = m[10] = m[15] = 1.0f;
  m[12] = 0.1f;
  return m;
}

// One value per kind and per variant of every nested tagged or bare-name enum.
std::vector<FeatureParameters> corpus() {
  // Order matters to the truncation test, which takes the first value of each kind and skips the
  // rest, so the leading entry of a kind decides which text is cut and changed there. The
  // round-trip test fails when a kind has no entry at all, but it cannot notice a missing nested
  // variant; a new variant has to be added here by hand.
  std::vector<FP> c;
  // The data holds both byte limits, 0 and 255; the next entry covers empty data.
  c.push_back({FP::BRep{{0, 1, 2, 255}, 0.0001}});
  c.push_back({FP::BRep{{}, 0.5}});
  c.push_back({FP::SurfaceOffset{{-0.25}}});
  // Each layout goes through a pipe, and the rails below pick from the same array by index. The
  // last one is a Multiple with no keys, so an empty key list is written and read too.
  const SweepSections sections[] = {{SweepSections::Circular{}},
                                    {SweepSections::Single{3}},
                                    {SweepSections::Blend{1, 2}},
                                    {SweepSections::Symmetric{4, 5}},
                                    {SweepSections::Multiple{{{0, 1}, {5, 2}}}},
                                    {SweepSections::Multiple{{}}}};
  for (const auto& s : sections)
    c.push_back({FP::NativeSweep{{NativeSweepParameters::Pipe{s, 1.5, true, identity16()}}}});
  // One pass per rail mode, while the other members cycle at their own pace. Mode 4 takes
  // sections[4], swaps axes and gets anchors 1 and 2; mode 6 wraps round to sections[0] with
  // anchors 0 and 1. The two anchors differ in every pass, so a mix-up of anchor_x and anchor_y
  // cannot go unnoticed. The small numbers at the end check that tiny floats survive as text.
  for (std::uint8_t mode = 0; mode < 7; ++mode) {
    c.push_back(
        {FP::NativeSweep{{NativeSweepParameters::Rail{2,
                                                      sections[mode % 6],
                                                      static_cast<RailSweepMode>(mode),
                                                      mode % 2 == 0,
                                                      static_cast<SectionAnchor>(mode % 3),
                                                      static_cast<SectionAnchor>((mode + 1) % 3),
                                                      identity16(),
                                                      {0.0f, 0.000001f, 1e-7f}}}}});
  }
  // The enum is walked by number, so the bound of 3 has to grow if a primitive kind is added.
  for (std::uint8_t k = 0; k < 3; ++k)
    c.push_back({FP::SurfacePrimitive{
        {static_cast<SurfacePrimitiveKind>(k), 6.0, 2.0, {0.0, 0.0, 1.0}, 2, 128, 64, 8}}});
  // The flags of the second section are the opposite of the first, so each flag is seen both true
  // and false.
  c.push_back({FP::SurfaceLoft{{{{0, false, true, false}, {1, true, false, true}}, 4}}});
  c.push_back({FP::SurfaceLoft{{{}, 1}}});
  // World carries an origin, View an origin and axes, and Object nothing, so the written frame has
  // a different set of members each time. frames[0] is used again by the Transform pattern below.
  const EditCoordinateFrame frames[] = {
      {EditCoordinateFrame::World{{1.0, 2.0, 3.0}}},
      {EditCoordinateFrame::View{{0.0, 0.0, 0.0}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}}},
      {EditCoordinateFrame::Object{}}};
  for (const auto& f : frames)
    c.push_back({FP::CurveSurface{{CurveSurfaceParameters::Transform{3, affine(f)}}}});
  c.push_back({FP::CurveSurface{{CurveSurfaceParameters::Extend{2, {0.0, 0.0, 1.0}, 4}}}});
  c.push_back({FP::CurveSurface{{CurveSurfaceParameters::Revolve{
      10, {0.0, 0.0, 1.0}, {1.0, 0.0, 0.0}, 40.0, true, false, 3}}}});
  c.push_back({FP::CurveOffset{{-0.5, {0.0, 0.0, 1.0}}}});
  c.push_back({FP::CurveBetween{{true}}});
  // The four mirrors differ in symmetry and in their axes, including the descending pair {2, 0},
  // whose order must be kept. The first entry is reused after the loop for the pattern without
  // seed points.
  const CurvePattern patterns[] = {
      {CurvePattern::Simple{}},
      {CurvePattern::Mirror{{0, 1}, {0.0, 0.0, 0.0}, MirrorSymmetry::vertical}},
      {CurvePattern::Mirror{{1, 2}, {0.0, 1.0, 0.0}, MirrorSymmetry::horizontal}},
      {CurvePattern::Mirror{{0, 2}, {0.0, 0.0, 0.0}, MirrorSymmetry::half_turn}},
      {CurvePattern::Mirror{{2, 0}, {0.0, 0.0, 0.0}, MirrorSymmetry::cycle}},
      {CurvePattern::Linear{3, {1.0, 0.0, 0.0}}},
      {CurvePattern::Radial{6, 2, {0.0, 0.0, 0.0}, 60.0}},
      {CurvePattern::Transform{2, affine(frames[0])}}};
  for (const auto& p : patterns)
    c.push_back({FP::PatternCurve{
        {{{{0.0, 0.0, 0.0}, 0}, {{1.0, 2.0, 3.0}, 7}}, p, {1, 2, 3, 4096}, false}}});
  // The only curve pattern here with no seed points and with reversed set; the loop above leaves
  // reversed false.
  c.push_back({FP::PatternCurve{{{}, patterns[0], {0, 0, 0, 0}, true}}});
  c.push_back({FP::StoneHeadFusion{}});
  c.push_back({FP::StoneSeatCut{{0.05, 0.1}}});
  c.push_back({FP::SurfaceStoneLayout{{{3, 2}, {0.0, 0.1}, {1.0, 0.9}, 0.2, 0.0, true, 15.0}}});
  c.push_back({FP::SurfaceRoundStones{}});
  // A planar orientation is left out of the written text and has to come back as the default,
  // whereas the parallel transport entry after it must be written in full.
  c.push_back({FP::CurveStoneLayout{{{CurveStoneOrientation::Planar{}}, 0, 0.1, 0.5, 2, 0.0}}});
  c.push_back({FP::CurveStoneLayout{
      {{CurveStoneOrientation::ParallelTransport{{0.0, 0.0, 1.0}}}, 12, 0.1, 0.5, 1, 30.0}}});
  c.push_back({FP::CurveRoundStones{}});
  c.push_back({FP::StoneHeadPlacement{{{0.0, 0.0, 2.0}, {0.0, 0.0, 90.0}}}});
  c.push_back({FP::PlacedRoundStone{}});
  // A negative index and absent dimensions here, a positive index and given dimensions in the next
  // entry. Absent dimensions leave no member in the text, unlike the absent origin of a sweep,
  // which is written as null.
  c.push_back({FP::PlacedLibraryStone{{-1, 1.5, std::nullopt, {0.0, 0.0, 0.0}}}});
  c.push_back({FP::PlacedLibraryStone{{7, 1.5, Vec3{1.5, 1.0, 0.8}, {0.0, 0.0, 0.0}}}});
  c.push_back({FP::ProngHead{{6.0, 0.05, 4, 0.8, 3.0, 5.0, 0.6, 0.8, {0.0, 0.0, 0.0}, 0.01}}});
  c.push_back({FP::RoundStoneSeat{{0.02, 0.43, 0.16, 0.57, 0.1, 0.05, 0.01}}});
  const FeatureTransform transforms[] = {
      {FeatureTransform::Translation{{1.0, 2.0, 3.0}}},
      {FeatureTransform::Rotation{2, 90.0, {0.0, 0.0, 0.0}}},
      {FeatureTransform::Scale{{1.0, 1.0, 2.0}, {0.0, 0.0, 0.0}}},
      {FeatureTransform::Mirror{0, {0.0, 0.0, 0.0}}}};
  for (const auto& t : transforms) c.push_back({FP::Transform{t, 0.001}});
  c.push_back({FP::Array{{FeatureArrayPattern::Linear{{2.0, 0.0, 0.0}}}, 4, 0.001}});
  c.push_back({FP::Array{{FeatureArrayPattern::Radial{2, 30.0, {0.0, 0.0, 0.0}}}, 12, 0.001}});
  c.push_back({FP::Loft{2, 64, 0.0, 0.01}});
  c.push_back({FP::Profile{{ProfileSpec::Extrude{2, 1.5}}, 0.01}});
  c.push_back({FP::Profile{{ProfileSpec::Revolve{1, {0.0, 0.0, 0.0}, 360.0}}, 0.01}});
  // These three sweeps have no profile origin; the one after the loop has one, so both states of
  // the optional are covered.
  for (std::uint8_t k = 0; k < 3; ++k)
    c.push_back({FP::Sweep{static_cast<ProfilePlane>(k), std::nullopt, 2, 1.0, 0.5, 10.0, 0.001}});
  c.push_back({FP::Sweep{ProfilePlane::x_y, Vec3{1.0, 2.0, 3.0}, 1, 1.0, 1.0, 0.0, 0.001}});
  for (std::uint8_t k = 0; k < 3; ++k)
    c.push_back({FP::Boolean{static_cast<FeatureBooleanOperation>(k)}});
  return c;
}

TEST(FeatureKinds, EveryKindAndVariantRoundTripsByteForByte) {
  // kind() serves as an index into this vector, so its value must stay below the number of kind
  // names.
  std::vector<bool> kinds_seen(k_feature_kind_names.size());
  for (const auto& value : corpus()) {
    kinds_seen[value.kind()] = true;
    const std::string text = written(value);
    auto back = read_parameters(text);
    // ASSERT rather than EXPECT, because the lines below dereference the result.
    ASSERT_TRUE(back) << text << ": " << back.error().to_string();
    EXPECT_EQ(*back, value) << text;
    // Equal values are not enough: the second text must match the first byte for byte, so that
    // loading and saving an unchanged record does not alter it.
    EXPECT_EQ(written(*back), text);
  }
  // Catches a kind that has a name but no sample value, and prints the name.
  for (std::size_t k = 0; k < kinds_seen.size(); ++k)
    EXPECT_TRUE(kinds_seen[k]) << k_feature_kind_names[k];
}

// Every proper prefix of a record is refused; every single-byte change is refused or reads to a
// value that writes back and reads again to itself.
TEST(FeatureKinds, TruncatedAndCorruptedTextsNeverReadHalfway) {
  std::vector<bool> kinds_seen(k_feature_kind_names.size());
  for (const auto& value : corpus()) {
    // One value per kind keeps the work bounded: each character of its text costs nine reads, plus
    // a write and another read whenever the changed text is accepted.
    if (kinds_seen[value.kind()]) continue;
    kinds_seen[value.kind()] = true;
    const std::string text = written(value);
    // n starts at the empty text and stops one character short of the full one, so even a missing
    // final brace has to be refused.
    for (std::size_t n = 0; n < text.size(); ++n)
      EXPECT_FALSE(read_parameters(std::string_view(text).substr(0, n))) << text.substr(0, n);
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Digits, '-' and 'e' can turn a number into another valid number, such as 0.5 into 0.9,
      // while quotes, commas, brackets and braces mostly break the structure. When the character
      // already equals c the text is unchanged and simply has to read.
      for (const char c : {'0', '9', '"', ',', ']', '}', '-', 'e', ' '}) {
        std::string changed = text;
        changed[i] = c;
        auto r = read_parameters(changed);
        // An f32 beyond its range reads as infinity, which the project writer refuses.
        if (!r || !all_numbers_finite(*r)) continue;
        // The comparison is between values and not with the changed text, since that text may use
        // a spelling the writer does not produce, such as a number with extra zeros.
        auto again = read_parameters(written(*r));
        ASSERT_TRUE(again) << changed;
        EXPECT_EQ(*again, *r) << changed;
      }
    }
  }
}

// Literal texts are needed on top of the round trip, where a writer and a reader that agreed on a
// wrong name or order would still pass.
TEST(FeatureKinds, WrittenFormsOfOmittedAndDefaultedMembers) {
  // Absent and default values are not all treated alike. A planar orientation and absent stone
  // dimensions drop their member, an absent sweep origin becomes null, and a false reversed flag
  // is written although a reader accepts its absence. Doubles and floats keep a decimal point even
  // when whole, as in 1.0, while integers such as up_axis have none.
  const struct {
    FeatureParameters value;
    const char* text;
  } cases[] = {
      {{FP::CurveStoneLayout{{{CurveStoneOrientation::Planar{}}, 0, 0.1, 0.5, 2, 0.0}}},
       R"({"kind":"curve_stone_layout","parameters":{"count":0,"gap_mm":0.1,"end_margin_mm":0.5,"up_axis":2,"roll_degrees":0.0}})"},
      {{FP::PlacedLibraryStone{{-1, 1.5, std::nullopt, {0.0, 0.0, 0.0}}}},
       R"({"kind":"placed_library_stone","parameters":{"library_index":-1,"diameter_mm":1.5,"center_mm":[0.0,0.0,0.0]}})"},
      {{FP::PlacedLibraryStone{{2, 1.5, Vec3{1, 1, 1}, {0.0, 0.0, 0.0}}}},
       R"({"kind":"placed_library_stone","parameters":{"library_index":2,"diameter_mm":1.5,"dimensions_mm":[1.0,1.0,1.0],"center_mm":[0.0,0.0,0.0]}})"},
      {{FP::Sweep{ProfilePlane::z_x, std::nullopt, 2, 1.0, 0.5, 10.0, 0.001}},
       R"({"kind":"sweep","profile_plane":"z_x","profile_origin_mm":null,"up_axis":2,"start_scale":1.0,"end_scale":0.5,"twist_degrees":10.0,"storage_error_mm":0.001})"},
      {{FP::PatternCurve{{{}, {CurvePattern::Simple{}}, {1, 2, 3, 4}, false}}},
       R"({"kind":"pattern_curve","parameters":{"seed_points":[],"pattern":{"kind":"simple"},"params":[1,2,3,4],"reversed":false}})"},
      {{FP::CurveSurface{
           {CurveSurfaceParameters::Transform{2, affine({EditCoordinateFrame::Object{}})}}}},
       R"({"kind":"curve_surface","parameters":{"kind":"transform","sections":2,"parameters":{"frame":{"kind":"object"},"scale":[1.0,2.0,0.5],"rotation_degrees":[0.0,45.0,90.0],"translation_mm":[-1.25,0.0,3.0],"storage_error_mm":0.001}}})"},
      {{FP::NativeSweep{{NativeSweepParameters::Rail{2,
                                                     {SweepSections::Multiple{{}}},
                                                     RailSweepMode::keep_size,
                                                     false,
                                                     SectionAnchor::center,
                                                     SectionAnchor::maximum,
                                                     Matrix16f{},
                                                     {0.0f, 0.0f, 1.0f}}}}},
       R"({"kind":"native_sweep","parameters":{"kind":"rail","guide_count":2,"sections":{"kind":"multiple","keys":[]},"mode":"keep_size","swap_axes_and_rails":false,"anchor_x":"center","anchor_y":"maximum","view_matrix":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"fallback_normal":[0.0,0.0,1.0]}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.value), c.text);
}

// Each pair reads to one value; the second spelling is written back as the first.
TEST(FeatureKinds, ArrayFormsKindLastAndOmissionsReadTheSame) {
  // Written without decimal points, so each use also checks that float members accept integers.
  const std::string m16 = "[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]";
  // The second spellings cover a struct given as an array in member order, a tag given as an index
  // ("kind":0 is pipe), a tag placed after the members it governs, an optional member given as
  // null, and a bare-name enum given as a map with one key, as in {"cycle":{}}. Circular sections
  // and the object frame also accept a member they do not use and drop it; the simple pattern and
  // the planar orientation refuse one, as RecordRefusals shows.
  const struct {
    // Canonical in its layout only: it may say 3 where the writer puts 3.0. That is why the loop
    // compares the two rewritten texts with each other and not with this string.
    std::string canonical;
    std::string other;
  } pairs[] = {
      {R"({"kind":"native_sweep","parameters":{"kind":"rail","guide_count":2,"sections":{"kind":"multiple","keys":[{"row":0,"source_index":1},{"row":5,"source_index":2}]},"mode":"keep_size","swap_axes_and_rails":false,"anchor_x":"center","anchor_y":"minimum","view_matrix":)" +
           m16 + R"(,"fallback_normal":[0,0,1]}})",
       R"({"kind":"native_sweep","parameters":["rail",2,["multiple",[[0,1],[5,2]]],"keep_size",false,"center","minimum",)" +
           m16 + R"(,[0,0,1]]})"},
      {R"({"kind":"native_sweep","parameters":{"kind":"pipe","sections":{"kind":"circular"},"scale":3,"swap_section_axes":true,"inverse_view":)" +
           m16 + "}}",
       R"({"parameters":{"sections":{"source_index":3,"kind":"circular"},"inverse_view":)" + m16 +
           R"(,"swap_section_axes":true,"kind":0,"scale":3.0},"kind":"native_sweep"})"},
      {R"({"kind":"placed_library_stone","parameters":{"library_index":1,"diameter_mm":2,"center_mm":[0,0,0]}})",
       R"({"kind":"placed_library_stone","parameters":{"library_index":1,"diameter_mm":2,"dimensions_mm":null,"center_mm":[0,0,0]}})"},
      {R"({"kind":"placed_library_stone","parameters":{"library_index":1,"diameter_mm":2,"center_mm":[0,0,0]}})",
       R"({"kind":"placed_library_stone","parameters":[1,2,null,[0,0,0]]})"},
      {R"({"kind":"curve_stone_layout","parameters":{"count":3,"gap_mm":0.1,"end_margin_mm":0,"up_axis":2,"roll_degrees":0}})",
       R"({"kind":"curve_stone_layout","parameters":{"orientation":{"kind":"planar"},"count":3,"gap_mm":0.1,"end_margin_mm":0,"up_axis":2,"roll_degrees":0}})"},
      {R"({"kind":"curve_stone_layout","parameters":{"orientation":{"kind":"parallel_transport","initial_normal":[0,0,1]},"count":3,"gap_mm":0.1,"end_margin_mm":0,"up_axis":2,"roll_degrees":0}})",
       R"({"kind":"curve_stone_layout","parameters":[[1,[0,0,1]],3,0.1,0,2,0]})"},
      {R"({"kind":"pattern_curve","parameters":{"seed_points":[{"position_mm":[1,2,3],"flag":1}],"pattern":{"kind":"mirror","axes":[0,1],"pivot_mm":[0,0,0],"symmetry":"cycle"},"params":[1,2,3,4],"reversed":false}})",
       R"({"kind":"pattern_curve","parameters":[[[[1,2,3],1]],{"symmetry":{"cycle":{}},"axes":[0,1],"pivot_mm":[0,0,0],"kind":1},[1,2,3,4]]})"},
      {R"({"kind":"curve_surface","parameters":{"kind":"transform","sections":2,"parameters":{"frame":{"kind":"object"},"scale":[1,1,1],"rotation_degrees":[0,0,0],"translation_mm":[0,0,0],"storage_error_mm":0.001}}})",
       R"({"kind":"curve_surface","parameters":{"parameters":[{"kind":"object","origin_mm":[0,0,0]},[1,1,1],[0,0,0],[0,0,0],0.001],"sections":2,"kind":"transform"}})"},
      {R"({"kind":"surface_loft","parameters":{"sections":[{"source_index":0,"reverse_section":true,"reverse_surface":false,"swap_uv":true}],"steps":4}})",
       R"({"kind":"surface_loft","parameters":[[[0,true,false,true]],4]})"},
      {R"({"kind":"b_rep","data":[1,2,255,0],"storage_error_mm":0.5})",
       "{\"storage_error_mm\" : 5e-1 ,\n\"data\" : [ 1 ,2,\t255 , 0 ] , \"kind\":\"b_rep\"}"},
      {R"({"kind":"prong_head","parameters":{"stone_diameter_mm":6,"clearance_mm":0.05,"prong_count":4,"prong_diameter_mm":0.8,"prong_height_mm":3,"tilt_degrees":5,"base_wall_mm":0.6,"base_height_mm":0.8,"center_mm":[0,0,0],"tolerance_mm":0.01}})",
       R"(["prong_head",[6,0.05,4,0.8,3,5,0.6,0.8,[0,0,0],0.01]])"},
  };
  for (const auto& p : pairs) {
    auto a = read_parameters(p.canonical);
    auto b = read_parameters(p.other);
    // Both reads must succeed before the comparison, since two failures would otherwise say
    // nothing about the spellings being equal.
    ASSERT_TRUE(a) << p.canonical << ": " << a.error().to_string();
    ASSERT_TRUE(b) << p.other << ": " << b.error().to_string();
    EXPECT_EQ(*a, *b) << p.other;
    EXPECT_EQ(written(*b), written(*a)) << p.other;
  }
}

// A member is checked as soon as it is read, and missing members are reported only once the object
// ends. Many records can therefore be cut down to the faulty part: {"library_index":2147483648}
// lacks the diameter and the centre, yet the range error is what comes back. Reordering members
// inside a case can change which error is reported first.
TEST(FeatureKinds, RecordRefusals) {
  const std::string m16 = "[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]";
  // The rail elements from mode onwards, including the brackets that close the array and the
  // record. The cases using it have their fault in an earlier element, so the tail itself is
  // valid.
  const std::string rail_tail = R"("keep_size",false,"center","minimum",)" + m16 + ",[0,0,1]]}";
  // Lengths leave out the leading tag: ["rail",2,["circular"]] counts 2 of 8 elements. Too few and
  // too many are worded differently, so counts [3] expects "an array of length 2" and [3,2,1]
  // expects "2 elements in sequence". An empty curve_stone_layout array reports length 1 instead
  // of 0, because its first element, the orientation, has a default and the first element really
  // missed is the one after it.
  const struct {
    // The integer cases sit one step outside the range: 4294967296 for u32, 2147483648 and
    // -2147483649 for i32, 256 and -1 for u8. A number written with a decimal point is no integer
    // even when whole, so 4.0 is refused for prong_count. Booleans accept neither 0 or 1 nor the
    // string "true", and names are case-sensitive, so KEEP_SIZE and Sphere are unknown variants.
    std::string text;
    // "ok" marks a text that must be accepted. The sweep without profile_origin_mm is that case:
    // the member may be left out when reading, although the writer puts null there.
    std::string error;
  } cases[] = {
      {R"({"kind":"prong_head","parameters":[6,0.05,4,0.8,3,5,0.6,0.8,[0,0,0]]})",
       "invalid length 9, expected struct ProngHeadParameters with 10 elements"},
      {R"({"kind":"native_sweep","parameters":["rail",2,["circular"]]})",
       "invalid length 2, expected struct variant NativeSweepParameters::Rail with 8 elements"},
      {R"({"kind":"curve_between","parameters":[]})",
       "invalid length 0, expected struct CurveBetweenParameters with 1 element"},
      {R"({"kind":"curve_between","parameters":[true,false]})",
       "invalid length 2, expected 1 element in sequence"},
      {R"({"kind":"curve_between","parameters":{}})", "missing field `reverse_second`"},
      {R"({"kind":"curve_between","parameters":{"reverse_second":"true"}})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"kind":"curve_stone_layout","parameters":[]})",
       "invalid length 1, expected struct CurveStoneLayoutParameters with 6 elements"},
      {R"({"kind":"placed_library_stone","parameters":[1,2,null]})",
       "invalid length 3, expected struct LibraryStoneParameters with 4 elements"},
      {R"({"kind":"pattern_curve","parameters":[[],["simple"]]})",
       "invalid length 2, expected struct PatternCurveParameters with 4 elements"},
      {R"({"kind":"pattern_curve","parameters":[[],["simple"],[1,2,3,4],true,1]})",
       "invalid length 5, expected 4 elements in sequence"},
      {R"({"kind":"pattern_curve","parameters":[[],["simple"],[1,2,3,4],1]})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"kind":"pattern_curve","parameters":[[[1]],["simple"],[1,2,3,4]]})",
       "invalid type: integer `1`, expected an array of length 3"},
      {R"({"kind":"pattern_curve","parameters":[[[[1,2,3]]],["simple"],[1,2,3,4]]})",
       "invalid length 1, expected struct CurvePatternPoint with 2 elements"},
      {R"({"kind":"pattern_curve","parameters":[[],{"kind":"simple","x":1},[1,2,3,4]]})",
       "unknown field `x`, there are no fields"},
      {R"({"kind":"pattern_curve","parameters":[[],{"kind":"mirror","axes":[0,1],"pivot_mm":[0,0,0],"symmetry":{"cycle":null,"vertical":null}},[1,2,3,4]]})",
       "invalid value: map, expected map with a single key"},
      {R"({"kind":"pattern_curve","parameters":[[],{"kind":"mirror","axes":[0,1,2]},[1,2,3,4]]})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"pattern_curve","parameters":"p"})",
       "invalid type: string \"p\", expected struct PatternCurveParameters"},
      {R"({"kind":"native_sweep","parameters":{"kind":"pipe","sections":["circular",3],"scale":1,"swap_section_axes":true,"inverse_view":[]}})",
       "invalid length 1, expected 0 elements in sequence"},
      {R"({"kind":"native_sweep","parameters":{"kind":"pipe","sections":{"kind":5}}})",
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {R"({"kind":"native_sweep","parameters":{"kind":"pipe","sections":{"kind":"circular"},"scale":1,"swap_section_axes":true,"inverse_view":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]}})",
       "invalid length 15, expected an array of length 16"},
      {R"({"kind":"native_sweep","parameters":{"kind":"pipe","mode":"keep_size"}})",
       "unknown field `mode`, expected one of `sections`, `scale`, `swap_section_axes`, "
       "`inverse_view`"},
      {R"({"kind":"native_sweep","parameters":{"kind":"rail","guide_count":2,"sections":"x"}})",
       "invalid type: string \"x\", expected internally tagged enum SweepSections"},
      {R"({"kind":"native_sweep","parameters":["rail",2,{"kind":"multiple","keys":{}},)" +
           rail_tail,
       "invalid type: map, expected a sequence"},
      {R"({"kind":"native_sweep","parameters":["rail",2,{"kind":"multiple","keys":[[0]]},)" +
           rail_tail,
       "invalid length 1, expected struct SweepSectionKey with 2 elements"},
      {R"({"kind":"native_sweep","parameters":["rail",4294967296,["circular"],)" + rail_tail,
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"native_sweep","parameters":["rail",2,["circular"],{"keep_size":0},false,"center","minimum",)" +
           m16 + ",[0,0,1]]}",
       "invalid type: integer `0`, expected unit"},
      {R"({"kind":"native_sweep","parameters":["rail",2,["circular"],"KEEP_SIZE",false,"center","minimum",)" +
           m16 + ",[0,0,1]]}",
       "unknown variant `KEEP_SIZE`, expected one of `proportional`, `keep_height`, `keep_size`, "
       "`single_longitudinal`, `single_transverse`, `single_around_origin`, "
       "`single_around_centroid`"},
      {R"({"kind":"native_sweep","parameters":{"kind":"rail","guide_count":2,"sections":{"kind":"blend","Start":1}}})",
       "unknown field `Start`, expected `start` or `end`"},
      {R"({"kind":"native_sweep","parameters":{"kind":"rail","guide_count":2,"sections":["circular"],"swap_axes_and_rails":true,"anchor_y":"center","view_matrix":)" +
           m16 + R"(,"fallback_normal":[0,0,1]}})",
       "missing field `mode`"},
      {R"({"kind":"placed_library_stone","parameters":{"library_index":2147483648}})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"kind":"placed_library_stone","parameters":{"library_index":-2147483649}})",
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"kind":"prong_head","parameters":{"prong_count":4.0}})",
       "invalid type: floating point `4.0`, expected u32"},
      {R"({"kind":"surface_stone_layout","parameters":{"flip_normal":0}})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"kind":"surface_stone_layout","parameters":{"counts":[3]}})",
       "invalid length 1, expected an array of length 2"},
      {R"({"kind":"surface_stone_layout","parameters":{"counts":[3,2,1]}})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"stone_head_placement","parameters":{"x":1}})",
       "unknown field `x`, expected `offset_mm` or `rotation_degrees`"},
      {R"({"kind":"curve_stone_layout","parameters":{"orientation":{"kind":"planar","initial_normal":[0,0,1]}}})",
       "unknown field `initial_normal`, there are no fields"},
      {R"({"kind":"surface_primitive","parameters":{"diameter_mm":1,"height_mm":1,"center_mm":[0,0,0],"axis":2,"circumferential_sections":3,"meridian_sections":3,"steps":1}})",
       "missing field `kind`"},
      {R"({"kind":"surface_primitive","parameters":{"kind":"Sphere"}})",
       "unknown variant `Sphere`, expected one of `cylinder`, `cone`, `sphere`"},
      {R"({"kind":"curve_surface","parameters":{"kind":"extend","axis_direction":[0,0,1]}})",
       "unknown field `axis_direction`, expected one of `sections`, `offset_mm`, `steps`"},
      {R"({"kind":"curve_surface","parameters":["revolve",2,[0,0,1]]})",
       "invalid length 2, expected struct variant CurveSurfaceParameters::Revolve with 7 elements"},
      {R"({"kind":"curve_surface","parameters":{"kind":3}})",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"kind":"curve_surface","parameters":{"kind":"transform","sections":2,"parameters":[{"kind":"object"}]}})",
       "invalid length 1, expected struct AffineEditParameters with 5 elements"},
      {R"({"kind":"curve_surface","parameters":{"kind":"transform","sections":2,"parameters":[["object",1]]}})",
       "invalid length 1, expected 0 elements in sequence"},
      {R"({"kind":"curve_surface","parameters":{"kind":"transform","sections":2,"parameters":[{"kind":"view","origin_mm":[0,0,0]}]}})",
       "missing field `axes`"},
      {R"({"kind":"curve_surface","parameters":{"kind":"transform","sections":2,"parameters":[{"kind":"view","origin_mm":[0,0,0],"axes":[[1,0,0],[0,1,0]]}]}})",
       "invalid length 2, expected an array of length 3"},
      {R"({"kind":"curve_offset","parameters":{"distance_mm":1,"view_normal":[0,1]}})",
       "invalid length 2, expected an array of length 3"},
      {R"({"kind":"curve_offset","parameters":{"note":1}})",
       "unknown field `note`, expected `distance_mm` or `view_normal`"},
      {R"({"kind":"curve_offset","note":1})", "unknown field `note`, expected `parameters`"},
      {R"({"kind":"surface_loft","parameters":{"sections":[{"source_index":0,"reverse_section":1}]}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"kind":"surface_loft","parameters":{"sections":[],"steps":8.0}})",
       "invalid type: floating point `8.0`, expected u32"},
      {R"({"kind":"surface_loft","parameters":{"steps":1}})", "missing field `sections`"},
      {R"({"kind":"surface_loft","parameters":{"sections":[7]}})",
       "invalid type: integer `7`, expected struct SurfaceLoftSection"},
      {R"({"kind":"b_rep","data":[256],"storage_error_mm":0})",
       "invalid value: integer `256`, expected u8"},
      {R"({"kind":"sweep","profile_plane":"x_y","up_axis":2,"start_scale":1,"end_scale":1,"twist_degrees":0,"storage_error_mm":0})",
       "ok"},
      {R"({"kind":"surface_offset","parameters":null})",
       "invalid type: null, expected struct SurfaceOffsetParameters"},
      {R"(["b_rep",[1],0.5,7])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["b_rep",[1]])",
       "invalid length 1, expected struct variant FeatureParameters::BRep with 2 elements"},
      {R"({"kind":"b_rep","data":"x","storage_error_mm":0})",
       "invalid type: string \"x\", expected a sequence"},
      {R"({"kind":"b_rep","data":[0,255,1.0],"storage_error_mm":0})",
       "invalid type: floating point `1.0`, expected u8"},
      {R"({"kind":"b_rep","data":[0, 255 ,-1],"storage_error_mm":0})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"kind":"b_rep","data":[0, 255 , 7 ],"storage_error_mm":"1"})",
       "invalid type: string \"1\", expected f64"},
      {R"(["transform",{"kind":"translation","offset_mm":[0,0,0]},0.01,0])",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"loft","axis":1})", "missing field `samples_per_section`"},
      {R"({"kind":"boolean","storage_error_mm":1,"operation":"union"})",
       "unknown field `storage_error_mm`, expected `operation`"},
      {R"(["sweep","x_y"])",
       "invalid length 1, expected struct variant FeatureParameters::Sweep with 7 elements"},
      {R"({"kind":"boolean","operation":null})", "invalid type: null, expected string or map"},
  };
  // EXPECT keeps going after a mismatch, so one run lists every message that changed.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.error) << c.text;
}

TEST(FeatureKinds, SinglePrecisionMembersRoundFromTheText) {
  // 1e40 fits in a double but exceeds the largest float, about 3.4e38. Reading it into the matrix
  // gives infinity and no error, so a successful read does not prove that the numbers are finite.
  const std::string text =
      R"({"kind":"native_sweep","parameters":["pipe",["circular"],1,false,[1e40,0.1,-1e40,0,0,1,0,0,0,0,1,0,0,0,0,1]]})";
  auto r = read_parameters(text);
  ASSERT_TRUE(r) << r.error().to_string();
  // The inner get picks the kind and the outer one the pipe variant; each throws if the text was
  // read as something else.
  const auto& pipe =
      std::get<NativeSweepParameters::Pipe>(std::get<FP::NativeSweep>(r->value).parameters.value);
  EXPECT_EQ(pipe.inverse_view[0], std::numeric_limits<float>::infinity());
  // Compared without a tolerance: the text 0.1 must give the very float that the literal 0.1f
  // stands for.
  EXPECT_EQ(pipe.inverse_view[1], 0.1f);
  EXPECT_EQ(pipe.inverse_view[2], -std::numeric_limits<float>::infinity());
  // Infinity is written as null, which no reader takes back.
  EXPECT_EQ(refusal(written(*r)), "invalid type: null, expected f32");
}

TEST(FeatureKinds, NonFiniteNumbersAreFoundBeforeTheyAreWritten) {
  // The NaN is the middle component, between two ordinary numbers, so a check that looked only at
  // the first or last one would miss it.
  FeatureParameters nan_scale{FP::Transform{
      {FeatureTransform::Scale{{1.0, std::numeric_limits<double>::quiet_NaN(), 1.0}, {}}}, 0.001}};
  EXPECT_FALSE(all_numbers_finite(nan_scale));
  // Writing does not fail on a NaN. It puts null in its place, and the record can then no longer
  // be read, so all_numbers_finite has to be asked before a value is saved.
  EXPECT_EQ(refusal(written(nan_scale)), "invalid type: null, expected f64");
  // The opposite direction: ordinary values must pass, among them empty data, empty lists and
  // sweeps without an origin.
  for (const auto& value : corpus()) EXPECT_TRUE(all_numbers_finite(value)) << written(value);
  // Only the first matrix entry is given and the rest become zero, so this covers a single
  // infinite float inside an array.
  FeatureParameters inf_matrix{FP::NativeSweep{{NativeSweepParameters::Pipe{
      {SweepSections::Circular{}}, 1.0, false, {std::numeric_limits<float>::infinity()}}}}};
  EXPECT_FALSE(all_numbers_finite(inf_matrix));
  // The infinite number is negative and sits inside the optional origin, so the check must look
  // into the optional when it holds a value.
  FeatureParameters nan_origin{FP::Sweep{ProfilePlane::x_y,
                                         Vec3{0.0, -std::numeric_limits<double>::infinity(), 0.0},
                                         1, 1.0, 1.0, 0.0, 0.001}};
  EXPECT_FALSE(all_numbers_finite(nan_origin));
}

}  // namespace
}  // namespace ov::doc::feature
