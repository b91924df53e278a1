/*
 * Turns a block object into prepared pieces for one band of rows. The payload is decoded into side
 * surfaces and two sets of cap triangles; prepare_side samples a surface into a triangle grid,
 * prepare_cap takes its triangles as they are, and both hand those that reach the band to
 * build_native_plans. prepare_block gathers the pieces and lowers their last rows to that of the
 * whole block. block_last_row gives that same row without preparing any piece.
 */
#include "ov-raster/prepare/block_prepare.hpp"

#include <algorithm>
#include <cmath>

#include "ov-geometry/surface_sampling.hpp"
#include "ov-raster/geometry/surface.hpp"
#include "ov-raster/prepare/facet_prepare.hpp"
#include "ov-raster/prepare/native_plans.hpp"
#include "ov-raster/prepare/row_bounds.hpp"
#include "ov-raster/prepare/surface_object.hpp"

namespace ov::raster {
namespace {

bool finite(Point3f p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// A triangle whose corners fall on rows lo to hi covers lo to hi - 1. Corners on rows 4, 7 and 9
// cover 4 to 8, so a band starting at row 9 is refused because 9 > 9 fails.
bool reaches(const std::array<std::int32_t, 3>& rows, std::int32_t first, std::int32_t last) {
  const auto [lo, hi] = std::minmax({rows[0], rows[1], rows[2]});
  return lo <= last && hi > first;
}

using PreparedList = std::expected<std::vector<PreparedObject>, std::string>;

// One side surface; nothing when it misses the window or cannot be prepared.
std::expected<std::optional<PreparedObject>, std::string> prepare_side(
    const BlockSurface& s, const Mat4& object_view, const Mat4& to_screen, bool material_shading,
    std::uint32_t material_index, const Colour& diffuse, std::int32_t first, std::int32_t last) {
  using Result = std::optional<PreparedObject>;
  const auto range = surface_row_range(s.su, s.sv, s.points, to_screen);
  // Two rows of slack on either side: for a band of rows 10 to 19, a surface is skipped if it ends
  // before row 8 or starts after row 21. The additions saturate, so bands at the int32 limits do
  // not overflow.
  if (range.last < saturating_add(first, -2) || range.first > saturating_add(last, 2)) {
    return Result{};
  }
  const std::uint64_t h = range.row_steps;
  const std::uint64_t l = range.column_steps;
  // evaluate is called with nonzero step counts alone; if either is zero, coarse_points builds the
  // grid with at least one step each way.
  geometry::SurfaceSamples samples =
      h != 0 && l != 0
          ? geometry::surface_sampling::evaluate(
                geometry::surface_sampling::bicubic_coefficients(s.points, s.pu, s.pv), s.pu, s.pv,
                h, l)
          : geometry::surface_sampling::coarse_points(
                s.points, s.pu, s.pv, std::max<std::uint64_t>(h, 1), std::max<std::uint64_t>(l, 1));
  const std::uint64_t U = samples.rows;
  const std::uint64_t C = samples.columns;
  const ControlGrid grid{s.points, s.pu, s.pv};
  // Works on the positions, so it has to come before they are projected and copied into the
  // attributes.
  stitch_grid_boundaries(samples.positions, U, C, grid, h, l, s.u_closed != 0, s.v_closed != 0);
  std::vector<Point3f> screen(U * C);
  std::vector<VertexAttributes> attributes(U * C);
  for (std::uint64_t r = 0; r < U; ++r) {
    for (std::uint64_t c = 0; c < C; ++c) {
      const std::uint64_t i = r * C + c;
      const Point3f p = samples.positions[i];
      screen[i] = project_point(to_screen, p);
      // One non-finite point drops the whole side, without an error.
      if (!finite(p) || !finite(screen[i])) return Result{};
      const Point3f n = grid_normal(r, c, samples, object_view);
      VertexAttributes& a = attributes[i];
      a.position = p;
      a.normal = n;
      if (material_shading) {
        a.normal = {-n.x, -n.y, -n.z};
        // u and v run from 0 to 1 over the grid: with U = 5, row 2 gets 2 / 4 = 0.5. A single row
        // or column divides by 1 and gets 0.
        a.u = static_cast<float>(r) / static_cast<float>(U > 1 ? U - 1 : 1);
        a.v = static_cast<float>(c) / static_cast<float>(C > 1 ? C - 1 : 1);
        a.tangent = view_direction(object_view, samples.row_derivatives[i]);
        a.bitangent = view_direction(object_view, samples.column_derivatives[i]);
      }
    }
  }
  copy_closed_seams(attributes, U, C, s.u_closed != 0, s.v_closed != 0);
  std::vector<std::array<std::uint32_t, 3>> triples;
  for (std::uint64_t r = 0; r + 1 < U; ++r) {
    for (std::uint64_t c = 0; c + 1 < C; ++c) {
      const auto i = static_cast<std::uint32_t>(r * C + c);
      const auto below = static_cast<std::uint32_t>(i + C);
      // The two triangles share the diagonal from i to below + 1. With C = 4, the cell at r = 1, c
      // = 2 has i = 6 and below = 10, giving (6, 10, 11) and (6, 11, 7).
      const std::array<std::array<std::uint32_t, 3>, 2> cell{
          {{i, below, below + 1}, {i, below + 1, i + 1}}};
      for (const auto& t : cell) {
        const std::array<std::int32_t, 3> rows{snapped_ceil_row(screen[t[0]].y),
                                               snapped_ceil_row(screen[t[1]].y),
                                               snapped_ceil_row(screen[t[2]].y)};
        if (reaches(rows, first, last)) triples.push_back(t);
      }
    }
  }
  auto made = build_native_plans(std::move(screen), std::move(attributes), std::move(triples),
                                 material_index, diffuse, first, last);
  if (!made || !*made) return made;
  // Outside material shading the piece must not reach past the last row of its control points.
  if (!material_shading) {
    (*made)->last_row =
        std::min((*made)->last_row, minus_one(points_last_row(to_screen, s.points)));
  }
  return made;
}

// Gives each kept triangle three vertices of its own, all with the cap's normal. Triangles that
// miss the band add no vertices, so base runs 0, 3, 6 over the kept ones. A non-finite corner
// drops the whole cap.
std::expected<std::optional<PreparedObject>, std::string> prepare_cap(
    const std::vector<Triangle3f>& cap, Point3f normal, const Mat4& to_screen,
    std::uint32_t material_index, const Colour& diffuse, std::int32_t first, std::int32_t last) {
  std::vector<Point3f> screen;
  std::vector<VertexAttributes> attributes;
  std::vector<std::array<std::uint32_t, 3>> triples;
  for (const Triangle3f& t : cap) {
    const std::array<Point3f, 3> model{t.a, t.b, t.c};
    std::array<Point3f, 3> projected;
    std::array<std::int32_t, 3> rows{};
    for (std::size_t k = 0; k < 3; ++k) {
      projected[k] = project_point(to_screen, model[k]);
      if (!finite(projected[k])) return std::optional<PreparedObject>{};
      rows[k] = snapped_ceil_row(projected[k].y);
    }
    if (!reaches(rows, first, last)) continue;
    const auto base = static_cast<std::uint32_t>(screen.size());
    for (std::size_t k = 0; k < 3; ++k) {
      screen.push_back(projected[k]);
      VertexAttributes a;
      a.position = model[k];
      a.normal = normal;
      attributes.push_back(a);
    }
    triples.push_back({base, base + 1, base + 2});
  }
  return build_native_plans(std::move(screen), std::move(attributes), std::move(triples),
                            material_index, diffuse, first, last);
}

}  // namespace

std::optional<PreparedBlock> decode_block_object(const SnapshotView& view,
                                                 const ObjectRecord& record) {
  if (record.payload_offset < view.payload_offset) return std::nullopt;
  const std::uint64_t start = record.payload_offset - view.payload_offset;
  if (start + record.payload_length > view.payloads.size() || record.payload_length < 4) {
    return std::nullopt;
  }
  auto checked = check_block_payload(view.payloads.subspan(start, record.payload_length));
  if (!checked) return std::nullopt;
  return prepare_block_payload(std::move(*checked));
}

// The result is one past the last row, which is why the callers pass it through minus_one. Without
// any points it stays INT32_MIN.
std::int32_t decoded_block_last_row(const Mat4& to_screen, const PreparedBlock& block) {
  std::int32_t bound = INT32_MIN;
  for (const BlockSurface& s : block.surfaces) {
    if (!s.points.empty()) bound = std::max(bound, points_last_row(to_screen, s.points));
  }
  for (const auto* cap : {&block.near_caps, &block.far_caps}) {
    for (const Triangle3f& t : *cap) {
      for (const Point3f& p : {t.a, t.b, t.c}) {
        bound = std::max(bound, snapped_ceil_row(project_point(to_screen, p).y));
      }
    }
  }
  return bound;
}

std::optional<std::int32_t> block_last_row(const SnapshotView& view, const ObjectRecord& record) {
  const auto block = decode_block_object(view, record);
  if (!block) return std::nullopt;
  return minus_one(decoded_block_last_row(object_screen_matrix(view, record), *block));
}

// A block that cannot be decoded gives an empty list, while an error from one side or cap abandons
// the pieces already made. Sides come first, then near caps, then far caps.
PreparedList prepare_block(const SnapshotView& view, const ObjectRecord& record,
                           const Colour& diffuse, std::int32_t first, std::int32_t last) {
  std::vector<PreparedObject> out;
  const auto block = decode_block_object(view, record);
  if (!block) return out;
  const Mat4 object_view = object_view_matrix(view, record);
  const Mat4 to_screen = geometry::transform::mat4_mul(object_view, view.projection_matrix());
  const std::int32_t block_last = decoded_block_last_row(to_screen, *block);
  const bool material_shading = view.shading_mode() == 1;
  for (const BlockSurface& s : block->surfaces) {
    auto side = prepare_side(s, object_view, to_screen, material_shading, record.material_index,
                             diffuse, first, last);
    if (!side) return std::unexpected(side.error());
    if (*side) out.push_back(std::move(**side));
  }
  // Near caps take the view-space depth axis as their normal and far caps its reverse. A
  // depth_axis other than 0, 1 or 2 leaves the axis zero.
  Point3f axis{};
  if (block->depth_axis == 0) axis.x = 1;
  if (block->depth_axis == 1) axis.y = 1;
  if (block->depth_axis == 2) axis.z = 1;
  const Point3f normal = normalised_direction(view_direction(object_view, axis));
  const Point3f reversed{-normal.x, -normal.y, -normal.z};
  for (const auto& [cap, n] :
       {std::pair{&block->near_caps, normal}, std::pair{&block->far_caps, reversed}}) {
    auto made = prepare_cap(*cap, n, to_screen, record.material_index, diffuse, first, last);
    if (!made) return std::unexpected(made.error());
    if (*made) out.push_back(std::move(**made));
  }
  // A side sampled below the lowest control or cap point is cut back to that point's row.
  for (PreparedObject& o : out) o.last_row = std::min(o.last_row, minus_one(block_last));
  return out;
}

}  // namespace ov::raster
