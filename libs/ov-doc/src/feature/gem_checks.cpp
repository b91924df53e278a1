// Value checks of the gem setting records and the fit of a round stone seat in its prong head.
#include <cmath>

#include "check_helpers.hpp"
#include "ov-doc/feature/parameters.hpp"
#include "ov-doc/feature/recipe_checks.hpp"
#include "ov-doc/uv_range.hpp"

namespace ov::doc::feature {

using checks::each_finite_abs_le;
using checks::fail;
using checks::finite_abs_le;
using checks::finite_in;

namespace {
// Tilt angles are stored in degrees, while the std trigonometric calls below take radians.
constexpr double k_degrees_to_radians = 0.017453292519943295;
constexpr double k_pi = 3.141592653589793;
// Gem parts are placed a little inside the document's coordinate limit.
constexpr double k_gem_coordinate_limit = 99900.0;
}  // namespace

// Runs in three stages: plain ranges, then proportions between parts, then the spacing of the
// leaning prong tips. Each later stage relies on the earlier one having passed.
CheckResult ProngHeadParameters::validate() const {
  const bool ranges =
      finite_in(stone_diameter_mm, 1.0, 30.0) && finite_in(clearance_mm, 0.0, 1.0) &&
      prong_count >= 3 && prong_count <= 12 && finite_in(prong_diameter_mm, 0.2, 3.0) &&
      finite_in(prong_height_mm, 0.5, 20.0) && finite_in(tilt_degrees, 0.0, 25.0) &&
      finite_in(base_wall_mm, 0.2, 5.0) && finite_in(base_height_mm, 0.3, 5.0) &&
      finite_in(tolerance_mm, 0.0001, 0.1) && each_finite_abs_le(center_mm, k_gem_coordinate_limit);
  // Returning here keeps the later arithmetic well defined: prong_count is at least 3 before it
  // divides, and a tilt of at most 25 degrees keeps the cosine well above zero.
  if (!ranges)
    return fail(
        "花头参数超出范围：石径 1..30、单边孔间隙 0..1、3..12 爪、爪径 0.2..3、爪长 0.5..20、内倾 "
        "0..25°、底托壁宽 0.2..5、厚度 0.3..5 mm");
  // The tolerance may be at most an eighth of the thinnest feature, so a 0.2 mm base wall allows
  // no more than 0.025 mm.
  const double smallest = std::fmin(prong_diameter_mm, std::fmin(base_wall_mm, base_height_mm));
  if (!(base_wall_mm >= 0.25 * prong_diameter_mm && prong_height_mm > 0.5 * base_height_mm &&
        tolerance_mm <= 0.125 * smallest))
    return fail("花头底托连接、爪长或尺寸容差不足；请加宽底托、加长爪或减小容差");
  const double theta = tilt_degrees * k_degrees_to_radians;
  const double rp = prong_diameter_mm / 2.0;
  // Distance of a prong's axis from the head's centre at the tip, after the inward lean. With a 6
  // mm stone, 0.1 clearance, 1 mm prongs 5 mm long, base height 1 and tilt 10 degrees, it is 3.6 -
  // 0.174 * 4.75, about 2.78 mm.
  const double c = stone_diameter_mm / 2.0 + clearance_mm + rp -
                   std::sin(theta) * (prong_height_mm - base_height_mm / 4.0);
  // The tip must not reach the centre, and the chord between neighbouring axes must exceed the
  // tilted prong's horizontal width plus two tolerances. Continuing the example with 4 prongs and
  // tolerance 0.01, the chord is about 3.92 against 1.04.
  if (!(c > rp && 2.0 * c * std::sin(k_pi / prong_count) >
                      2.0 * tolerance_mm + prong_diameter_mm / std::cos(theta)))
    return fail("内倾后的爪尖会互相重叠或跨过中心；请减小倾角/爪径/爪数或增大石径");
  return {};
}

CheckResult RoundStoneSeatParameters::validate() const {
  if (!(finite_in(girdle_height_ratio, 0.2, 2.0) && finite_in(pavilion_depth_ratio, 0.1, 0.9) &&
        finite_in(crown_height_ratio, 0.03, 0.5) && finite_in(table_diameter_ratio, 0.1, 0.9) &&
        finite_in(girdle_thickness_mm, 0.03, 1.0) && finite_in(radial_clearance_mm, 0.0, 0.5) &&
        finite_in(tolerance_mm, 0.0001, 0.1) && tolerance_mm <= 0.125 * girdle_thickness_mm))
    return fail("圆石截面比例、腰围厚度、切削间隙或容差无效；容差须足以分辨腰围");
  return {};
}

// Checks the fit in height first and then radially, in the head's own coordinates. The crown and
// table ratios take no part in the fit; only their ranges are checked, by the seat's own validate.
CheckResult validate_seat_in_prong_head(const RoundStoneSeatParameters& seat,
                                        const ProngHeadParameters& head) {
  // Both records must pass alone first, since the tangent and cosine below count on the bounded
  // tilt. Their own messages are returned unchanged.
  if (auto r = seat.validate(); !r) return r;
  if (auto r = head.validate(); !r) return r;
  const double d = head.stone_diameter_mm;
  const double radius = d / 2.0;
  const double hg = seat.girdle_height_ratio * d;
  const double t = seat.girdle_thickness_mm;
  const double tol = seat.tolerance_mm;
  const double bh = head.base_height_mm;
  const double ph = head.prong_height_mm;
  const double rp = head.prong_diameter_mm / 2.0;
  const double theta = head.tilt_degrees * k_degrees_to_radians;
  const double lowest = hg - t / 2.0 - seat.pavilion_depth_ratio * d;
  const double top = hg + t / 2.0;
  // The pavilion tip must clear the base's upper face at bh / 2, and the girdle's upper edge must
  // stay below the lowest point of the tilted prong end, each by one tolerance.
  if (!(lowest > bh / 2.0 + tol &&
        top < (ph - bh / 4.0) * std::cos(theta) - rp * std::sin(theta) - tol))
    return fail("石位须在底托上方且低于爪顶；请调整腰围高度、亭深或花头爪长");
  const double p = head.clearance_mm + radius + rp;
  // Prongs lean inwards, so the inner face is tested at the girdle's lower edge and the outer face
  // at its upper edge, where each limit is tightest. For the head above with girdle height 3.6 and
  // thickness 0.2, the window is about 2.50 to 3.44 mm, and a cut radius of 3.05 fits.
  const double x1 = p - (hg - t / 2.0) * std::tan(theta) - rp / std::cos(theta) + 2.0 * tol;
  const double x2 = p - (hg + t / 2.0) * std::tan(theta) + rp / std::cos(theta) - 2.0 * tol;
  const double cut = radius + seat.radial_clearance_mm;
  if (!(x1 < cut && cut < x2))
    return fail("石位未进入爪或会切穿爪；请调整腰围高度、切削间隙或花头爪径/内倾");
  return {};
}

CheckResult StoneSeatCutParameters::validate() const {
  if (!(finite_in(additional_radial_clearance_mm, 0.0, 0.5) &&
        finite_in(axial_clearance_mm, 0.001, 0.5)))
    return fail("基体切石位需要 0..0.5 mm 附加径向间隙及 0.001..0.5 mm 轴向间隙");
  return {};
}

CheckResult SurfaceStoneLayoutParameters::validate() const {
  // The product is widened to 64 bits before multiplying. A count of 0 is accepted in either
  // direction; 8 by 4 passes and 6 by 6 is refused.
  const bool ok = counts[0] <= 32 && counts[1] <= 32 &&
                  std::uint64_t{counts[0]} * counts[1] <= 32 && finite_in(gap_mm, 0.0001, 10.0) &&
                  finite_abs_le(normal_offset_mm, 1000.0) && finite_abs_le(roll_degrees, 360.0) &&
                  !ov::doc::uv_range_invalid(uv_min, uv_max);
  if (!ok)
    return fail(
        "曲面排石需要有效的 0..1 UV 区域、0..32 方向数量（总数最多32）、0.0001..10 mm "
        "间隙及有限偏移/朝向");
  return {};
}

CheckResult CurveStoneLayoutParameters::validate() const {
  // The normal need not be of unit length, but its length must be at least 1e-8 so that it still
  // gives a direction. Other orientations have nothing checked here.
  if (const auto* pt = std::get_if<CurveStoneOrientation::ParallelTransport>(&orientation.value)) {
    if (!(each_finite_abs_le(pt->initial_normal, 1.0) &&
          checks::squared_length(pt->initial_normal) >= 0.0000000000000001))
      return fail("初始法向需要非零有限方向，各分量在 ±1 内");
  }
  // Zero asks for an automatic count, so a count of 1 is the gap in the accepted values.
  if (!((count == 0 || (count >= 2 && count <= 32)) && finite_in(gap_mm, 0.0001, 10.0) &&
        finite_in(end_margin_mm, 0.0, 10000.0) && checks::is_axis(up_axis) &&
        finite_abs_le(roll_degrees, 360.0)))
    return fail("曲线排石需要自动数量或 2..32 颗、0.0001..10 mm 间隙、有效留边/法向/朝向");
  return {};
}

CheckResult StoneHeadPlacementParameters::validate() const {
  if (!(each_finite_abs_le(offset_mm, k_gem_coordinate_limit) &&
        each_finite_abs_le(rotation_degrees, 3600.0)))
    return fail("组件位置须为有限毫米坐标，朝向须为 ±3600° 内的有限角度");
  return {};
}

CheckResult LibraryStoneParameters::validate() const {
  bool ok = library_index >= 0 && finite_in(diameter_mm, 0.1, 100.0) &&
            each_finite_abs_le(center_mm, k_gem_coordinate_limit);
  // The explicit dimensions are optional; when present, each obeys the same limits as the
  // diameter, which is checked either way.
  if (dimensions_mm)
    for (const double v : *dimensions_mm) ok = ok && finite_in(v, 0.1, 100.0);
  if (!ok) return fail("宝石放置需要非负库索引、0.1..100 mm 直径和有限毫米中心");
  return {};
}

}  // namespace ov::doc::feature

namespace ov::doc {

// Returns true for a bad range, the reverse of the validate methods. Each direction must span at
// least 0.000001, so reversed or empty ranges are refused, and that order also makes one outer
// bound per end enough.
bool uv_range_invalid(const std::array<double, 2>& lo, const std::array<double, 2>& hi) {
  for (std::size_t i = 0; i < 2; ++i) {
    if (!(std::isfinite(lo[i]) && std::isfinite(hi[i]) && lo[i] >= 0.0 && hi[i] <= 1.0 &&
          hi[i] - lo[i] >= 0.000001))
      return true;
  }
  return false;
}

}  // namespace ov::doc
