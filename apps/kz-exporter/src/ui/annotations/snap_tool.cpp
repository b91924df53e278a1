/*
 * Finds the snap target nearest to the pointer with a grid of 32-pixel cells over the image and a
 * 32-pixel margin. SnapViewIndex::empty sizes the grid, clip_to_viewport stores an entry and lists
 * its number in the cells it passes through, and find_snap_target reads the cells around the
 * pointer. The writing and reading sides must map coordinates to cells alike, or stored entries
 * would be missed. detect_circle and sample_surface work earlier, on model geometry: one finds the
 * centre of a closed ring, the other computes the matrix used to sample a surface.
 */
#include "kz-exporter/ui/annotations/snap_tool.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ov::exporter {
namespace {

using geometry::Point3f;

// Coordinate v falls in cell floor((v + 32) / 32): -32 opens cell 0, and 100 gives 132 / 32, so
// cell 4.
constexpr float kCell = 32.0f;
constexpr float kMargin = 32.0f;

struct Vec {
  double x = 0, y = 0, z = 0;
};
Vec operator-(Point3f a, Point3f b) {
  return {double{a.x} - b.x, double{a.y} - b.y, double{a.z} - b.z};
}
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator*(double s, Vec v) { return {s * v.x, s * v.y, s * v.z}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec cross(Vec a, Vec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
bool finite(Vec v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(Point3f p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }
Vec widen(Point3f p) { return {p.x, p.y, p.z}; }

// Rounds side plus both margins up to whole cells and adds one for a coordinate exactly on the far
// border. For side 960 the border 992 maps to cell 32, the last of 33. The 64-bit sum cannot wrap.
std::uint64_t grid_count(std::uint32_t side) { return (std::uint64_t{side} + 64 + 31) / 32 + 1; }

// Pins an overflowing product to the maximum, so that a later size check rejects it instead of
// seeing a small wrapped value.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

// The search rank of a kind: points (0) before lines (1); none for an unknown kind.
std::optional<int> kind_rank(std::uint8_t kind) {
  switch (kind) {
    case 0:
    case 2:
    case 3:
    case 5:
      return 0;
    case 1:
    case 4:
      return 1;
    default:
      return std::nullopt;
  }
}

// The grid cell of an image coordinate: floored, NaN as 0, out-of-range values saturated to the
// nearer end of the integer range, then clamped to the grid.
std::uint64_t search_cell(double v, std::uint64_t count) {
  const double c = std::floor((v + kMargin) * (1.0 / kCell));
  std::int64_t i = 0;
  if (std::isnan(c)) {
    i = 0;
  } else if (c >= 9.2233720368547758e18) {
    i = std::numeric_limits<std::int64_t>::max();
  } else if (c <= -9.2233720368547758e18) {
    i = std::numeric_limits<std::int64_t>::min();
  } else {
    i = static_cast<std::int64_t>(c);
  }
  if (i < 0) return 0;
  return std::min(static_cast<std::uint64_t>(i), count - 1);
}

}  // namespace

SnapViewIndex SnapViewIndex::empty(std::uint32_t width, std::uint32_t height) {
  SnapViewIndex index;
  index.columns = grid_count(width);
  index.rows = grid_count(height);
  index.cells.resize(index.columns * index.rows);
  index.width = width;
  index.height = height;
  return index;
}

namespace snap_tool {

// Stores an entry if part of it lies inside the viewport plus margin; one fully outside is dropped
// as a success. t0 and t1 bound the visible fraction of the segment. An error may leave the entry
// listed in some cells only, so the index should be abandoned then.
std::expected<void, std::string> clip_to_viewport(SnapViewIndex& index, const SnapEntry& entry) {
  const float x0 = entry.screen_start[0], y0 = entry.screen_start[1];
  const float dx = entry.screen_end[0] - x0, dy = entry.screen_end[1] - y0;
  double t0 = 0, t1 = 1;
  // Liang–Barsky against [-32, side + 32] on each axis.
  auto clip_axis = [&](double start, double delta, double low, double high) {
    // No movement along this axis: the segment is inside the band or not, and dividing by delta
    // would fail. Points take this branch on both axes and keep t0 = 0, t1 = 1.
    if (std::fabs(delta) < 1e-12) return start >= low && start <= high;
    double a = (low - start) / delta, b = (high - start) / delta;
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
    return true;
  };
  if (!clip_axis(x0, dx, -kMargin, static_cast<double>(index.width) + kMargin) ||
      !clip_axis(y0, dy, -kMargin, static_cast<double>(index.height) + kMargin) || t0 > t1) {
    return {};
  }
  if (index.entries.size() >= kMaxEntries) return std::unexpected(std::string(kTooManyTargets));
  const auto number = static_cast<std::uint32_t>(index.entries.size());
  // The whole entry is kept, not its clipped part, so that the screen ends still correspond to the
  // world ends when a target is interpolated.
  index.entries.push_back(entry);

  const double cx = double{dx} * (t1 - t0), cy = double{dy} * (t1 - t0);
  // Samples lie at most 16 pixels apart on either axis, half a cell, so neighbouring samples
  // differ by at most one column and one row. A visible run of 100 pixels takes ceil(6.25) = 7
  // steps and 8 samples.
  const auto steps = std::max<std::uint64_t>(
      1, static_cast<std::uint64_t>(std::ceil(std::max(std::fabs(cx), std::fabs(cy)) / 16.0)));
  std::optional<std::uint64_t> previous;
  for (std::uint64_t i = 0; i <= steps; ++i) {
    const double t = t0 + (t1 - t0) * static_cast<double>(i) / static_cast<double>(steps);
    const double x = x0 + dx * t, y = y0 + dy * t;
    auto cell_of = [](double v, std::uint64_t count) {
      const double c = std::floor((v + kMargin) / kCell);
      if (!(c > 0)) return std::uint64_t{0};
      return std::min(static_cast<std::uint64_t>(c), count - 1);
    };
    const std::uint64_t cell = cell_of(x, index.columns) + index.columns * cell_of(y, index.rows);
    // A straight segment does not return to a cell it has left, so comparing with the previous
    // cell is enough to avoid listing it twice.
    if (previous && *previous == cell) continue;
    previous = cell;
    if (++index.registrations > kMaxRegistrations) {
      return std::unexpected(std::string(kIndexFull));
    }
    index.cells[cell].push_back(number);
  }
  return {};
}

std::optional<std::string_view> kind_label(std::uint8_t kind) {
  static constexpr std::array<std::string_view, 6> kLabels = {
      "端点", "边缘", "圆心", "曲面采样点", "曲面采样线", "采样圆心"};
  if (kind >= kLabels.size()) return std::nullopt;
  return kLabels[kind];
}

// Returns the best entry within the pick radius, or a default SnapTarget when the pointer is
// non-finite, the grid is inconsistent or nothing is near enough.
SnapTarget find_snap_target(std::array<float, 2> pointer, std::uint32_t image_width,
                            const ScreenRect& slot, const SnapViewIndex& capture) {
  SnapTarget best;
  const double px = pointer[0], py = pointer[1];
  if (!std::isfinite(px) || !std::isfinite(py)) return best;
  // Converts the radius from slot units to image pixels: a 1600-pixel image shown 800 wide doubles
  // it. The width floor of 1 avoids division by zero, and the cap below bounds how many cells are
  // searched.
  double r = static_cast<double>(image_width) * kPickRadiusPoints /
             static_cast<double>(std::max(slot.width(), 1.0f));
  if (r == 0 || !std::isfinite(r)) return best;
  r = std::min(r, double{kMaxPickRadiusPixels});
  // The index comes from another thread's builder: a grid that does not match its cell list is
  // searched not at all rather than out of bounds.
  const std::uint64_t columns = capture.columns, rows = capture.rows;
  // The division comes first so that columns * rows cannot overflow in the second comparison.
  if (columns == 0 || rows == 0 || rows > capture.cells.size() / columns ||
      columns * rows != capture.cells.size()) {
    return best;
  }
  const std::uint64_t first_column = search_cell(px - r, columns);
  const std::uint64_t last_column = search_cell(px + r, columns);
  const std::uint64_t first_row = search_cell(py - r, rows);
  const std::uint64_t last_row = search_cell(py + r, rows);
  if (first_row > last_row || first_column > last_column) return best;

  std::optional<int> best_rank;
  double best_distance = 0;
  for (std::uint64_t row = first_row; row <= last_row; ++row) {
    for (std::uint64_t column = first_column; column <= last_column; ++column) {
      for (const std::uint32_t number : capture.cells[row * columns + column]) {
        if (number >= capture.entries.size()) continue;
        const SnapEntry& item = capture.entries[number];
        const std::optional<int> rank = kind_rank(item.kind);
        if (!rank) continue;
        const double sx = item.screen_start[0], sy = item.screen_start[1];
        const double ex = double{item.screen_end[0]} - sx, ey = double{item.screen_end[1]} - sy;
        const double l = ex * ex + ey * ey;
        double t = 0;
        // Fraction of the closest position along the segment, held between its ends. Entries of
        // zero length keep t = 0 and are measured from their start.
        if (l > 1e-12) t = std::clamp(((px - sx) * ex + (py - sy) * ey) / l, 0.0, 1.0);
        const double qx = sx + t * ex, qy = sy + t * ey;
        const double distance = std::hypot(qx - px, qy - py);
        // A NaN distance (an item with non-finite screen ends) is never within the radius.
        if (!(distance <= r)) continue;
        if (best_rank && (*rank > *best_rank || (*rank == *best_rank && distance >= best_distance)))
          continue;
        best_rank = rank;
        best_distance = distance;
        // Reuses the screen fraction t between the world ends: t = 0.25 lands a quarter of the way
        // from start to end.
        const auto along = [t](float a, float b) {
          return static_cast<float>(double{a} + t * (double{b} - double{a}));
        };
        best.point = {along(item.world_start.x, item.world_end.x),
                      along(item.world_start.y, item.world_end.y),
                      along(item.world_start.z, item.world_end.z)};
        best.pixel = {static_cast<float>(qx), static_cast<float>(qy)};
        best.kind = item.kind;
      }
    }
  }
  return best;
}

// Returns the centre if the points form a closed, flat ring, otherwise nothing. It fits a circle
// through three of them and then tests every point against it; fewer than 8 points or a non-finite
// one is refused.
std::optional<Point3f> detect_circle(std::span<const Point3f> points) {
  const std::size_t n = points.size();
  if (n < 8 || !std::all_of(points.begin(), points.end(), [](Point3f p) { return finite(p); })) {
    return std::nullopt;
  }
  const Point3f p0 = points[0];
  // Picks samples a third of the way apart, as the last point is expected to repeat the first: for
  // n = 10 these are indices 0, 3 and 6. Wide spacing keeps the fit stable.
  const Point3f p1 = points[(n - 1) / 3];
  const Point3f p2 = points[(2 * n - 2) / 3];
  const Vec u = p1 - p0, v = p2 - p0;
  const Vec m = cross(u, v);
  const double mm = dot(m, m);
  // The cross product vanishes when the three samples are collinear or coincide, and then no
  // circle is defined.
  if (!std::isfinite(mm) || mm < 1e-16) return std::nullopt;
  // Circumcentre relative to p0. With p0 at the origin, u = (2, 0, 0) and v = (0, 2, 0), m is (0,
  // 0, 4) and the offset comes out as (1, 1, 0).
  const Vec offset = (1.0 / (2 * mm)) * cross(dot(u, u) * v - dot(v, v) * u, m);
  const Vec c = widen(p0) + offset;
  if (!finite(c)) return std::nullopt;
  const Vec r0 = widen(p0) - c;
  const double r = std::sqrt(dot(r0, r0));
  if (!std::isfinite(r) || r < 0.000001) return std::nullopt;
  // One tolerance of 2.5 percent of the radius, 0.25 for r = 10, serves the closing gap, the
  // radial error and the distance from the plane. The gap test rejects open arcs.
  const double e = 0.025 * r;
  const Vec closing = points[n - 1] - p0;
  if (std::sqrt(dot(closing, closing)) > e) return std::nullopt;
  const double m_length = std::sqrt(mm);
  for (const Point3f p : points) {
    const Vec d = widen(p) - c;
    if (std::fabs(std::sqrt(dot(d, d)) - r) > e) return std::nullopt;
    if (std::fabs(dot(d, m)) / m_length > e) return std::nullopt;
  }
  return Point3f{static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z)};
}

// Computes a sampling matrix, not samples. It projects the surface onto the axis plane where it
// spreads widest, scales it and centres it on the origin. Bad dimensions, non-finite points or too
// large an estimate give an error.
std::expected<geometry::Mat4, std::string> sample_surface(const jcd::Surface& surface) {
  const std::uint64_t columns = surface.columns, rows = surface.rows;
  if (columns < 2 || rows < 2 || surface.row_subdivision > 4096 ||
      surface.column_subdivision > 4096 || columns * rows != surface.points.size()) {
    return std::unexpected(std::string("曲面捕捉采样参数无效"));
  }
  const std::int32_t k = std::max({surface.row_subdivision, surface.column_subdivision, 0});
  // Estimates the sampling cost before any is done. A 20 by 20 surface with subdivision 8 gives 23
  // * 23 * 6 = 3174 and passes; 100 by 100 gives 63654 and is refused. Negative subdivisions count
  // as 0.
  const std::uint64_t estimate =
      saturating_mul(saturating_mul(columns + 3, rows + 3), static_cast<std::uint64_t>(k / 2 + 2));
  if (estimate >= 50'001) return std::unexpected(std::string("单个曲面捕捉采样超过安全容量"));
  std::array<float, 3> low{}, high{};
  bool first = true;
  for (const jcd::JcdPoint& p : surface.points) {
    const std::array<float, 3> c{p.x, p.y, p.z};
    if (!std::all_of(c.begin(), c.end(), [](float v) { return std::isfinite(v); })) {
      return std::unexpected(std::string("曲面捕捉坐标无效"));
    }
    for (std::size_t i = 0; i < 3; ++i) {
      low[i] = first ? c[i] : std::min(low[i], c[i]);
      high[i] = first ? c[i] : std::max(high[i], c[i]);
    }
    first = false;
  }
  std::array<float, 3> extent{};
  for (std::size_t i = 0; i < 3; ++i) extent[i] = std::max(high[i] - low[i], 0.0f);
  // The plane whose smaller side is largest: xy only when strictly better than xz, then the
  // kept plane only when strictly better than yz.
  std::size_t a = 0, b = 1;
  // Ties move on to the later plane: with equal extents on all three axes, xy loses to xz and xz
  // to yz.
  float best = std::min(extent[0], extent[1]);
  if (!(best > std::min(extent[0], extent[2]))) {
    b = 2;
    best = std::min(extent[0], extent[2]);
  }
  if (!(best > std::min(extent[1], extent[2]))) {
    a = 1;
    b = 2;
  }
  const float smaller = std::min(extent[a], extent[b]);
  // Enlarges the smaller side to 256 units, so a side of 2 gets s = 128. Surfaces are not shrunk,
  // as s stays at least 1, and a side of almost zero keeps s = 1.
  const float s = smaller > 1e-8f ? std::clamp(256.0f / smaller, 1.0f, 1'000'000.0f) : 1.0f;
  // Halving before adding keeps the midpoint of two very large floats from overflowing.
  const float ca = low[a] * 0.5f + high[a] * 0.5f;
  const float cb = low[b] * 0.5f + high[b] * 0.5f;
  // Column-major: axis a feeds output x, axis b feeds output y, and output z stays 0. For a range
  // of 0 to 2 with s = 128 the centre is 1, so the ends map to -128 and 128.
  geometry::Mat4 frame{};
  frame[4 * a] = s;
  frame[4 * b + 1] = s;
  frame[12] = -s * ca;
  frame[13] = -s * cb;
  frame[15] = 1;
  return frame;
}

}  // namespace snap_tool
}  // namespace ov::exporter
