// JCD Type2 curves as exchange sources: the drawable points of a curve without subdivision, or
// the prepared uniform cubic curve as an exact NURBS curve with reference samples.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvacad-jcd/model.hpp"

namespace ov::production::exchange_source {

inline constexpr std::size_t kCurvePointLimit = 8192;
inline constexpr std::uint32_t kCurveSubdivisionLimit = 4096;

// The n + 4 uniform cubic knots of n controls: value k - 3 at position k (-3, -2, ..., n), so
// the domain is [0, n - 3].
std::vector<double> uniform_knots(std::size_t n);

// A curve's "kind" ("polyline" or "curve") and its record.
struct CurveSource {
  std::string_view kind;
  nlohmann::json record;
};

// The record of a Type2 curve, or the reason it cannot be one. Checks in this order:
//   "not a Type2 curve";
//   "Type2 endpoint/closure flag outside confirmed 0/1 variants" (start, end, closed above 1);
//   "Type2 subdivision outside 0..4096";
//   "Type2 controls invalid or above 8192 budget" (more than 8192 points or one not finite).
// Subdivision 0: the padded controls sampled at subdivision 0 (the sampler's text on error;
// "Type2 polyline has fewer than two drawable points"), kind "polyline" with "closed",
// "points", "source_flags" [start, end, closed] and "source_subdivision" 0.
// Subdivision 1..4096: "Type2 prepared cubic controls outside 4..8192 budget" unless the padded
// count n is 4..8192; kind "curve" with the degree-3 NURBS curve over uniform_knots(n), weights
// 1.0, its domain and nine samples at t = j·(t_max − t_min)·0.125 + t_min, j = 0..8.
std::expected<CurveSource, std::string> curve_source(const jcd::JcdObject& object);

}  // namespace ov::production::exchange_source
