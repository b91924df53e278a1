// VidirUVO curves: uniform cubic B-splines over their points, padded at the ends and sampled
// into single-precision polylines within fixed limits.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ov-geometry/curve_sampling.hpp"
#include "ov-geometry/geometry_error.hpp"
#include "ov-geometry/point.hpp"

namespace ov::geometry::curve {

// The padded control list of a curve over points p0..p(n-1); flags count when non-zero.
// - n of 0 or 1: empty.
// - closed: p(n-1), p0, ..., p(n-1), p0, p1 (n + 3 points); the end flags are ignored.
// - open: a phantom 2·p0 - p1 first unless start_flag, a phantom 2·p(n-1) - p(n-2) last unless
//   end_flag; each phantom coordinate is (a + a) - b in f32 (it may overflow to infinity).
//   A phantom makes the spline start (end) exactly at the end point.
std::vector<Point3f> pad_controls(std::span<const Point3f> points, std::uint32_t start_flag,
                                  std::uint32_t end_flag, std::uint32_t closed);

// The sampled curve for padded controls P0..P(n-1) and a table of subdivision s. Checks, in
// this order, each with its own message:
//   s > 4096                                  "curve subdivision must be in 0..=4096"
//   n > 16,000,003                            "curve controls exceed the sampling budget"
//   D > 16,000,000 drawable points            "curve exceeds 16,000,000 drawable points"
//       (D = s·(n-3)+1 for s >= 1 and n >= 4; 0 for s >= 1 and n < 4; n - 2 (0 below 2) for s = 0)
//   a NaN or infinite control coordinate      "curve controls must be finite"
// D = 0 gives an empty list. With matrices the result is knot_points(refine_controls(...)),
// D points; without (s = 0) it is P1..P(n-2). A non-finite sampled coordinate (f32 overflow)
// gives "curve sampling overflow" and nothing else. A table whose matrix count differs from
// its subdivision is a broken precondition.
std::expected<std::vector<Point3f>, GeometryError> sample_with_table(
    const BasisTable& table, std::span<const Point3f> controls);

// One curve: the subdivision and budget checks of sample_with_table first (refusing before a
// table is built: s·(n-3) > 15,999,999, or s = 0 with n = 16,000,003, gives the drawable-points
// message), then a table for s is built, used and dropped.
std::expected<std::vector<Point3f>, GeometryError> sample_curve(std::span<const Point3f> controls,
                                                                std::uint32_t s);

}  // namespace ov::geometry::curve
