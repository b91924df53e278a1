/*
 * Turns a bicubic surface's control grid into polylines for drawing or picking its wires. Both
 * entry points validate the object, copy its controls, then sample the two grid directions into
 * one wire list. Each direction first reduces the control curves to knots and then samples a wire
 * across the curves at each knot. One entry point picks a single coarseness from the projected
 * size; the other produces all four. The size limits are checked ahead of the large allocations
 * they guard.
 */
#include "ov-api/picking/surface.hpp"

#include <algorithm>
#include <cmath>

#include "ov-core/stop.hpp"
#include "ov-geometry/curve.hpp"

namespace ov::api {
namespace {

using ov::geometry::Point3f;

// These budgets are inclusive: exactly 1,000,000 controls, grid points or sampled points still
// pass.
constexpr std::uint64_t kMaxWireControls = 1'000'000;
constexpr std::uint64_t kMaxWireGrid = 1'000'000;
constexpr std::uint64_t kMaxWirePoints = 1'000'000;
constexpr std::int32_t kMaxWireSubdivision = 4096;
constexpr std::uint64_t kMaxPaddedControls = 16'000'004;  // refused from here on
constexpr std::uint64_t kMaxDrawablePoints = 16'000'000;

bool finite(const Point3f& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

ApiError geometry_error(const ov::geometry::GeometryError& error) {
  return invalid_data_owned(error.message);
}

// The curve point at knot i + 1 of a padded list: (P[i] + 4 P[i+1] + P[i+2]) / 6 in f32.
Point3f knot_point(const Point3f& a, const Point3f& b, const Point3f& c) {
  return {(a.x + 4.0f * b.x + c.x) / 6.0f, (a.y + 4.0f * b.y + c.y) / 6.0f,
          (a.z + 4.0f * b.z + c.z) / 6.0f};
}

// Subdivision s coarsened by step k: (s + k) / (k + 1), truncating.
std::int32_t coarsened(std::int32_t s, std::int32_t k) { return (s + k) / (k + 1); }

// Appends the wires of direction 0, then those of direction 1. After an error out may hold some
// wires already, and both callers then drop the whole list.
ApiResult<void> sample_both_directions(const WireSurface& surface,
                                       std::span<const Point3f> controls, std::int32_t k,
                                       WireList& out) {
  // With s = 8 the steps 1 to 4 give 4, 3, 2 and 2. A subdivision of 0 stays 0 and 1 stays 1, so
  // coarsening never turns a sampled direction into an unsampled one.
  const std::int32_t rows = coarsened(surface.row_subdivision, k);
  const std::int32_t cols = coarsened(surface.col_subdivision, k);
  if (auto down = sample_iso_wires(surface, controls, 0, rows, cols, out); !down) return down;
  return sample_iso_wires(surface, controls, 1, rows, cols, out);
}

}  // namespace

// Checks the shape once for the later stages. The product test matters most: the sampler indexes
// the controls as rows * cols and requires exactly that many.
ApiResult<WireSurface> prepare_wire_surface(const ov::jcd::JcdObject& object) {
  const auto* surface = std::get_if<ov::jcd::Surface>(&object.kind);
  if (surface == nullptr)
    return std::unexpected(invalid_data("CPU surface renderer requires Type3"));
  const std::uint64_t rows = surface->rows;
  const std::uint64_t cols = surface->columns;
  if (rows < 2 || cols < 2 || surface->column_subdivision > kMaxWireSubdivision ||
      surface->row_subdivision > kMaxWireSubdivision || rows * cols != surface->points.size()) {
    return std::unexpected(invalid_data("invalid CPU surface dimensions or subdivision"));
  }
  // Each flag triple is ordered start, end, closed; the padding and the knot count rely on closed
  // being at index 2.
  return WireSurface{
      rows,
      cols,
      surface->row_subdivision,
      surface->column_subdivision,
      {surface->row_start_flag, surface->row_end_flag, surface->row_closed},
      {surface->column_start_flag, surface->column_end_flag, surface->column_closed}};
}

// The projection is only checked for finite values here. The returned points are untransformed
// copies.
ApiResult<std::vector<Point3f>> wire_controls(std::span<const ov::jcd::JcdPoint> points,
                                              const ov::geometry::Mat4& projection) {
  const bool projection_finite = std::all_of(projection.m.begin(), projection.m.end(),
                                             [](float v) { return std::isfinite(v); });
  if (points.size() > kMaxWireControls || !projection_finite) {
    return std::unexpected(invalid_data("CPU wire controls or projection exceed the input limits"));
  }
  std::vector<Point3f> controls;
  controls.reserve(points.size());
  for (const ov::jcd::JcdPoint& p : points) {
    const Point3f control{p.x, p.y, p.z};
    if (!finite(control)) return std::unexpected(invalid_data("non-finite CPU wire control point"));
    controls.push_back(control);
  }
  return controls;
}

ApiResult<std::vector<Point3f>> pad_wire_curve(std::span<const Point3f> points,
                                               const WireCurveFlags& flags) {
  if (points.size() > kMaxWireControls) {
    return std::unexpected(invalid_data("CPU wire curve exceeds control budget"));
  }
  std::vector<Point3f> padded =
      ov::geometry::curve::pad_controls(points, flags[0], flags[1], flags[2]);
  // Padding can compute new points beyond the ends, so finite input may still overflow and is
  // checked again afterwards.
  if (!std::all_of(padded.begin(), padded.end(), finite)) {
    return std::unexpected(invalid_data("CPU wire curve extension overflow"));
  }
  return padded;
}

// An empty optional means that nothing is to be drawn, while an error means that the subdivision
// is too large.
ApiResult<std::optional<ov::geometry::BasisTable>> wire_basis_table(std::int32_t subdivision) {
  if (subdivision > kMaxWireSubdivision) {
    return std::unexpected(invalid_data("CPU wire subdivision exceeds 4096"));
  }
  // A negative subdivision gives no table, which sample_wire_curve turns into an empty polyline.
  // Zero gives a table without matrices.
  if (subdivision < 0) return std::nullopt;
  ov::geometry::BasisTable table;
  table.subdivision = static_cast<std::uint32_t>(subdivision);
  if (subdivision > 0)
    table.matrices = ov::geometry::curve_sampling::basis_table(table.subdivision);
  return table;
}

ApiResult<Polyline> sample_wire_curve(const std::optional<ov::geometry::BasisTable>& table,
                                      std::span<const Point3f> points,
                                      const WireCurveFlags& flags) {
  // Padding comes before the table test, so bad controls are reported even when no points would be
  // sampled.
  auto padded = pad_wire_curve(points, flags);
  if (!padded) return std::unexpected(std::move(padded.error()));
  if (!table) return Polyline{};
  const std::uint64_t d = table->subdivision;
  const std::uint64_t e = padded->size();
  if (d > static_cast<std::uint64_t>(kMaxWireSubdivision)) {
    return std::unexpected(invalid_data("curve subdivision must be in 0..=4096"));
  }
  if (e >= kMaxPaddedControls) {
    return std::unexpected(invalid_data("curve controls exceed the sampling budget"));
  }
  // Predicts the output size before sampling. With d > 0, every four neighbouring controls form a
  // segment of d steps, plus one final point: e = 6 and d = 8 give 8 * 3 + 1 = 25. With d = 0 only
  // the inner controls count, here 4. The tests on e keep the unsigned subtractions from wrapping.
  const std::uint64_t count = d > 0 ? (e < 4 ? 0 : d * (e - 3) + 1) : (e < 2 ? 0 : e - 2);
  if (count > kMaxDrawablePoints) {
    return std::unexpected(invalid_data("curve exceeds 16,000,000 drawable points"));
  }
  if (count > kMaxWirePoints) {
    return std::unexpected(invalid_data("CPU wire curve exceeds 1,000,000 sampled points"));
  }
  auto sampled = ov::geometry::curve::sample_with_table(*table, *padded);
  if (!sampled) return std::unexpected(geometry_error(sampled.error()));
  return std::move(*sampled);
}

// Works in two stages. Every control curve is padded and reduced to q knots, which fill one column
// of the grid; then each grid row, holding the same knot of all curves, is sampled as one wire.
// The finished wires are appended to out.
ApiResult<void> sample_iso_wires(const WireSurface& surface, std::span<const Point3f> controls,
                                 int direction, std::int32_t row_subdivision,
                                 std::int32_t col_subdivision, WireList& out) {
  // Direction 0: the curves are the control rows; the wires cross them down the grid.
  ov::core::require(direction == 0 || direction == 1, "wire direction must be 0 or 1");
  const bool along_rows = direction == 0;
  const std::uint64_t curves = along_rows ? surface.rows : surface.cols;
  const std::uint64_t per_curve = along_rows ? surface.cols : surface.rows;
  // The flags swap roles with the direction: one set pads the control curves, the other closes or
  // extends the wires that cross them.
  const WireCurveFlags& curve_flags = along_rows ? surface.col_flags : surface.row_flags;
  const WireCurveFlags& cross_flags = along_rows ? surface.row_flags : surface.col_flags;
  // Only the sign of along matters, as it selects smoothing; cross sets how finely each wire is
  // sampled.
  const std::int32_t along = along_rows ? col_subdivision : row_subdivision;
  const std::int32_t cross = along_rows ? row_subdivision : col_subdivision;

  // Both tests guard the product below, which could otherwise wrap to a small number and slip
  // under the grid limit.
  if (per_curve + 3 < per_curve || (curves != 0 && (per_curve + 3) > UINT64_MAX / curves)) {
    return std::unexpected(invalid_data("CPU adaptive wire size overflow"));
  }
  if ((per_curve + 3) * curves > kMaxWireGrid) {
    return std::unexpected(invalid_data("CPU adaptive wire grid exceeds 1,000,000 points"));
  }

  ov::core::require(controls.size() == surface.rows * surface.cols,
                    "wire controls do not fill the surface's grid");

  // grid[i * curves + m]: knot i of curve m.
  std::vector<Point3f> grid;
  std::vector<Point3f> curve(per_curve);
  // Set by the first curve. Later curves must yield the same count, because the grid is sized once
  // and shares one stride.
  std::optional<std::uint64_t> knots;
  for (std::uint64_t m = 0; m < curves; ++m) {
    for (std::uint64_t j = 0; j < per_curve; ++j) {
      // Controls are stored row by row. In a grid of 4 columns, m = 1 and j = 2 read index 6 for
      // direction 0 and index 9 for direction 1.
      curve[j] = controls[along_rows ? m * surface.cols + j : j * surface.cols + m];
    }
    auto padded = pad_wire_curve(curve, curve_flags);
    if (!padded) return std::unexpected(std::move(padded.error()));
    // Padding adds one control at each end that is no knot, and a closed curve drops one more.
    // Seven padded controls give 5 knots when open and 4 when closed. This also keeps p[i + 2]
    // below within range.
    const std::uint64_t trimmed = curve_flags[2] != 0 ? 3 : 2;
    const std::uint64_t q = padded->size() > trimmed ? padded->size() - trimmed : 0;
    if (!knots) {
      knots = q;
      grid.resize(q * curves);
    } else if (*knots != q) {
      return std::unexpected(invalid_data("inconsistent CPU adaptive wire grid"));
    }
    const std::vector<Point3f>& p = *padded;
    for (std::uint64_t i = 0; i < q; ++i) {
      // Without subdivision along the curve, the wire passes through the control itself. Otherwise
      // it uses the smoothed knot: x values 0, 6, 0 give (0 + 24 + 0) / 6 = 4, not 6.
      Point3f point = p[i + 1];
      if (along > 0) {
        point = knot_point(p[i], p[i + 1], p[i + 2]);
        if (!finite(point)) return std::unexpected(invalid_data("CPU wire smoothing overflow"));
      }
      grid[i * curves + m] = point;
    }
  }

  // Built once and shared, since all wires of this direction have the same subdivision.
  auto table = wire_basis_table(cross);
  if (!table) return std::unexpected(std::move(table.error()));
  const std::uint64_t rows_of_grid = knots.value_or(0);
  for (std::uint64_t i = 0; i < rows_of_grid; ++i) {
    auto wire = sample_wire_curve(
        *table, std::span<const Point3f>(grid).subspan(i * curves, curves), cross_flags);
    if (!wire) return std::unexpected(std::move(wire.error()));
    // A polyline with fewer than two points has no segment to draw.
    if (wire->size() >= 2) out.push_back(std::move(*wire));
  }
  return {};
}

// The projection decides only how coarse the wires are; the wires themselves stay in the
// coordinates of the controls.
ApiResult<WireList> sample_surface_wires(const ov::jcd::JcdObject& object,
                                         const ov::geometry::Mat4& projection) {
  auto surface = prepare_wire_surface(object);
  if (!surface) return std::unexpected(std::move(surface.error()));
  auto controls = wire_controls(std::get<ov::jcd::Surface>(object.kind).points, projection);
  if (!controls) return std::unexpected(std::move(controls.error()));

  // The projected size: the smaller of the x extent (f32) and the y extent (f64).
  float min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
  // The checks above guarantee at least four controls, so the infinite starting bounds are always
  // replaced.
  for (const Point3f& control : *controls) {
    const Point3f q =
        ov::geometry::transform::transform_point_with_perspective(projection, control);
    if (!finite(q)) return std::unexpected(invalid_data("CPU wire projection overflow"));
    min_x = std::min(min_x, q.x);
    max_x = std::max(max_x, q.x);
    min_y = std::min(min_y, q.y);
    max_y = std::max(max_y, q.y);
  }
  const float extent_x = max_x - min_x;
  const double extent_y = static_cast<double>(max_y) - static_cast<double>(min_y);
  const auto size = static_cast<float>(std::min(static_cast<double>(extent_x), extent_y));
  // The f32 x extent can overflow to infinity, which does no harm while the y extent is the
  // smaller one.
  if (!std::isfinite(size)) {
    return std::unexpected(invalid_data("CPU surface projected bounds overflow"));
  }
  // A smaller image gets a larger step and fewer points: a size of 40 selects step 2, which turns
  // subdivision 8 into 3.
  const std::int32_t step = size >= 64.0f ? 1 : size >= 32.0f ? 2 : size >= 16.0f ? 3 : 4;

  WireList wires;
  if (auto sampled = sample_both_directions(*surface, *controls, step, wires); !sampled) {
    return std::unexpected(std::move(sampled.error()));
  }
  return wires;
}

// Element i holds step i + 1, so element 0 matches a projected size of 64 or more and element 3
// one below 16. No projection is involved, and the identity merely satisfies the finite check.
ApiResult<SurfaceWireLevels> sample_surface_wire_levels(const ov::jcd::JcdObject& object) {
  auto surface = prepare_wire_surface(object);
  if (!surface) return std::unexpected(std::move(surface.error()));
  auto controls =
      wire_controls(std::get<ov::jcd::Surface>(object.kind).points, ov::geometry::Mat4::identity());
  if (!controls) return std::unexpected(std::move(controls.error()));
  SurfaceWireLevels levels;
  for (std::int32_t i = 0; i < 4; ++i) {
    auto sampled = sample_both_directions(*surface, *controls, i + 1,
                                          levels.levels[static_cast<std::size_t>(i)]);
    if (!sampled) return std::unexpected(std::move(sampled.error()));
  }
  return levels;
}

}  // namespace ov::api
