/*
 * Turns one curve object into a kind string and a JSON geometry record. The flags, the subdivision
 * and the points are checked first, then the controls are padded as the flags ask. The subdivision
 * picks the form: 0 gives a polyline of drawable points, any other value a uniform cubic with
 * knots, unit weights and reference samples. Errors come back as plain text, and no state is kept
 * between calls.
 */
#include "ov-production/exchange_source/curve_source.hpp"

#include <algorithm>
#include <cmath>

#include "ov-production/exchange_source/json_text.hpp"
#include "ov-geometry/curve.hpp"
#include "ov-geometry/nurbs.hpp"
#include "ov-geometry/point_conversion.hpp"

namespace ov::production::exchange_source {
namespace {

constexpr std::size_t kCubicControlMin = 4;
constexpr std::size_t kCubicControlMax = 8192;

bool finite(const jcd::JcdPoint& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

nlohmann::json numbers(const std::vector<double>& values) {
  nlohmann::json out = nlohmann::json::array();
  for (const double v : values) out.push_back(number(v));
  return out;
}

}  // namespace

// A cubic with n controls needs n + 4 knots. Starting at -3 puts knot 3, where the curve begins,
// at 0 and knot n, where it ends, at n - 3: for n = 5 the knots run from -3 to 5 and the curve
// covers 0 to 2.
std::vector<double> uniform_knots(std::size_t n) {
  std::vector<double> knots(n + 4);
  for (std::size_t k = 0; k < knots.size(); ++k) knots[k] = static_cast<double>(k) - 3.0;
  return knots;
}

std::expected<CurveSource, std::string> curve_source(const jcd::JcdObject& object) {
  const auto* curve = std::get_if<jcd::Curve>(&object.kind);
  if (curve == nullptr) return std::unexpected("not a Type2 curve");
  if (curve->start_flag > 1 || curve->end_flag > 1 || curve->closed > 1)
    return std::unexpected("Type2 endpoint/closure flag outside confirmed 0/1 variants");
  if (curve->subdivision > kCurveSubdivisionLimit)
    return std::unexpected("Type2 subdivision outside 0..4096");
  // The size is tested before the scan and the copy, so the padding and the sampling get only
  // finite points in a bounded number.
  if (curve->points.size() > kCurvePointLimit ||
      !std::all_of(curve->points.begin(), curve->points.end(), finite))
    return std::unexpected("Type2 controls invalid or above 8192 budget");

  std::vector<geometry::Point3f> points;
  points.reserve(curve->points.size());
  for (const auto& p : curve->points) points.push_back({p.x, p.y, p.z});
  const std::vector<geometry::Point3f> padded =
      geometry::curve::pad_controls(points, curve->start_flag, curve->end_flag, curve->closed);
  const nlohmann::json flags = {curve->start_flag, curve->end_flag, curve->closed};
  const bool closed = curve->closed != 0;

  if (curve->subdivision == 0) {
    auto drawable = geometry::curve::sample_curve(padded, 0);
    if (!drawable) return std::unexpected(std::move(drawable.error().message));
    // A single point cannot form a segment, so it is refused and not written as an empty line.
    if (drawable->size() < 2)
      return std::unexpected("Type2 polyline has fewer than two drawable points");
    nlohmann::json out_points = nlohmann::json::array();
    for (const auto& p : *drawable)
      out_points.push_back(
          point_json(static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z)));
    return CurveSource{"polyline",
                       {{"closed", closed},
                        {"points", std::move(out_points)},
                        {"source_flags", flags},
                        {"source_subdivision", 0u}}};
  }

  const std::size_t n = padded.size();
  // This limit applies to the padded count, not to the stored count checked above. Four controls
  // are the least that give a cubic one span.
  if (n < kCubicControlMin || n > kCubicControlMax)
    return std::unexpected("Type2 prepared cubic controls outside 4..8192 budget");
  geometry::NurbsCurve nurbs;
  nurbs.degree = 3;
  nurbs.knots = uniform_knots(n);
  nurbs.weights.assign(n, 1.0);
  nurbs.controls = geometry::points_to_f64(padded);
  const auto domain = nurbs.domain();
  if (!domain) return std::unexpected(domain.error().message);

  nlohmann::json samples = nlohmann::json::array();
  const double span = domain->end - domain->start;
  // Nine samples at eighths of the domain, both ends included: on a domain of 0 to 2, j = 3 gives
  // 0.75. A reader of the record can evaluate its own curve at these parameters and compare.
  for (int j = 0; j <= 8; ++j) {
    const double t = static_cast<double>(j) * span * 0.125 + domain->start;
    const auto point = nurbs.evaluate(t);
    if (!point) return std::unexpected(point.error().message);
    samples.push_back(
        {{"parameter", number(t)}, {"point", point_json(point->x, point->y, point->z)}});
  }
  nlohmann::json controls = nlohmann::json::array();
  for (const auto& c : nurbs.controls) controls.push_back(point_json(c.x, c.y, c.z));
  return CurveSource{
      "curve",
      {{"closed", closed},
       {"control", std::move(controls)},
       {"degree", 3u},
       {"domain", nlohmann::json::array({number(domain->start), number(domain->end)})},
       {"knots", numbers(nurbs.knots)},
       {"order", 4u},
       {"reference_samples", std::move(samples)},
       {"representation",
        "prepared uniform cubic source; native f32 samples may round differently"},
       {"source_flags", flags},
       {"source_subdivision", curve->subdivision},
       {"weights", numbers(nurbs.weights)}}};
}

}  // namespace ov::production::exchange_source
