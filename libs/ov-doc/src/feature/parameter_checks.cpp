// Value checks of the modelling kinds' records.
#include <cstdint>

#include "check_helpers.hpp"
#include "ov-doc/feature/parameters.hpp"
#include "ov-doc/feature/value_checks.hpp"

namespace ov::doc::feature {

using checks::each_finite_abs_le;
using checks::fail;
using checks::finite_abs_in;
using checks::finite_abs_le;
using checks::finite_in;
using checks::is_axis;

// A world frame has only its origin checked, while a view frame must also carry three usable axes.
CheckResult EditCoordinateFrame::validate() const {
  const auto origin_ok = [](const Vec3& o) { return each_finite_abs_le(o, 1000000.0); };
  if (const auto* world = std::get_if<World>(&value)) {
    if (!origin_ok(world->origin_mm)) return fail("变换原点须为有限毫米坐标");
  } else if (const auto* view = std::get_if<View>(&value)) {
    if (!origin_ok(view->origin_mm)) return fail("变换原点须为有限毫米坐标");
    const auto& a = view->axes;
    const auto dot = [](const Vec3& p, const Vec3& q) {
      return p[0] * q[0] + p[1] * q[1] + p[2] * q[2];
    };
    const bool unit = checks::is_unit(a[0], 0.00001) && checks::is_unit(a[1], 0.00001) &&
                      checks::is_unit(a[2], 0.00001);
    // Three pairwise dot products cover every pair of axes. Handedness is not tested, so a
    // mirrored set of axes passes too.
    const bool orthogonal = finite_abs_le(dot(a[0], a[1]), 0.00001) &&
                            finite_abs_le(dot(a[0], a[2]), 0.00001) &&
                            finite_abs_le(dot(a[1], a[2]), 0.00001);
    if (!(unit && orthogonal)) return fail("视图坐标轴须为正交单位向量");
  }
  return {};
}

// The frame is checked first and its message passed on; the storage error is judged last, by the
// shared helper.
CheckResult AffineEditParameters::validate() const {
  if (auto r = frame.validate(); !r) return r;
  // The limit is on the magnitude, so a factor of -2 is accepted while 0 is refused.
  for (const double s : scale)
    if (!finite_abs_in(s, 0.0001, 1000.0)) return fail("缩放绝对值须为 0.0001..1000，不能为零");
  if (!each_finite_abs_le(rotation_degrees, 3600.0)) return fail("旋转角度须在 ±3600 度内");
  if (!each_finite_abs_le(translation_mm, 1000000.0)) return fail("位移须在 ±1000000 mm 内");
  return check_storage_error(storage_error_mm);
}

CheckResult SurfaceOffsetParameters::validate() const {
  // Either sign is accepted, but the magnitude must reach 0.00001 mm, which rules out a zero
  // offset.
  if (!finite_abs_in(distance_mm, 0.00001, 10000.0))
    return fail("曲面偏移距离须为 0.00001..10000 mm");
  return {};
}

CheckResult CurveOffsetParameters::validate() const {
  if (!(finite_abs_in(distance_mm, 0.00001, 10000.0) && checks::is_unit(view_normal, 0.0001)))
    return fail("偏移距离须为 0.00001..10000 mm，视图法向须为单位向量");
  return {};
}

CheckResult SurfacePrimitiveParameters::validate() const {
  const bool ranges = finite_in(diameter_mm, 0.001, 100000.0) &&
                      finite_in(height_mm, 0.001, 100000.0) && is_valid_point_mm(center_mm) &&
                      is_axis(axis) && circumferential_sections >= 8 &&
                      circumferential_sections <= 128 && circumferential_sections % 4 == 0 &&
                      meridian_sections >= 4 && meridian_sections <= 128 &&
                      meridian_sections % 2 == 0 && steps >= 1 && steps <= 64;
  // Every factor is bounded above, so the sample count fits 64 bits.
  const std::uint64_t rows = kind == SurfacePrimitiveKind::sphere ? meridian_sections : 1;
  // The range test short-circuits the product. A sphere with 64 by 32 sections and 8 steps has 513
  // * 257 = 131841 samples and passes; 128 by 128 with 64 steps has over 67 million and fails.
  // Other kinds use one row and reach at most 8193 * 65 = 532545, so the limit matters only for
  // spheres.
  if (!ranges ||
      (std::uint64_t{circumferential_sections} * steps + 1) * (rows * steps + 1) > 1000000)
    return fail(
        "基本曲面参数无效：尺寸 0.001..100000 mm；圆周节数 8..128（4 的倍数），球面经线 "
        "4..128（偶数），步数 1..64，采样不超过 1000000 点");
  return {};
}

// A single section is enough, and repeated source indices are not refused. The index limit of 127
// matches a list of at most 128 inputs counted from zero.
CheckResult SurfaceLoftParameters::validate() const {
  bool ok = !sections.empty() && sections.size() <= 128 && steps >= 1 && steps <= 64;
  for (const auto& s : sections) ok = ok && s.source_index <= 127;
  if (!ok) return fail("曲面放样需要 1..128 个有序输入、有效来源序号和 1..64 步数");
  return {};
}

// The three alternatives share one message, except that a failing transform returns the more exact
// message of its affine parameters.
CheckResult CurveSurfaceParameters::validate() const {
  static constexpr std::string_view message =
      "曲面参数无效：多重变形需有效组合参数和 2..1024 节；延伸需非零间距和 2..1024 节；旋转需"
      "单位轴、2..1024 节及有效角度；步数为 1..64";
  const auto sections_ok = [](std::uint32_t s) { return s >= 2 && s <= 1024; };
  const auto steps_ok = [](std::uint32_t s) { return s >= 1 && s <= 64; };
  if (const auto* t = std::get_if<Transform>(&value)) {
    if (auto r = t->parameters.validate(); !r) return r;
    if (!sections_ok(t->sections)) return fail(message);
  } else if (const auto* e = std::get_if<Extend>(&value)) {
    // The squared length limit means an offset of at least 0.00001 mm, so the extension cannot
    // collapse onto its start.
    if (!(sections_ok(e->sections) && steps_ok(e->steps) && is_valid_point_mm(e->offset_mm) &&
          checks::squared_length(e->offset_mm) >= 0.0000000001))
      return fail(message);
  } else {
    const auto& v = std::get<Revolve>(value);
    // Without full_revolution, the sweep must stay short of a whole turn: at 10 degrees, 36
    // sections span 350 and pass, while 37 span 360 and fail. The full_revolution flag lifts only
    // this product test; the increment must still lie above 0 and at most 180.
    const bool ok = sections_ok(v.sections) && steps_ok(v.steps) && is_valid_point_mm(v.pivot_mm) &&
                    checks::is_unit(v.axis_direction, 0.0001) &&
                    std::isfinite(v.increment_degrees) && v.increment_degrees > 0.0 &&
                    v.increment_degrees <= 180.0 &&
                    (v.full_revolution || v.increment_degrees * (v.sections - 1.0) < 360.0);
    if (!ok) return fail(message);
  }
  return {};
}

// An alternative outside the four branches passes without checks, and PatternCurveParameters then
// counts it as one copy.
CheckResult CurvePattern::validate() const {
  static constexpr std::string_view message = "曲线联动参数无效";
  const auto count_ok = [](std::uint32_t c) { return c >= 2 && c <= 10000; };
  if (const auto* m = std::get_if<Mirror>(&value)) {
    // A mirror names two axes, which must differ.
    if (!(is_axis(m->axes[0]) && is_axis(m->axes[1]) && m->axes[0] != m->axes[1] &&
          is_valid_point_mm(m->pivot_mm)))
      return fail(message);
  } else if (const auto* l = std::get_if<Linear>(&value)) {
    if (!(count_ok(l->count) && is_valid_point_mm(l->offset_mm))) return fail(message);
  } else if (const auto* r = std::get_if<Radial>(&value)) {
    if (!(count_ok(r->count) && is_axis(r->axis) && is_valid_point_mm(r->pivot_mm) &&
          finite_abs_le(r->increment_degrees, 3600.0)))
      return fail(message);
  } else if (const auto* t = std::get_if<Transform>(&value)) {
    if (auto res = t->parameters.validate(); !res) return res;
    if (!count_ok(t->count)) return fail(message);
  }
  return {};
}

// The pattern is validated first, so each count read below is already at most 10000.
CheckResult PatternCurveParameters::validate() const {
  if (auto r = pattern.validate(); !r) return r;
  std::uint64_t copies = 1;
  // A mirror has no count field: a cycle yields 4 copies and other symmetries yield 2.
  if (const auto* m = std::get_if<CurvePattern::Mirror>(&pattern.value))
    copies = m->symmetry == MirrorSymmetry::cycle ? 4 : 2;
  else if (const auto* l = std::get_if<CurvePattern::Linear>(&pattern.value))
    copies = l->count;
  else if (const auto* r = std::get_if<CurvePattern::Radial>(&pattern.value))
    copies = r->count;
  else if (const auto* t = std::get_if<CurvePattern::Transform>(&pattern.value))
    copies = t->count;
  // Seed points beyond the limit fail before the product could overflow.
  const std::uint64_t seeds = seed_points.size();
  // The limit applies to seeds times copies: 100 seeds with 10000 copies just fit, and 101 do not.
  bool ok = seeds >= 1 && seeds <= 1000000 && seeds * copies >= 1 && seeds * copies <= 1000000;
  for (const auto& p : seed_points) ok = ok && is_valid_point_mm(p.position_mm);
  // Only this one entry of params is limited here.
  ok = ok && params[3] <= 4096;
  if (!ok) return fail("联动曲线控制点或采样参数无效");
  return {};
}

// Each branch sets ok and the shared message is given at the end. The last branch takes the value
// as a mirror, and std::get would throw for an alternative added without its own branch.
CheckResult FeatureTransform::validate() const {
  bool ok = true;
  if (const auto* t = std::get_if<Translation>(&value)) {
    ok = is_valid_point_mm(t->offset_mm);
  } else if (const auto* r = std::get_if<Rotation>(&value)) {
    ok = is_axis(r->axis) && finite_abs_le(r->angle_degrees, 3600.0) &&
         is_valid_point_mm(r->pivot_mm);
  } else if (const auto* s = std::get_if<Scale>(&value)) {
    ok = is_valid_point_mm(s->pivot_mm);
    // Negative factors pass, since the limit is on the magnitude. It is narrower than the
    // 0.0001..1000 of AffineEditParameters.
    for (const double f : s->factors) ok = ok && finite_abs_in(f, 0.001, 100.0);
  } else {
    const auto& m = std::get<Mirror>(value);
    ok = is_axis(m.axis) && is_valid_point_mm(m.pivot_mm);
  }
  if (!ok) return fail("关联变换参数无效：需要有限位置、有效轴及非奇异缩放");
  return {};
}

}  // namespace ov::doc::feature
