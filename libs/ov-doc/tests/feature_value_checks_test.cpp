/*
 * Feeds feature parameter records with values at and around their limits to the validators and
 * compares the message that comes back, or "ok". Table tests take a valid record from the
 * fixtures, change it through a small function and validate it; the others build records in place,
 * often through lambdas that fix the fields not under test. A validator reports one refusal, so a
 * case with two faults also pins which check comes first. Messages are compared in full, so new
 * wording in a validator has to be repeated here.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "feature_check_fixtures.hpp"
#include "ov-doc/feature/native_sweep.hpp"
#include "ov-doc/feature/value_checks.hpp"

namespace ov::doc::feature {
namespace {

using namespace test;

// NaN compares false with everything, so a check written as "below the minimum or above the
// maximum" would let it through. The NaN cases below hold the validators to refusing it.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Reduces a result to one string, so that success and refusal can stand in the same table column.
std::string verdict(const CheckResult& r) { return r ? std::string("ok") : r.error().message; }

constexpr const char* k_head_range =
    "花头参数超出范围：石径 1..30、单边孔间隙 0..1、3..12 爪、爪径 0.2..3、爪长 0.5..20、内倾 "
    "0..25°、底托壁宽 0.2..5、厚度 0.3..5 mm";
// Says that the base connection, the prong length or the tolerance does not suffice, for sizes
// that are each within range but do not fit together.
constexpr const char* k_head_proportion =
    "花头底托连接、爪长或尺寸容差不足；请加宽底托、加长爪或减小容差";
// Says that the tilted prong tips would overlap or cross the centre.
constexpr const char* k_head_tips =
    "内倾后的爪尖会互相重叠或跨过中心；请减小倾角/爪径/爪数或增大石径";

// Ranges are checked first, then proportions, then the tips. In the last case a 20 mm prong tilted
// by 25 degrees moves its tip inward by more than 8 mm, while the stone's radius is only 0.5 mm.
TEST(ProngHeadChecks, StepsInOrder) {
  const struct {
    std::function<void(ProngHeadParameters&)> change;
    const char* verdict;
  } cases[] = {
      {[](auto&) {}, "ok"},
      {[](auto& h) { h.base_wall_mm = 0.19; }, k_head_range},
      {[](auto& h) { h.prong_count = 13; }, k_head_range},
      {[](auto& h) { h.center_mm[1] = 99900.5; }, k_head_range},
      {[](auto& h) { h.stone_diameter_mm = nan; }, k_head_range},
      {[](auto& h) { h.base_wall_mm = 0.2, h.prong_diameter_mm = 1.0; }, k_head_proportion},
      {[](auto& h) {
         // Each size is within its own range here; what fails is the 0.1 mm tolerance measured
         // against parts of only 0.5 mm.
         h.tolerance_mm = 0.1;
         h.prong_diameter_mm = 0.5, h.base_wall_mm = 0.5, h.base_height_mm = 0.5;
       },
       k_head_proportion},
      {[](auto& h) {
         // Twelve prongs of 3.0 mm cannot stand around a 1.0 mm stone without overlapping, even
         // when they are upright.
         h = {1.0, 0.05, 12, 3.0, 4.0, 0.0, 1.0, 1.0, {0.0, 0.0, 0.0}, 0.01};
       },
       k_head_tips},
      // A steep tilt on long prongs carries the tips across the centre.
      {[](auto& h) { h.tilt_degrees = 25.0, h.prong_height_mm = 20.0, h.stone_diameter_mm = 1.0; },
       k_head_tips},
  };
  // Each case starts from a fresh valid head, so a change cannot leak into the next one. The index
  // in the failure text identifies the row, as the functions cannot be printed.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto head = valid_head();
    cases[i].change(head);
    EXPECT_EQ(verdict(head.validate()), cases[i].verdict) << "case " << i;
  }
}

// Checks a seat and a head together. Faults of either record alone come back with that record's
// own message, as with two prongs or a NaN crown ratio; the fit between the two has the messages
// below and reach. The tolerance must resolve the girdle: 0.04 mm holds 0.005 eight times and
// passes, but 0.006 fewer than seven times and is refused.
TEST(SeatInProngHead, FitOfTheSeat) {
  // The first message is for a seat that is not above the base and below the prong tops, the
  // second for one that misses the prongs or cuts through them.
  const char* below = "石位须在底托上方且低于爪顶；请调整腰围高度、亭深或花头爪长";
  const char* reach = "石位未进入爪或会切穿爪；请调整腰围高度、切削间隙或花头爪径/内倾";
  const char* seat_message = "圆石截面比例、腰围厚度、切削间隙或容差无效；容差须足以分辨腰围";
  const struct {
    std::function<void(RoundStoneSeatParameters&, ProngHeadParameters&)> change;
    const char* verdict;
  } cases[] = {
      {[](auto&, auto&) {}, "ok"},
      {[](auto& s, auto&) { s.girdle_thickness_mm = 0.04, s.tolerance_mm = 0.006; }, seat_message},
      {[](auto& s, auto&) { s.girdle_thickness_mm = 0.04, s.tolerance_mm = 0.005; }, "ok"},
      {[](auto& s, auto&) { s.crown_height_ratio = nan; }, seat_message},
      {[](auto&, auto& h) { h.prong_count = 2; }, k_head_range},
      {[](auto& s, auto&) { s.girdle_height_ratio = 0.5; }, below},   // lowest point 0.37 mm
      {[](auto& s, auto&) { s.girdle_height_ratio = 0.62; }, below},  // top above the tips
      {[](auto& s, auto&) { s.radial_clearance_mm = 0.0; }, reach},   // 3.0 < X1 = 3.07
      {[](auto& s, auto&) { s.radial_clearance_mm = 0.5; }, "ok"},
      {[](auto& s, auto& h) {
         // The stone's radius of 3.0 plus the clearance of 0.4 gives 3.4. Thin prongs bring the
         // outer limit X2 in to 3.33, so a smaller clearance than the 0.5 accepted above now cuts
         // through.
         h.prong_diameter_mm = 0.3, h.base_wall_mm = 0.2;
         s.radial_clearance_mm = 0.4;  // 3.4 beyond X2 = 3.33: cuts through
       },
       reach},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto seat = valid_seat();
    auto head = valid_head();
    cases[i].change(seat, head);
    EXPECT_EQ(verdict(validate_seat_in_prong_head(seat, head)), cases[i].verdict) << "case " << i;
  }
}

// Covers stone layouts on surfaces and curves, head placement, library stones and seat cuts, each
// with its own message.
TEST(GemRecordChecks, RangesOfEachRecord) {
  const char* layout =
      "曲面排石需要有效的 0..1 UV 区域、0..32 方向数量（总数最多32）、0.0001..10 mm "
      "间隙及有限偏移/朝向";
  const char* curve = "曲线排石需要自动数量或 2..32 颗、0.0001..10 mm 间隙、有效留边/法向/朝向";
  const char* normal = "初始法向需要非零有限方向，各分量在 ±1 内";
  const char* placement = "组件位置须为有限毫米坐标，朝向须为 ±3600° 内的有限角度";
  const char* library = "宝石放置需要非负库索引、0.1..100 mm 直径和有限毫米中心";
  const char* cut = "基体切石位需要 0..0.5 mm 附加径向间隙及 0.001..0.5 mm 轴向间隙";
  // The two bounds vary only the second coordinate of the region; the first always spans 0..1.
  const auto surface = [](std::array<std::uint32_t, 2> counts, double lo, double hi) {
    SurfaceStoneLayoutParameters p{counts, {0.0, lo}, {1.0, hi}, 0.2, 0.0, false, 0.0};
    return verdict(p.validate());
  };
  // The total is the product of the two counts: 4 x 8 = 32 passes and 5 x 7 = 35 does not, though
  // both pairs add up to 12. A zero count is allowed, so 33 with 0 has to fail on the limit for a
  // single direction.
  EXPECT_EQ(surface({4, 8}, 0.0, 1.0), "ok");
  EXPECT_EQ(surface({5, 7}, 0.0, 1.0), layout);
  EXPECT_EQ(surface({0, 32}, 0.0, 1.0), "ok");
  EXPECT_EQ(surface({33, 0}, 0.0, 1.0), layout);
  // The bounds are in the right order here, but a span of 0.0000001 is too narrow to count as a
  // region.
  EXPECT_EQ(surface({4, 8}, 0.3, 0.3000001), layout);
  EXPECT_EQ(surface({4, 8}, nan, 1.0), layout);
  EXPECT_EQ(surface({4, 8}, -0.1, 1.0), layout);
  const auto curve_layout = [](CurveStoneOrientation o, std::uint32_t count, double margin) {
    CurveStoneLayoutParameters p{o, count, 0.1, margin, 2, 0.0};
    return verdict(p.validate());
  };
  const CurveStoneOrientation planar{CurveStoneOrientation::Planar{}};
  // Zero asks for an automatic count and 2..32 are explicit counts, which leaves 1 as a hole in
  // the range. A margin of -0.0 equals zero and must pass, so a test of the sign bit would be
  // wrong here.
  EXPECT_EQ(curve_layout(planar, 0, 0.0), "ok");
  EXPECT_EQ(curve_layout(planar, 1, 0.0), curve);
  EXPECT_EQ(curve_layout(planar, 32, -0.0), "ok");
  EXPECT_EQ(curve_layout(planar, 33, 0.0), curve);
  EXPECT_EQ(curve_layout(planar, 2, nan), curve);
  // The count of 1 is invalid as well, yet the message is about the normal: the direction is
  // checked before the count.
  EXPECT_EQ(curve_layout({CurveStoneOrientation::ParallelTransport{{0.0, 0.0, 0.0}}}, 1, 0.0),
            normal);
  EXPECT_EQ(curve_layout({CurveStoneOrientation::ParallelTransport{{0.0, nan, 1.0}}}, 0, 0.0),
            normal);
  EXPECT_EQ(curve_layout({CurveStoneOrientation::ParallelTransport{{0.0, 0.0, 1.0}}}, 0, 0.0),
            "ok");
  // Both limits are inclusive, 99900 mm for a coordinate and 3600 degrees for an angle. The
  // message speaks only of finite coordinates, so 99900.5 is what shows that there is a size limit
  // too.
  EXPECT_EQ(
      verdict(StoneHeadPlacementParameters{{99900.0, 0.0, 0.0}, {0.0, 0.0, 3600.0}}.validate()),
      "ok");
  EXPECT_EQ(verdict(StoneHeadPlacementParameters{{99900.5, 0.0, 0.0}, {0.0, 0.0, 0.0}}.validate()),
            placement);
  EXPECT_EQ(verdict(StoneHeadPlacementParameters{{0.0, 0.0, 0.0}, {nan, 0.0, 0.0}}.validate()),
            placement);
  EXPECT_EQ(verdict(LibraryStoneParameters{-1, 1.0, std::nullopt, {}}.validate()), library);
  EXPECT_EQ(verdict(LibraryStoneParameters{0, 0.1, std::nullopt, {}}.validate()), "ok");
  // The diameter is fine; the 0.05 inside the optional vector is refused. Without the vector, as
  // in the case before, there is nothing more to check.
  EXPECT_EQ(verdict(LibraryStoneParameters{0, 1.0, Vec3{1.0, 0.05, 1.0}, {}}.validate()), library);
  EXPECT_EQ(verdict(LibraryStoneParameters{0, nan, std::nullopt, {}}.validate()), library);
  // The radial gap may be zero, but the axial gap needs at least 0.001 mm.
  EXPECT_EQ(verdict(StoneSeatCutParameters{0.0, 0.001}.validate()), "ok");
  EXPECT_EQ(verdict(StoneSeatCutParameters{0.0, 0.0}.validate()), cut);
  EXPECT_EQ(verdict(StoneSeatCutParameters{nan, 0.1}.validate()), cut);
}

// Covers offsets, primitive surfaces, surfaces made from curves, linked curves and linked
// transforms.
TEST(ModellingRecordChecks, RangesOfEachRecord) {
  const char* offset = "曲面偏移距离须为 0.00001..10000 mm";
  // The range applies to the absolute value, so a negative distance passes; 0.000009 is just below
  // the smallest size.
  EXPECT_EQ(verdict(SurfaceOffsetParameters{-0.00001}.validate()), "ok");
  EXPECT_EQ(verdict(SurfaceOffsetParameters{0.000009}.validate()), offset);
  EXPECT_EQ(verdict(SurfaceOffsetParameters{10000.0}.validate()), "ok");
  EXPECT_EQ(verdict(SurfaceOffsetParameters{10000.5}.validate()), offset);
  EXPECT_EQ(verdict(SurfaceOffsetParameters{nan}.validate()), offset);
  const char* curve_offset = "偏移距离须为 0.00001..10000 mm，视图法向须为单位向量";
  EXPECT_EQ(verdict(CurveOffsetParameters{1.0, {0.0, 0.0, 1.0}}.validate()), "ok");
  EXPECT_EQ(verdict(CurveOffsetParameters{1.0, {0.0, 0.0, 2.0}}.validate()), curve_offset);
  EXPECT_EQ(verdict(CurveOffsetParameters{1.0, {0.0, nan, 1.0}}.validate()), curve_offset);

  const char* primitive =
      "基本曲面参数无效：尺寸 0.001..100000 mm；圆周节数 8..128（4 的倍数），球面经线 "
      "4..128（偶数），步数 1..64，采样不超过 1000000 点";
  // Steps stay at 64, the largest allowed, so that the node counts decide whether the sample limit
  // is exceeded.
  const auto prim = [](SurfacePrimitiveKind k, std::uint32_t around, std::uint32_t meridian,
                       double diameter) {
    return verdict(
        SurfacePrimitiveParameters{k, diameter, 2.0, {}, 2, around, meridian, 64}.validate());
  };
  // The figure equals (128 x 64 + 1) x (64 + 1), below the limit of 1,000,000. A sphere with the
  // same arguments goes over it.
  EXPECT_EQ(prim(SurfacePrimitiveKind::cylinder, 128, 128, 6.0), "ok");  // 532,545 samples
  EXPECT_EQ(prim(SurfacePrimitiveKind::sphere, 128, 128, 6.0), primitive);
  // 30 is within 8..128 but not a multiple of 4. In the next case the meridian count of 5 is odd,
  // and it is refused for a cone as well, not just for a sphere.
  EXPECT_EQ(prim(SurfacePrimitiveKind::cylinder, 30, 8, 6.0), primitive);
  EXPECT_EQ(prim(SurfacePrimitiveKind::cone, 32, 5, 6.0), primitive);
  EXPECT_EQ(prim(SurfacePrimitiveKind::cone, 32, 8, nan), primitive);

  const char* surface =
      "曲面参数无效：多重变形需有效组合参数和 2..1024 节；延伸需非零间距和 2..1024 节；旋转需"
      "单位轴、2..1024 节及有效角度；步数为 1..64";
  // Five sections have four steps between them. At 90 degrees an open revolve reaches 4 x 90 = 360
  // and its last section would fall on the first, so it must be marked full; at 89 degrees it ends
  // at 356 and may stay open. A full one still refuses a step above 180.
  const auto revolve = [](double increment, bool full) {
    return verdict(CurveSurfaceParameters{
        CurveSurfaceParameters::Revolve{5, {0.0, 0.0, 1.0}, {}, increment, full, false, 4}}
                       .validate());
  };
  EXPECT_EQ(revolve(90.0, false), surface);
  EXPECT_EQ(revolve(90.0, true), "ok");
  EXPECT_EQ(revolve(89.0, false), "ok");
  EXPECT_EQ(revolve(180.0001, true), surface);
  EXPECT_EQ(revolve(nan, true), surface);
  // Two sections are enough, so the refusal comes from the distance: 0.000009 mm counts as zero.
  EXPECT_EQ(
      verdict(CurveSurfaceParameters{CurveSurfaceParameters::Extend{2, {0.0, 0.0, 0.000009}, 4}}
                  .validate()),
      surface);
  // Used again for the curve pattern below. The section count of 1 is also too small, but the
  // scale message wins because the affine edit is checked first; with a valid edit the same count
  // gets the general message.
  auto zero_scale = valid_affine();
  zero_scale.scale[1] = 0.0;
  const char* scale_message = "缩放绝对值须为 0.0001..1000，不能为零";
  EXPECT_EQ(
      verdict(CurveSurfaceParameters{CurveSurfaceParameters::Transform{1, zero_scale}}.validate()),
      scale_message);
  EXPECT_EQ(
      verdict(
          CurveSurfaceParameters{CurveSurfaceParameters::Transform{1, valid_affine()}}.validate()),
      surface);

  const char* pattern = "曲线联动参数无效";
  const char* seeds_message = "联动曲线控制点或采样参数无效";
  // Makes the given number of default points and uses 4096 as the last sampling value, the largest
  // accepted here; many_samples below goes one over it.
  const auto pattern_curve = [](CurvePattern p, std::size_t seeds) {
    PatternCurveParameters c{
        std::vector<CurvePatternPoint>(seeds), std::move(p), {0, 0, 0, 4096}, false};
    return verdict(c.validate());
  };
  const auto mirror = [](MirrorSymmetry s) {
    return CurvePattern{CurvePattern::Mirror{{0, 1}, {}, s}};
  };
  // The limit on points depends on the symmetry: cycle stops at 250,000, while horizontal accepts
  // one more.
  EXPECT_EQ(pattern_curve(mirror(MirrorSymmetry::cycle), 250001), seeds_message);
  EXPECT_EQ(pattern_curve(mirror(MirrorSymmetry::cycle), 250000), "ok");
  EXPECT_EQ(pattern_curve(mirror(MirrorSymmetry::horizontal), 250001), "ok");
  // A mirror needs two different axes, so {1, 1} is refused where {0, 1} passes.
  EXPECT_EQ(
      pattern_curve(CurvePattern{CurvePattern::Mirror{{1, 1}, {}, MirrorSymmetry::vertical}}, 2),
      pattern);
  EXPECT_EQ(pattern_curve(CurvePattern{CurvePattern::Simple{}}, 0), seeds_message);
  EXPECT_EQ(pattern_curve(CurvePattern{CurvePattern::Radial{3, 2, {}, nan}}, 2), pattern);
  EXPECT_EQ(pattern_curve(CurvePattern{CurvePattern::Linear{10001, {}}}, 2), pattern);
  EXPECT_EQ(pattern_curve(CurvePattern{CurvePattern::Transform{1, zero_scale}}, 2), scale_message);
  PatternCurveParameters bad_seed{
      {{{nan, 0.0, 0.0}, 0}}, {CurvePattern::Simple{}}, {0, 0, 0, 1}, false};
  EXPECT_EQ(verdict(bad_seed.validate()), seeds_message);
  PatternCurveParameters many_samples{{{}}, {CurvePattern::Simple{}}, {0, 0, 0, 4097}, false};
  EXPECT_EQ(verdict(many_samples.validate()), seeds_message);

  const char* transform = "关联变换参数无效：需要有限位置、有效轴及非奇异缩放";
  // Axes are numbered 0 to 2, so 3 is no axis. The scale here is stricter than in an affine edit:
  // 0.0009 is refused, while 0.0001 is allowed there.
  EXPECT_EQ(verdict(FeatureTransform{FeatureTransform::Rotation{3, 0.0, {}}}.validate()),
            transform);
  EXPECT_EQ(verdict(FeatureTransform{FeatureTransform::Rotation{2, nan, {}}}.validate()),
            transform);
  EXPECT_EQ(verdict(FeatureTransform{FeatureTransform::Scale{{1.0, 0.0009, 1.0}, {}}}.validate()),
            transform);
  EXPECT_EQ(verdict(FeatureTransform{FeatureTransform::Mirror{2, {100000.0, 0.0, 0.0}}}.validate()),
            "ok");
}

// One fault at a time, each with its own message: origin, view axes, scale, rotation, translation
// and storage error. A negative scale passes, since only its absolute value is limited.
TEST(AffineEditChecks, EachStepHasItsMessage) {
  const struct {
    std::function<void(AffineEditParameters&)> change;
    const char* verdict;
  } cases[] = {
      {[](auto&) {}, "ok"},
      {[](auto& a) {
         // The value is finite, so this refusal comes from a limit on size that the message does
         // not name.
         a.frame = {EditCoordinateFrame::World{{1000001.0, 0.0, 0.0}}};
       },
       "变换原点须为有限毫米坐标"},
      {[](auto& a) {
         // All three axes have unit length, but the second and third are the same, so they are not
         // orthogonal.
         a.frame = {
             EditCoordinateFrame::View{{0.0, 0.0, 0.0}, {{{1, 0, 0}, {0, 1, 0}, {0, 1, 0}}}}};
       },
       "视图坐标轴须为正交单位向量"},
      {[](auto& a) {
         a.frame = {
             EditCoordinateFrame::View{{0.0, 0.0, 0.0}, {{{1, 0, 0}, {0, nan, 0}, {0, 0, 1}}}}};
       },
       "视图坐标轴须为正交单位向量"},
      {[](auto& a) { a.frame = {EditCoordinateFrame::Object{}}; }, "ok"},
      {[](auto& a) { a.scale[2] = -0.0001; }, "ok"},
      {[](auto& a) { a.scale[2] = nan; }, "缩放绝对值须为 0.0001..1000，不能为零"},
      {[](auto& a) { a.rotation_degrees[0] = 3600.5; }, "旋转角度须在 ±3600 度内"},
      {[](auto& a) { a.translation_mm[0] = nan; }, "位移须在 ±1000000 mm 内"},
      {[](auto& a) { a.storage_error_mm = 0.0000009; }, "坐标存储误差须为 0.000001..1 mm"},
      {[](auto& a) { a.storage_error_mm = nan; }, "坐标存储误差须为 0.000001..1 mm"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto a = valid_affine();
    cases[i].change(a);
    EXPECT_EQ(verdict(a.validate()), cases[i].verdict) << "case " << i;
  }
}

// The message a covers mode, rail count, scale and view; b covers the rows of multiple sections.
TEST(NativeSweepChecks, ModesRailsAndKeys) {
  const char* a = "Pipe/Rail 模式、导轨数量、缩放或视图方向无效";
  const char* b = "多截面需按导轨控制点行号递增，首行 0，至少两个截面";
  // Only the mode, the rail count, the second anchor and the sections vary; the remaining fields
  // hold valid values.
  const auto rail = [](RailSweepMode mode, std::uint32_t guides, SectionAnchor anchor_y,
                       SweepSections sections) {
    return verdict(NativeSweepParameters{NativeSweepParameters::Rail{guides,
                                                                     std::move(sections),
                                                                     mode,
                                                                     false,
                                                                     SectionAnchor::center,
                                                                     anchor_y,
                                                                     identity16f(),
                                                                     {0.0f, 0.0f, 1.0f}}}
                       .validate());
  };
  const SweepSections circular{SweepSections::Circular{}};
  const auto keys = [](std::vector<std::uint32_t> rows) {
    SweepSections::Multiple m;
    for (const auto r : rows) m.keys.push_back({r, 0});
    return SweepSections{m};
  };
  // Each mode accepts its own rail counts. Four rails in proportional mode also need an anchor
  // other than center on the second axis, while three rails accept center.
  EXPECT_EQ(rail(RailSweepMode::proportional, 4, SectionAnchor::center, circular), a);
  EXPECT_EQ(rail(RailSweepMode::proportional, 4, SectionAnchor::minimum, circular), "ok");
  EXPECT_EQ(rail(RailSweepMode::proportional, 3, SectionAnchor::center, circular), "ok");
  EXPECT_EQ(rail(RailSweepMode::keep_height, 3, SectionAnchor::center, circular), a);
  EXPECT_EQ(rail(RailSweepMode::single_around_origin, 1, SectionAnchor::center, circular), "ok");
  EXPECT_EQ(rail(RailSweepMode::single_transverse, 2, SectionAnchor::center, circular), a);
  // Rows must start at 0, strictly increase, stay below 1,000,000 and number at least two. The
  // four refusals break one of these rules each, and the last case sits on the upper limit.
  EXPECT_EQ(rail(RailSweepMode::keep_size, 2, SectionAnchor::center, keys({0, 5, 5})), b);
  EXPECT_EQ(rail(RailSweepMode::keep_size, 2, SectionAnchor::center, keys({0, 1000000})), b);
  EXPECT_EQ(rail(RailSweepMode::keep_size, 2, SectionAnchor::center, keys({0})), b);
  EXPECT_EQ(rail(RailSweepMode::keep_size, 2, SectionAnchor::center, keys({1, 2})), b);
  EXPECT_EQ(rail(RailSweepMode::keep_size, 2, SectionAnchor::center, keys({0, 999999})), "ok");
  const auto pipe = [](SweepSections s, double scale, Matrix16f view) {
    return verdict(
        NativeSweepParameters{NativeSweepParameters::Pipe{std::move(s), scale, false, view}}
            .validate());
  };
  EXPECT_EQ(pipe(circular, 1.0, identity16f()), "ok");
  // Symmetric sections are refused for a pipe even though its scale and view are valid.
  EXPECT_EQ(pipe({SweepSections::Symmetric{0, 1}}, 1.0, identity16f()), a);
  EXPECT_EQ(pipe(circular, nan, identity16f()), a);
  auto view = identity16f();
  // This is the float right after 1.0, so the last element has to be exactly 1 with no tolerance.
  view[15] = 1.0000001f;
  EXPECT_EQ(pipe(circular, 1.0, view), a);
  view = identity16f();
  view[10] = 0.0f;  // singular
  EXPECT_EQ(pipe(circular, 1.0, view), a);
  view = identity16f();
  view[5] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(pipe(circular, 1.0, view), a);
}

// Two rails use sources 0 and 1, and the blend uses 2 and 3, so exactly four sources fit. A fifth
// would be unused, and with three the index 3 is out of range. One source is fewer than the rails
// and 129 is over the maximum; both are refused by the count check, before coverage is looked at.
TEST(NativeSweepChecks, SourcesCoverRailsAndSections) {
  const char* count = "扫掠须有 1..128 个来源，导轨数量不能越界";
  const char* cover = "扫掠来源须覆盖全部导轨/截面，不能越界或包含未使用来源";
  const NativeSweepParameters blend{NativeSweepParameters::Rail{2,
                                                                {SweepSections::Blend{2, 3}},
                                                                RailSweepMode::keep_height,
                                                                false,
                                                                SectionAnchor::center,
                                                                SectionAnchor::center,
                                                                identity16f(),
                                                                {0.0f, 0.0f, 1.0f}}};
  EXPECT_EQ(verdict(native_sweep::validate_sources(blend, 4, 2)), "ok");
  EXPECT_EQ(verdict(native_sweep::validate_sources(blend, 5, 2)), cover);
  EXPECT_EQ(verdict(native_sweep::validate_sources(blend, 3, 2)), cover);
  EXPECT_EQ(verdict(native_sweep::validate_sources(blend, 1, 2)), count);
  EXPECT_EQ(verdict(native_sweep::validate_sources(blend, 129, 2)), count);
}

}  // namespace
}  // namespace ov::doc::feature
