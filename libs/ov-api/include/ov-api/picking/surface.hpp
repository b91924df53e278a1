// Wires of Surfaces: one iso-curve at every knot of the control grid in each grid direction, as
// polylines. sample_surface_wires coarsens them by the surface's size on screen (CPU renderers,
// picking, view export); sample_surface_wire_levels keeps all four coarseness levels (GPU
// preview). Both rest on one iso-curve sampler.
//
// Limits: at least 2 rows and 2 columns, subdivisions at most 4096 (signed: a negative one draws
// no cross wires), at most 1,000,000 controls, (points per curve + 3) x curves at most 1,000,000
// per direction, and at most 1,000,000 points per wire.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "ov-api/error.hpp"
#include "ov-geometry/curve_sampling.hpp"
#include "ov-geometry/point.hpp"
#include "ov-geometry/transform.hpp"

namespace ov::api {

using Polyline = std::vector<ov::geometry::Point3f>;
using WireList = std::vector<Polyline>;

// Start endpoint flag, end endpoint flag, closed flag of one grid direction.
using WireCurveFlags = std::array<std::uint32_t, 3>;

// The grid description of a Surface that the wires need; its controls come checked from
// wire_controls, so that an oversized point list is refused before it is copied.
struct WireSurface {
  std::uint64_t rows = 0;
  std::uint64_t cols = 0;  // controls are row-major: control (r, c) is r * cols + c
  std::int32_t row_subdivision = 0;
  std::int32_t col_subdivision = 0;
  WireCurveFlags row_flags{};  // the rows direction: the curves that run down a control column
  WireCurveFlags col_flags{};  // the columns direction: the curves that run along a control row
};

// Four wire lists; level i equals sample_surface_wires at step i + 1 (level 0 the finest).
struct SurfaceWireLevels {
  std::array<WireList, 4> levels;
};

// The wires at a coarseness chosen from the surface's projected size: step k is 1 from 64 units
// up, 2 from 32, 3 from 16, else 4, and each subdivision s becomes (s + k) / (k + 1).
ApiResult<WireList> sample_surface_wires(const ov::jcd::JcdObject& surface,
                                         const ov::geometry::Mat4& projection);

// The wires at the four levels: level i divides each subdivision s into (s + i + 1) / (i + 2).
ApiResult<SurfaceWireLevels> sample_surface_wire_levels(const ov::jcd::JcdObject& surface);

// "CPU surface renderer requires Type3" for any other object; "invalid CPU surface dimensions or
// subdivision" for fewer than 2 rows or columns, a subdivision above 4096 or a control count other
// than rows x cols.
ApiResult<WireSurface> prepare_wire_surface(const ov::jcd::JcdObject& surface);

// The controls checked: more than 1,000,000 or a non-finite projection element give "CPU wire
// controls or projection exceed the input limits", a non-finite coordinate "non-finite CPU wire
// control point".
ApiResult<std::vector<ov::geometry::Point3f>> wire_controls(
    std::span<const ov::jcd::JcdPoint> points, const ov::geometry::Mat4& projection);

// Appends the wires of one direction: 0 the wires running down the grid (one at every knot of the
// row curves), 1 those running along it (one at every knot of the column curves). Wires of fewer
// than 2 points are dropped. `controls` must hold rows x cols points and `direction` be 0 or 1
// (broken preconditions stop the program).
ApiResult<void> sample_iso_wires(const WireSurface& surface,
                                 std::span<const ov::geometry::Point3f> controls, int direction,
                                 std::int32_t row_subdivision, std::int32_t col_subdivision,
                                 WireList& out);

// The padded control list of one curve (at most 1,000,000 points, every padded point finite).
ApiResult<std::vector<ov::geometry::Point3f>> pad_wire_curve(
    std::span<const ov::geometry::Point3f> points, const WireCurveFlags& flags);

// The sampling table of a subdivision: none below 0, an empty table for 0; above 4096 fails with
// "CPU wire subdivision exceeds 4096".
ApiResult<std::optional<ov::geometry::BasisTable>> wire_basis_table(std::int32_t subdivision);

// One wire: the padded points sampled with the table; no table gives an empty polyline. Fails
// above 1,000,000 sampled points ("CPU wire curve exceeds 1,000,000 sampled points").
ApiResult<Polyline> sample_wire_curve(const std::optional<ov::geometry::BasisTable>& table,
                                      std::span<const ov::geometry::Point3f> points,
                                      const WireCurveFlags& flags);

}  // namespace ov::api
