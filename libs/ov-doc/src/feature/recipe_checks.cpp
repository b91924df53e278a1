/*
 * Decides whether a feature recipe is well formed and whether its input and output types suit its
 * kind. validate_io_types runs validate_recipe first, which checks the two optional frames,
 * rejects repeated sources and hands the parameters and source count to kind_rules; types_fit then
 * looks at the type codes. Both kind_rules and types_fit visit the same parameter variant, so the
 * counts are settled before the types are compared. The first failed check ends the run and its
 * message becomes the result. No state is kept between calls.
 */
#include "ov-doc/feature/recipe_checks.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "check_helpers.hpp"
#include "ov-doc/feature/native_sweep.hpp"
#include "ov-doc/feature/value_checks.hpp"

namespace ov::doc::feature {

using checks::fail;
using checks::finite_abs_in;
using checks::finite_abs_le;
using checks::finite_in;
using checks::is_axis;

namespace {

using FP = FeatureParameters;

// The smallest f64 magnitude that rounds to infinity in single precision (FLT_MAX plus half an
// ulp); testing against it avoids converting an out-of-range double.
constexpr double k_f32_overflow = 0x1.ffffffp+127;

// Turns a condition into a result. Some callers fold value ranges into the same condition, and one
// message then covers both the count and the values.
CheckResult source_count(bool holds, std::string_view message) {
  if (!holds) return fail(message);
  return {};
}

CheckResult brep_values(const FP::BRep& b) {
  static constexpr std::string_view magic = "QBREP001";
  // The size test must stay in front: this form of std::equal takes no end for b.data and reads
  // eight bytes from it, so a 7-byte buffer has to fail before the comparison starts. Exactly 8
  // and exactly 1048576 bytes pass.
  const bool data_ok =
      b.data.size() >= 8 && b.data.size() <= 1048576 &&
      std::equal(magic.begin(), magic.end(), b.data.begin(),
                 [](char m, std::uint8_t d) { return static_cast<std::uint8_t>(m) == d; });
  if (!data_ok) return fail("B-rep 数据格式或容量无效");
  if (!finite_in(b.storage_error_mm, 0.0001, 0.1))
    return fail("B-rep 存储误差需要在 0.0001..0.1 mm");
  return {};
}

// Every source index named by a section, and every source, is used exactly: the set of indices
// equals {0..n-1}.
CheckResult loft_coverage(const SurfaceLoftParameters& p, std::size_t n) {
  std::set<std::uint32_t> used;
  for (const auto& s : p.sections) used.insert(s.source_index);
  // Sections may share a source, since the set folds repeats. With n = 3, sections naming 0, 2, 2
  // fail because two are distinct, and 0, 1, 3 fail because the largest is not 2. The n > 0 test
  // keeps rbegin off an empty set and n - 1 from wrapping.
  if (used.size() != n || (n > 0 && *used.rbegin() != n - 1))
    return fail("放样截面引用须覆盖全部来源，不能越界");
  return {};
}

CheckResult array_values(const FP::Array& a, std::size_t n) {
  // The cap is on sources times count: 4 sources with count 8 give 32 and pass, with count 9 they
  // give 36 and fail. The product is taken in 64 bits.
  if (!(n >= 1 && a.count >= 2 && a.count <= 32 && n * std::uint64_t{a.count} <= 32 &&
        finite_in(a.storage_error_mm, 0.0001, 0.1)))
    return fail("关联实体阵列需要 2..32 个总实例和有效存储容差");
  bool ok = true;
  if (const auto* r = std::get_if<FeatureArrayPattern::Radial>(&a.pattern.value)) {
    ok = is_axis(r->axis) && is_valid_point_mm(r->pivot_mm) &&
         finite_abs_in(r->increment_degrees, 0.0001, 360.0);
  } else {
    // A pattern that is not Radial is taken to be Linear. std::get would throw for a third
    // alternative, so adding one needs its own branch above.
    const auto& l = std::get<FeatureArrayPattern::Linear>(a.pattern.value);
    // One component must reach 0.0001 mm by itself; the length is not measured. An offset of
    // 0.00009 on all three axes is about 0.000156 long and still fails.
    ok = is_valid_point_mm(l.offset_mm) &&
         (std::fabs(l.offset_mm[0]) >= 0.0001 || std::fabs(l.offset_mm[1]) >= 0.0001 ||
          std::fabs(l.offset_mm[2]) >= 0.0001);
  }
  if (!ok) return fail("阵列间距、轴、角度或轴心无效");
  return {};
}

CheckResult profile_values(const FP::Profile& p, std::size_t n) {
  // Count and tolerance are settled before the operation is opened, so a bad tolerance is reported
  // ahead of a bad axis or angle.
  if (!(n >= 1 && n <= 32 && finite_in(p.chord_error_mm, 0.0001, 0.1)))
    return fail("轮廓特征需要 1..32 个输入和有效容差");
  if (const auto* r = std::get_if<ProfileSpec::Revolve>(&p.operation.value)) {
    if (!(is_axis(r->axis) && is_valid_point_mm(r->pivot_mm) &&
          finite_in(r->angle_degrees, 0.1, 360.0)))
      return fail("旋转特征参数无效");
  } else {
    const auto& e = std::get<ProfileSpec::Extrude>(p.operation.value);
    if (!(is_axis(e.axis) && finite_abs_in(e.distance_mm, 0.0001, 100000.0)))
      return fail("拉伸特征轴或距离无效");
  }
  return {};
}

// The source rule and value checks of the kind, in the kind's order.
CheckResult kind_rules(const FP& parameters, std::size_t n) {
  // The lambda is instantiated once per alternative and if constexpr keeps the matching branch, so
  // k's own members can be named directly. The order of checks within a branch decides which
  // message a recipe with several faults gets.
  return std::visit(
      [n](const auto& k) -> CheckResult {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, FP::BRep>) {
          if (auto r = source_count(n == 0, "平面实体不接受外部来源"); !r) return r;
          return brep_values(k);
        } else if constexpr (std::is_same_v<K, FP::SurfaceOffset>) {
          if (auto r = source_count(n == 1, "曲面偏移需要一个曲面来源"); !r) return r;
          return k.parameters.validate();
        } else if constexpr (std::is_same_v<K, FP::NativeSweep>) {
          // The parameters are validated before guide_count is read from them. For Pipe, which has
          // no guide_count, get_if yields null and 1 is passed instead.
          if (auto r = k.parameters.validate(); !r) return r;
          const auto* rail = std::get_if<NativeSweepParameters::Rail>(&k.parameters.value);
          return native_sweep::validate_sources(k.parameters, n, rail ? rail->guide_count : 1);
        } else if constexpr (std::is_same_v<K, FP::SurfacePrimitive>) {
          if (auto r = source_count(n == 0, "基本曲面不接受外部来源"); !r) return r;
          return k.parameters.validate();
        } else if constexpr (std::is_same_v<K, FP::SurfaceLoft>) {
          if (auto r = k.parameters.validate(); !r) return r;
          // Also keeps n = 0 away from loft_coverage, which would accept an empty section list
          // with no sources.
          if (auto r = source_count(n >= 1 && n <= 128, "放样需要 1..128 个不同来源"); !r) return r;
          return loft_coverage(k.parameters, n);
        } else if constexpr (std::is_same_v<K, FP::CurveSurface>) {
          if (auto r = source_count(n == 1, "曲面生成需要一个曲线来源"); !r) return r;
          return k.parameters.validate();
        } else if constexpr (std::is_same_v<K, FP::CurveOffset>) {
          if (auto r = source_count(n == 1, "曲线偏移需要一个曲线来源"); !r) return r;
          return k.parameters.validate();
        } else if constexpr (std::is_same_v<K, FP::CurveBetween>) {
          return source_count(n == 2, "中间线需要两个曲线来源");
        } else if constexpr (std::is_same_v<K, FP::PatternCurve>) {
          if (auto r = source_count(n == 0, "联动曲线由基础控制点驱动"); !r) return r;
          return k.parameters.validate();
        } else if constexpr (std::is_same_v<K, FP::StoneHeadFusion>) {
          return source_count(n == 1, "关联花头融合需要一个切削基体来源");
        } else if constexpr (std::is_same_v<K, FP::StoneSeatCut>) {
          if (auto r = source_count(n == 2, "基体切石位需要一个基体与一个组件权威"); !r) return r;
          return k.parameters.validate();
        } else if constexpr (std::is_same_v<K, FP::SurfaceStoneLayout>) {
          if (auto r = source_count(n == 2, "曲面排石需要一个关联石位与一个曲面"); !r) return r;
          return k.parameters.validate();
        } else if constexpr (std::is_same_v<K, FP::SurfaceRoundStones>) {
          return source_count(n == 1, "曲面宝石需要一个共享排布源");
        } else if constexpr (std::is_same_v<K, FP::CurveStoneLayout>) {
          if (auto r = source_count(n == 2, "曲线排石需要源石位和曲线"); !r) return r;
          return k.parameters.validate();
        } else if constexpr (std::is_same_v<K, FP::CurveRoundStones>) {
          return source_count(n == 1, "排石宝石需要共享排布源");
        } else if constexpr (std::is_same_v<K, FP::StoneHeadPlacement>) {
          if (auto r = source_count(n == 1, "组件需要一个关联圆石石位"); !r) return r;
          return k.parameters.validate();
        } else if constexpr (std::is_same_v<K, FP::PlacedRoundStone>) {
          return source_count(n == 1, "宝石需要一个花头组件位置源");
        } else if constexpr (std::is_same_v<K, FP::PlacedLibraryStone>) {
          if (auto r = source_count(n == 0, "库宝石由自身参数驱动，不接受外部源"); !r) return r;
          return k.parameters.validate();
        } else if constexpr (std::is_same_v<K, FP::ProngHead>) {
          if (auto r = source_count(n == 0, "花头由共享参数驱动，不接受外部源"); !r) return r;
          return k.parameters.validate();
        } else if constexpr (std::is_same_v<K, FP::RoundStoneSeat>) {
          if (auto r = source_count(n == 1, "圆石切石位需要一个关联花头输入"); !r) return r;
          return k.parameters.validate();
        } else if constexpr (std::is_same_v<K, FP::Transform>) {
          if (auto r = source_count(n == 1 && finite_in(k.storage_error_mm, 0.0001, 0.1),
                                    "关联变换需要一个输入和有效存储容差");
              !r)
            return r;
          return k.operation.validate();
        } else if constexpr (std::is_same_v<K, FP::Array>) {
          return array_values(k, n);
        } else if constexpr (std::is_same_v<K, FP::Loft>) {
          return source_count(n >= 2 && n <= 32 && is_axis(k.axis) && k.samples_per_section >= 8 &&
                                  k.samples_per_section <= 1024 &&
                                  finite_abs_le(k.seam_angle_degrees, 360.0) &&
                                  finite_in(k.tolerance_mm, 0.0001, 0.1),
                              "放样特征需要 2..32 个输入、有效轴、8..1024 分段、±360° "
                              "起点方向和有效容差");
        } else if constexpr (std::is_same_v<K, FP::Profile>) {
          return profile_values(k, n);
        } else if constexpr (std::is_same_v<K, FP::Sweep>) {
          // An absent profile origin passes, and testing for it first keeps an empty optional from
          // being dereferenced. The lower bound of 0.001 on both scales rules out zero and
          // negative scaling.
          return source_count(
              n >= 2 && n <= 33 &&
                  (!k.profile_origin_mm || is_valid_point_mm(*k.profile_origin_mm)) &&
                  is_axis(k.up_axis) && finite_in(k.start_scale, 0.001, 100.0) &&
                  finite_in(k.end_scale, 0.001, 100.0) && finite_abs_le(k.twist_degrees, 3600.0) &&
                  finite_in(k.storage_error_mm, 0.0001, 0.1),
              "扫掠特征输入或参数无效");
        } else {
          // A kind added to the variant without a branch of its own stops the build here instead
          // of inheriting the Boolean rule.
          static_assert(std::is_same_v<K, FP::Boolean>);
          return source_count(n >= 2 && n <= 32, "布尔特征需要 2..32 个输入");
        }
      },
      parameters.value);
}

// True for an empty list as well, so this sets no minimum; the number of inputs is left to
// kind_rules.
bool all_of_types(std::span<const std::uint32_t> types,
                  std::initializer_list<std::uint32_t> allowed) {
  return std::all_of(types.begin(), types.end(), [&](std::uint32_t t) {
    return std::find(allowed.begin(), allowed.end(), t) != allowed.end();
  });
}

// The four-iterator std::equal also compares lengths, and position matters: surface then facet
// does not match {facet, surface}.
bool exactly(std::span<const std::uint32_t> types, std::initializer_list<std::uint32_t> expected) {
  return std::equal(types.begin(), types.end(), expected.begin(), expected.end());
}

// Whether the output type and the input types fit the kind.
bool types_fit(const FP& parameters, std::uint32_t out, std::span<const std::uint32_t> in) {
  constexpr std::uint32_t curve = k_type_curve, surface = k_type_surface, facet = k_type_facet,
                          block = k_type_block, ref = k_type_ref;
  // The last branch takes whatever is left under Boolean's rule, so a new kind has to be placed
  // before it. For Transform, the size test protects in[0], and the output must repeat the input's
  // type: curve in and facet out is refused.
  return std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, FP::BRep> || std::is_same_v<K, FP::ProngHead>)
          return out == facet && in.empty();
        else if constexpr (std::is_same_v<K, FP::SurfaceOffset>)
          return out == surface && exactly(in, {surface});
        else if constexpr (std::is_same_v<K, FP::NativeSweep>)
          return out == surface && all_of_types(in, {curve});
        else if constexpr (std::is_same_v<K, FP::SurfacePrimitive>)
          return out == surface && in.empty();
        else if constexpr (std::is_same_v<K, FP::SurfaceLoft>)
          return out == surface && all_of_types(in, {curve, surface});
        else if constexpr (std::is_same_v<K, FP::CurveSurface>)
          return out == surface && exactly(in, {curve});
        else if constexpr (std::is_same_v<K, FP::CurveOffset>)
          return out == curve && exactly(in, {curve});
        else if constexpr (std::is_same_v<K, FP::CurveBetween>)
          return out == curve && exactly(in, {curve, curve});
        else if constexpr (std::is_same_v<K, FP::PatternCurve>)
          return out == curve && in.empty();
        else if constexpr (std::is_same_v<K, FP::StoneHeadFusion> ||
                           std::is_same_v<K, FP::SurfaceRoundStones> ||
                           std::is_same_v<K, FP::CurveRoundStones> ||
                           std::is_same_v<K, FP::StoneHeadPlacement> ||
                           std::is_same_v<K, FP::PlacedRoundStone> ||
                           std::is_same_v<K, FP::RoundStoneSeat>)
          return out == facet && exactly(in, {facet});
        else if constexpr (std::is_same_v<K, FP::StoneSeatCut>)
          return out == facet && exactly(in, {facet, facet});
        else if constexpr (std::is_same_v<K, FP::SurfaceStoneLayout>)
          return out == facet && exactly(in, {facet, surface});
        else if constexpr (std::is_same_v<K, FP::CurveStoneLayout>)
          return out == facet && exactly(in, {facet, curve});
        else if constexpr (std::is_same_v<K, FP::PlacedLibraryStone>)
          return out == ref && in.empty();
        else if constexpr (std::is_same_v<K, FP::Transform>)
          return in.size() == 1 && (in[0] == curve || in[0] == facet) && out == in[0];
        else if constexpr (std::is_same_v<K, FP::Array>)
          return out == facet && all_of_types(in, {facet});
        else if constexpr (std::is_same_v<K, FP::Loft> || std::is_same_v<K, FP::Profile> ||
                           std::is_same_v<K, FP::Sweep>)
          return out == facet && all_of_types(in, {curve});
        else
          return out == facet && all_of_types(in, {surface, facet, block});
      },
      parameters.value);
}

}  // namespace

// Accepts an affine 4x4 frame. Entries 3, 7, 11 and 15 are fixed, and 12..14 hold the offset,
// which only has to be finite and within single-precision range.
CheckResult validate_placement_frame(const Matrix16& m) {
  for (const double v : m)
    if (!(std::isfinite(v) && std::fabs(v) < k_f32_overflow)) return fail("特征放置坐标系无效");
  // The comparison is exact, so 1e-16 in m[3] is refused. With these entries fixed, the 3x3
  // determinant below is enough to decide whether the whole matrix can be inverted.
  if (!(m[15] == 1.0 && m[3] == 0.0 && m[7] == 0.0 && m[11] == 0.0))
    return fail("特征放置坐标系无效");
  // Dividing by the largest magnitude takes uniform scale out of the determinant. A uniform scale
  // of 0.00001 has a raw determinant of 1e-15, under the 1e-12 limit, yet gives 1 once divided.
  double z = 0.0;
  for (const std::size_t i : {0u, 1u, 2u, 4u, 5u, 6u, 8u, 9u, 10u})
    z = std::fmax(z, std::fabs(m[i]));
  // An all-zero 3x3 part stops here, before e divides by z.
  if (!(z > 0.0)) return fail("特征放置坐标系不可逆");
  const auto e = [&](std::size_t i) { return m[i] / z; };
  const double det = e(0) * (e(5) * e(10) - e(6) * e(9)) - e(1) * (e(4) * e(10) - e(6) * e(8)) +
                     e(2) * (e(4) * e(9) - e(5) * e(8));
  // The magnitude is compared, so a mirrored frame with determinant -1 passes, while a diagonal of
  // 1, 1, 1e-13 is refused as too flat.
  if (!(std::isfinite(det) && std::fabs(det) >= 0.000000000001))
    return fail("特征放置坐标系不可逆");
  return {};
}

CheckResult validate_recipe(const FeatureRecipe& recipe) {
  if (recipe.coordinate_frame)
    if (auto r = validate_placement_frame(*recipe.coordinate_frame); !r) return r;
  if (recipe.output_transform)
    if (auto r = validate_placement_frame(*recipe.output_transform); !r) return r;
  // The set drops repeated identities: three entries with two distinct ids give 2 against 3 and
  // fail. An empty list passes here and is left to the kind's count rule.
  std::set<ov::core::identity::PersistentId> distinct(recipe.sources.begin(), recipe.sources.end());
  if (distinct.size() != recipe.sources.size()) return fail("特征输入不能重复");
  return kind_rules(recipe.parameters, recipe.sources.size());
}

CheckResult validate_io_types(const FeatureRecipe& recipe, std::uint32_t output_type,
                              std::span<const std::uint32_t> input_types) {
  if (auto r = validate_recipe(recipe); !r) return r;
  // types_fit sees input_types but not the sources, so the lengths must agree for the count rules
  // already checked to hold for the types too.
  if (input_types.size() != recipe.sources.size()) return fail("特征输入类型数量不匹配");
  if (!types_fit(recipe.parameters, output_type, input_types))
    return fail("特征输入与结果类型不匹配");
  return {};
}

}  // namespace ov::doc::feature
