/*
 * Runs feature recipes through validate_recipe, validate_placement_frame and validate_io_types and
 * compares the outcome with the exact Chinese message. Most cases start from valid_kind(k), which
 * gives a kind's valid parameters with a fitting source count, and recipe_of joins parameters and
 * count into a recipe; a case then spoils a value, a count or a frame. Kind numbers are positions
 * in k_feature_kind_names, so reordering that list shifts the cases. Since a recipe can break
 * several rules at once, the order of the checks is part of what is pinned.
 */
#include "ov-doc/feature/recipe_checks.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feature_check_fixtures.hpp"

namespace ov::doc::feature {
namespace {

using namespace test;

// Comparisons such as nan < lo and nan > hi are both false, so a range check that only looks for
// values outside its limits would let it through. The cases below put it where a finite, bounded
// number is due.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Folds success and failure into one string, so a single EXPECT_EQ covers both and prints the
// actual message on a mismatch. The error is read only when the result is false.
std::string verdict(const CheckResult& r) { return r ? std::string("ok") : r.error().message; }

// The baseline for the tests below: if a kind's own record did not pass, a refusal after changing
// it would prove nothing.
TEST(RecipeChecks, EveryKindsValidRecordPasses) {
  for (std::size_t k = 0; k < k_feature_kind_names.size(); ++k) {
    auto [parameters, n] = valid_kind(k);
    EXPECT_EQ(verdict(validate_recipe(recipe_of(parameters, n))), "ok") << k_feature_kind_names[k];
  }
}

// Kinds 2 and 4 are left out of the table and handled in later tests; 21 to 25 accept a range of
// sources and are checked at their limits after the loop.
TEST(RecipeChecks, SourceRuleOfEachKind) {
  // One source more than the kind takes; the kinds that take a range get their bound + 1.
  const std::vector<std::pair<std::size_t, std::string>> rules = {
      {0, "平面实体不接受外部来源"},
      {1, "曲面偏移需要一个曲面来源"},
      {3, "基本曲面不接受外部来源"},
      {5, "曲面生成需要一个曲线来源"},
      {6, "曲线偏移需要一个曲线来源"},
      {7, "中间线需要两个曲线来源"},
      {8, "联动曲线由基础控制点驱动"},
      {9, "关联花头融合需要一个切削基体来源"},
      {10, "基体切石位需要一个基体与一个组件权威"},
      {11, "曲面排石需要一个关联石位与一个曲面"},
      {12, "曲面宝石需要一个共享排布源"},
      {13, "曲线排石需要源石位和曲线"},
      {14, "排石宝石需要共享排布源"},
      {15, "组件需要一个关联圆石石位"},
      {16, "宝石需要一个花头组件位置源"},
      {17, "库宝石由自身参数驱动，不接受外部源"},
      {18, "花头由共享参数驱动，不接受外部源"},
      {19, "圆石切石位需要一个关联花头输入"},
      {20, "关联变换需要一个输入和有效存储容差"},
  };
  for (const auto& [kind, message] : rules) {
    auto [parameters, n] = valid_kind(kind);
    // The sources made by recipe_of have to be distinct, since a duplicate is refused before the
    // kind's rule and would show another message.
    EXPECT_EQ(verdict(validate_recipe(recipe_of(parameters, n + 1))), message)
        << k_feature_kind_names[kind];
  }
  // Varies the source count alone and keeps the kind's valid parameters, so a refusal can only
  // come from the count.
  const auto with_n = [](std::size_t kind, std::size_t n) {
    return verdict(validate_recipe(recipe_of(valid_kind(kind).first, n)));
  };
  EXPECT_EQ(with_n(24, 33), "ok");
  EXPECT_EQ(with_n(24, 34), "扫掠特征输入或参数无效");
  EXPECT_EQ(with_n(24, 1), "扫掠特征输入或参数无效");
  EXPECT_EQ(with_n(22, 32), "ok");
  EXPECT_EQ(with_n(22, 33),
            "放样特征需要 2..32 个输入、有效轴、8..1024 分段、±360° 起点方向和有效容差");
  EXPECT_EQ(with_n(25, 32), "ok");
  EXPECT_EQ(with_n(25, 33), "布尔特征需要 2..32 个输入");
  EXPECT_EQ(with_n(25, 1), "布尔特征需要 2..32 个输入");
  EXPECT_EQ(with_n(23, 33), "轮廓特征需要 1..32 个输入和有效容差");
  const char* array_message = "关联实体阵列需要 2..32 个总实例和有效存储容差";
  // The 2..32 limit applies to count times sources: 8 * 4 = 32 passes, 9 * 4 = 36 is too many, and
  // 2 * 0 = 0 and 1 * 1 = 1 are too few.
  const auto array = [](std::uint32_t count, std::size_t n) {
    return verdict(validate_recipe(
        recipe_of({FP::Array{{FeatureArrayPattern::Linear{{2.0, 0.0, 0.0}}}, count, 0.001}}, n)));
  };
  EXPECT_EQ(array(8, 4), "ok");
  EXPECT_EQ(array(9, 4), array_message);
  EXPECT_EQ(array(2, 0), array_message);
  EXPECT_EQ(array(1, 1), array_message);
}

// Each recipe here breaks at least one rule, and most break two, so the message tells which check
// ran first. The order is frames, then duplicate sources, then the kind's own rule.
TEST(RecipeChecks, CheckOrder) {
  // A prong head with a source reports its source rule even with values out of range.
  auto head = valid_head();
  head.stone_diameter_mm = 100.0;
  EXPECT_EQ(verdict(validate_recipe(recipe_of({FP::ProngHead{head}}, 1))),
            "花头由共享参数驱动，不接受外部源");
  // surface_loft and native_sweep check their values before their sources.
  EXPECT_EQ(
      verdict(validate_recipe(recipe_of({FP::SurfaceLoft{{{{0, false, false, false}}, 65}}}, 0))),
      "曲面放样需要 1..128 个有序输入、有效来源序号和 1..64 步数");
  EXPECT_EQ(verdict(validate_recipe(
                recipe_of({FP::NativeSweep{{NativeSweepParameters::Pipe{
                              {SweepSections::Circular{}}, 0.0, false, identity16f()}}}},
                          0))),
            "Pipe/Rail 模式、导轨数量、缩放或视图方向无效");
  // The same kind with valid values and no sources now reaches the source rule, which shows that
  // the message before it came from the values.
  EXPECT_EQ(verdict(validate_recipe(recipe_of(valid_kind(2).first, 0))),
            "扫掠须有 1..128 个来源，导轨数量不能越界");
  // Duplicates come before the kind rule, also where two sources are right.
  FeatureRecipe twice = recipe_of(valid_kind(7).first, 2);
  // The count of two is still right for this kind, so only the repeated source can be refused.
  twice.sources[1] = twice.sources[0];
  EXPECT_EQ(verdict(validate_recipe(twice)), "特征输入不能重复");
  // The frames come first of all.
  twice.coordinate_frame = Matrix16{};
  // The duplicate is still there, yet the all-zero frame is reported. It counts as invalid, not as
  // singular, because its last element is not 1.
  EXPECT_EQ(verdict(validate_recipe(twice)), "特征放置坐标系无效");
  // The transform's combined rule, then its operation.
  EXPECT_EQ(verdict(validate_recipe(recipe_of(
                {FP::Transform{{FeatureTransform::Translation{{nan, 0.0, 0.0}}}, 0.2}}, 1))),
            "关联变换需要一个输入和有效存储容差");
  // With the tolerance back in range, the nan offset, masked in the previous case, is what gets
  // refused.
  EXPECT_EQ(verdict(validate_recipe(recipe_of(
                {FP::Transform{{FeatureTransform::Translation{{nan, 0.0, 0.0}}}, 0.001}}, 1))),
            "关联变换参数无效：需要有限位置、有效轴及非奇异缩放");
}

TEST(RecipeChecks, LoftCoverageAndKindValueRules) {
  const char* coverage = "放样截面引用须覆盖全部来源，不能越界";
  // Each index names a source by position. With two sources, {0} leaves source 1 unused, {0, 1, 1}
  // passes because repeats are allowed, and {0, 2} points past the end.
  const auto loft = [](std::vector<std::uint32_t> indices, std::size_t n) {
    SurfaceLoftParameters p{{}, 4};
    for (const auto i : indices) p.sections.push_back({i, false, false, false});
    return verdict(validate_recipe(recipe_of({FP::SurfaceLoft{p}}, n)));
  };
  EXPECT_EQ(loft({0}, 2), coverage);
  EXPECT_EQ(loft({0, 1, 1}, 2), "ok");
  EXPECT_EQ(loft({0, 2}, 2), coverage);
  // The data must open with the eight bytes QBREP001: seven of them, or a final 2, are refused. An
  // error of exactly 0.1 passes, so the upper limit is inclusive.
  const auto brep = [](std::vector<std::uint8_t> data, double error) {
    return verdict(validate_recipe(recipe_of({FP::BRep{std::move(data), error}}, 0)));
  };
  EXPECT_EQ(brep({'Q', 'B', 'R', 'E', 'P', '0', '0', '1'}, 0.1), "ok");
  EXPECT_EQ(brep({'Q', 'B', 'R', 'E', 'P', '0', '0'}, 0.1), "B-rep 数据格式或容量无效");
  EXPECT_EQ(brep({'Q', 'B', 'R', 'E', 'P', '0', '0', '2'}, 0.1), "B-rep 数据格式或容量无效");
  EXPECT_EQ(brep({'Q', 'B', 'R', 'E', 'P', '0', '0', '1'}, nan),
            "B-rep 存储误差需要在 0.0001..0.1 mm");
  // The extrude distance may be negative, but axis 3 is refused; a revolve of 0.05 is too small an
  // angle.
  const auto profile = [](ProfileSpec op) {
    return verdict(validate_recipe(recipe_of({FP::Profile{std::move(op), 0.01}}, 1)));
  };
  EXPECT_EQ(profile({ProfileSpec::Revolve{2, {}, 0.05}}), "旋转特征参数无效");
  EXPECT_EQ(profile({ProfileSpec::Revolve{2, {}, nan}}), "旋转特征参数无效");
  EXPECT_EQ(profile({ProfileSpec::Extrude{2, -50.0}}), "ok");
  EXPECT_EQ(profile({ProfileSpec::Extrude{3, 50.0}}), "拉伸特征轴或距离无效");
  // Uses one source and a count of 2, so the total is valid and only the pattern is judged. A full
  // turn backwards, -360, is still accepted.
  const auto array = [](FeatureArrayPattern pattern) {
    return verdict(validate_recipe(recipe_of({FP::Array{std::move(pattern), 2, 0.001}}, 1)));
  };
  EXPECT_EQ(array({FeatureArrayPattern::Linear{{0.0, 0.00009, 0.0}}}),
            "阵列间距、轴、角度或轴心无效");
  EXPECT_EQ(array({FeatureArrayPattern::Radial{2, -360.0, {}}}), "ok");
  EXPECT_EQ(array({FeatureArrayPattern::Radial{2, nan, {}}}), "阵列间距、轴、角度或轴心无效");
  EXPECT_EQ(verdict(validate_recipe(recipe_of(
                {FP::Sweep{ProfilePlane::x_y, Vec3{nan, 0.0, 0.0}, 2, 1.0, 1.0, 0.0, 0.001}}, 2))),
            "扫掠特征输入或参数无效");
  EXPECT_EQ(verdict(validate_recipe(recipe_of({FP::Loft{2, 64, nan, 0.01}}, 2))),
            "放样特征需要 2..32 个输入、有效轴、8..1024 分段、±360° 起点方向和有效容差");
}

// Runs each matrix twice, alone and as a recipe's output_transform, and expects the same verdict
// from both.
TEST(PlacementFrame, ValuesAndInvertibility) {
  const char* invalid = "特征放置坐标系无效";
  const char* singular = "特征放置坐标系不可逆";
  // Elements 3 and 7 must equal 0 and 15 must equal 1; -0.0 passes because it compares equal to 0.
  // Numbers must stay finite as f32, and 3.4028235677973366e38 lies halfway between FLT_MAX and
  // 2^128, so it rounds to infinity. Singularity is not a plain limit on the determinant: a
  // uniform 1e-5 scale gives 1e-15 and passes, while two axes at 1e-7 give 1e-14 and fail. The
  // swap has determinant -1 and is accepted.
  const struct {
    std::function<void(Matrix16&)> change;
    const char* verdict;
  } cases[] = {
      {[](auto&) {}, "ok"},
      {[](auto& m) { m[15] = 2.0; }, invalid},
      {[](auto& m) { m[7] = -0.0; }, "ok"},
      {[](auto& m) { m[3] = 0.5; }, invalid},
      {[](auto& m) { m[12] = 1e39; }, invalid},                // finite as f64, infinite as f32
      {[](auto& m) { m[12] = 3.4028234663852886e38; }, "ok"},  // FLT_MAX itself
      {[](auto& m) { m[13] = nan; }, invalid},
      {[](auto& m) { m[0] = m[5] = m[10] = 0.0; }, singular},
      {[](auto& m) { m[0] = m[5] = m[10] = 1e-5; }, "ok"},
      {[](auto& m) { m[0] = m[5] = 1e-7; }, singular},
      {[](auto& m) { m[12] = 3.4028235677973366e38; }, invalid},  // rounds up to f32 infinity
      {[](auto& m) { m[4] = 1.0, m[5] = 0.0, m[1] = 1.0, m[0] = 0.0; }, "ok"},  // a swap
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Matrix16 m = identity16();
    cases[i].change(m);
    EXPECT_EQ(verdict(validate_placement_frame(m)), cases[i].verdict) << "case " << i;
    // The boolean with two sources is valid in itself, so the frame alone decides the verdict.
    FeatureRecipe r = recipe_of(valid_kind(25).first, 2);
    r.output_transform = m;
    EXPECT_EQ(verdict(validate_recipe(r)), cases[i].verdict) << "case " << i;
  }
}

TEST(IoTypes, KindsTakeTheirTypes) {
  constexpr std::uint32_t C = 2, S = 3, F = 4, B = 5, R = 99;
  // Position matters: kind 11 takes {F, S} but not {S, F}. Kind 20 gives back its input's type, so
  // C to C and F to F fit but C to F does not, and S is refused even when both sides agree. Kinds
  // 17 and 18 take no sources yet differ in result, R against F.
  const struct {
    std::size_t kind;
    std::uint32_t out;
    std::vector<std::uint32_t> in;
    bool fits;
  } cases[] = {
      {0, F, {}, true},       {0, S, {}, false},     {18, F, {}, true},      {1, S, {S}, true},
      {1, S, {C}, false},     {2, S, {C}, true},     {2, S, {S}, false},     {3, S, {}, true},
      {4, S, {C, S}, true},   {4, S, {C, F}, false}, {5, S, {C}, true},      {5, C, {C}, false},
      {6, C, {C}, true},      {7, C, {C, C}, true},  {7, C, {C, S}, false},  {8, C, {}, true},
      {9, F, {F}, true},      {12, F, {F}, true},    {14, F, {F}, true},     {15, F, {F}, true},
      {16, F, {F}, true},     {19, F, {F}, true},    {19, F, {S}, false},    {10, F, {F, F}, true},
      {10, F, {F, C}, false}, {11, F, {F, S}, true}, {11, F, {S, F}, false}, {13, F, {F, C}, true},
      {13, F, {F, S}, false}, {17, R, {}, true},     {17, F, {}, false},     {20, C, {C}, true},
      {20, F, {F}, true},     {20, F, {C}, false},   {20, S, {S}, false},    {21, F, {F}, true},
      {21, F, {B}, false},    {22, F, {C, C}, true}, {22, F, {C, S}, false}, {23, F, {C}, true},
      {24, F, {C, C}, true},  {25, F, {S, F}, true}, {25, F, {B, F}, true},  {25, F, {C, F}, false},
      {25, S, {S, F}, false},
  };
  for (const auto& c : cases) {
    // The source count follows the length of the type list, so neither the recipe check nor the
    // count comparison can refuse before the types are looked at.
    const FeatureRecipe r = recipe_of(valid_kind(c.kind).first, c.in.size());
    EXPECT_EQ(verdict(validate_io_types(r, c.out, c.in)),
              c.fits ? "ok" : "特征输入与结果类型不匹配")
        << k_feature_kind_names[c.kind] << " out " << c.out;
  }
  const FeatureRecipe two = recipe_of(valid_kind(25).first, 2);
  // The recipe has two sources and is valid, but one type is given, so the lengths disagree and
  // this is reported instead of a type mismatch.
  const std::vector<std::uint32_t> one = {F};
  EXPECT_EQ(verdict(validate_io_types(two, F, one)), "特征输入类型数量不匹配");
  // The recipe check's message wins.
  EXPECT_EQ(verdict(validate_io_types(recipe_of(valid_kind(25).first, 1), F, one)),
            "布尔特征需要 2..32 个输入");
}

}  // namespace
}  // namespace ov::doc::feature
