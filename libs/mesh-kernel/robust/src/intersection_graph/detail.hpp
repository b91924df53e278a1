#pragma once
// Small helpers shared by the intersection graph's source files: corners of a nine-double
// triangle, the dominant-axis projection of a floating normal, and a monotonic stopwatch.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <limits>
#include <optional>

#include "mesh-kernel/box.hpp"
#include "mesh-kernel/collider.hpp"
#include "mesh-kernel/robust/exact/predicates.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"
#include "mesh-kernel/robust/tri_tri.hpp"
#include "mesh-kernel/timing.hpp"

namespace ov::kernel::robust::intersection_graph::detail {

inline Point3d corner(const Triangle9& t, int k) { return {t[3 * k], t[3 * k + 1], t[3 * k + 2]}; }

inline bool same_corner(const Point3d& p, const Point3d& q) {
  return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
}

// The axis dropped for planar work on triangle t: 2 when |nz| >= |nx| and |nz| >= |ny|, else 1
// when |ny| >= |nx|, else 0, for the floating normal (c1 − c0) × (c2 − c0); a NaN comparison
// counts as false.
inline int dominant_axis_f64(const Triangle9& t) {
  const double d1x = t[3] - t[0], d1y = t[4] - t[1], d1z = t[5] - t[2];
  const double d2x = t[6] - t[0], d2y = t[7] - t[1], d2z = t[8] - t[2];
  const double nx = std::fabs(d1y * d2z - d1z * d2y);
  const double ny = std::fabs(d1z * d2x - d1x * d2z);
  const double nz = std::fabs(d1x * d2y - d1y * d2x);
  if (nz >= nx && nz >= ny) return 2;
  return ny >= nx ? 1 : 0;
}

// Axis 0 keeps (y, z), 1 keeps (z, x), 2 keeps (x, y).
inline Point2d project(const Point3d& p, int axis) {
  switch (axis) {
    case 0:
      return {p[1], p[2]};
    case 1:
      return {p[2], p[0]};
    default:
      return {p[0], p[1]};
  }
}

using Clock = std::chrono::steady_clock;

// Nanoseconds since `start`, zero when the clock went backwards.
inline std::uint64_t elapsed_ns(Clock::time_point start) {
  const auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return d > 0 ? static_cast<std::uint64_t>(d) : 0;
}

// Elapsed time for the timing lines, the only readers of these durations: the clock is read
// only while timing is on, as a reading or two per triangle pair would cost a sizeable share
// of the pair tests that stop at the plane signs.
class Stopwatch {
 public:
  Stopwatch() : start_(timing_start()) {}
  // Nanoseconds since construction; 0 with timing off.
  std::uint64_t ns() const { return start_ ? elapsed_ns(*start_) : 0; }

 private:
  TimingStart start_;
};

// Where the two triangles' pieces on the planes' meeting line begin and end: the features of
// the larger of the two starts and of the smaller of the two ends (A's on a tie), and their
// order (negative: a segment, zero: a point, positive: apart).
struct IntervalEnds {
  TriangleFeature lo;
  TriangleFeature hi;
  int order = 0;
};

// The interval ends with big integers, for any finite input.
IntervalEnds interval_ends_big(const Triangle9& a, const Triangle9& b,
                               const std::array<Sign, 3>& sa, const std::array<Sign, 3>& sb);
// The same answer with fixed-width integers on the stack, or none when a scaled coordinate
// needs more than 120 bits.
std::optional<IntervalEnds> interval_ends_fixed(const Triangle9& a, const Triangle9& b,
                                                const std::array<Sign, 3>& sa,
                                                const std::array<Sign, 3>& sb);

// The same answer from doubles with error bounds, or none when a comparison along the line is
// too close for them (an equality among them).
std::optional<IntervalEnds> interval_ends_filtered(const Triangle9& a, const Triangle9& b,
                                                   const std::array<Sign, 3>& sa,
                                                   const std::array<Sign, 3>& sb);

// The union of the usable triangles' boxes, NaN ignored; the empty box when none is usable.
// Blocks of triangles are folded side by side and their boxes then folded in order, which
// picks the same bound as one fold in triangle order (of equal values, -0.0 and 0.0, the first).
TriangleBox usable_bounds(const GraphOperand& op);

// Writes one diagnostic line to the timing sink or standard error; a failed write changes
// nothing.
inline void write_line(const std::string& line) { timing_write(line + "\n"); }

// One soup's usable triangles in Morton order of their boxes within the soup's usable bounds
// (stable: equal keys keep ascending index), and the box hierarchy over them: leaf k is
// triangle order[k]. Keys are computed and sorted on the pool for larger soups; the order is
// the same on any number of threads. 2^32 − 1 triangles or more: InternalError.
struct UsableIndex {
  std::vector<std::uint32_t> order;
  Collider collider;
};
UsableIndex usable_index(const GraphOperand& op);

}  // namespace ov::kernel::robust::intersection_graph::detail
