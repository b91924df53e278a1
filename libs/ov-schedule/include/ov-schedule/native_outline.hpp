// Recognition of an octagonal gem drawn natively as a surface: a surface closed around the
// stone whose control rows run around it and whose columns run from table to culet, with each
// of the eight corner profiles repeated in at least three consecutive rows. Recognition reads
// the control grid only; nothing is evaluated.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "orvacad-jcd/model.hpp"
#include "ov-schedule/gem_geometry.hpp"

namespace ov::schedule::native_outline {

using stone_schedule::Vec3d;
using Point2 = std::array<double, 2>;

// The control grid of a surface: point (r, c) is element r x columns + c of its points.
struct ControlGrid {
  std::uint32_t rows = 0;       // around the stone
  std::uint32_t columns = 0;    // along the profile, table to culet
  bool closed_around = false;   // the rows wrap around the stone
  bool closed_profile = false;  // the columns wrap (a gem's profile never does)
};

// The girdle frame and outline of a recognised stone.
struct NativeOutline {
  Vec3d u{};                        // unit vector along the longest girdle edge
  Vec3d v{};                        // n x u
  Vec3d n{};                        // unit normal of the girdle plane
  Vec3d centre{};                   // mean of the eight girdle corners
  std::array<Point2, 8> outline{};  // girdle corners in (u, v) about the centre, in row order
  double radius = 0;                // largest distance of a control point from point (0, 0)
};

// The outline of an octagonal stone (a rectangle with four cut corners shorter than 0.9 of its
// shortest side), with tolerance 2e-5 x radius; absent when any test fails. No cancellation of
// its own: its work is bounded by rows x columns point comparisons.
std::optional<NativeOutline> recognise(const ControlGrid& grid,
                                       std::span<const jcd::JcdPoint> points);

// True when (x, y) is finite and on the inner side of every edge of the outline within
// `tolerance`, measured as the 2-D cross product of the edge and the point's offset from the
// edge start (counter-clockwise outlines). An empty outline holds every finite point.
bool contains_point(double x, double y, std::span<const Point2> outline, double tolerance);

}  // namespace ov::schedule::native_outline
