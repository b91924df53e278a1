/*
 * Walks one scene object and turns the stones it finds into counted rows, or into ticks of the
 * unsized counter where a stone yields no size. count_object filters by visibility state and stone
 * mark, recurses through groups, and hands surfaces, meshes and library references to a routine of
 * their own. Those routines share the WalkContext, which carries the row maps, the unsized count,
 * the budget, the gem library and the progress handle. An error stops the walk at once and leaves
 * the rows added so far in the maps, so a failed walk holds partial totals.
 */
#include "ov-schedule/object_walk.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ov-api/editing/native_mesh.hpp"
#include "ov-api/group_state.hpp"
#include "ov-schedule/gem_mesh.hpp"
#include "ov-schedule/mesh_cut.hpp"
#include "ov-schedule/native_outline.hpp"
#include "ov-schedule/placed_stone.hpp"
#include "ov-geometry/surface_export.hpp"
#include "ov-scene/gem_library.hpp"

namespace ov::schedule::stone_schedule {
namespace {

namespace surface_export = geometry::surface_export;

// A mesh is charged kKiB64 plus kMeshBytesPerVertex for each vertex, so 1,000 vertices cost 65,536
// + 1,280,000 = 1,345,536 bytes of budget before any of its points are copied.
constexpr std::uint64_t kKiB64 = 65536;
constexpr std::uint64_t kMeshBytesPerVertex = 1280;
constexpr std::uint64_t kSurfaceBytesPerControl = 128;
constexpr std::uint64_t kMaxNativeTriangles = 250'000;
constexpr std::uint64_t kMaxNativeBytes = 67'108'864;

std::unexpected<session::SessionError> cancelled() {
  return std::unexpected(schedule_failure(kCancelledText));
}

// The face sizes of a Facet as the mesh helpers read them: the same 32-bit words, unsigned.
std::span<const std::uint32_t> size_words(std::span<const std::int32_t> sizes) {
  return {reinterpret_cast<const std::uint32_t*>(sizes.data()), sizes.size()};
}

std::expected<void, session::SessionError> add_placed(WalkContext& context, const jcd::JcdObject& object,
                                             const PlacedLibraryStone& stone) {
  return add_row(context.maps, object, context.colours,
                 make_row_key(stone.cut_name, stone.diameter_mm, stone.round, stone.carat), 1);
}

// Rows added here carry no carat, so finish_rows derives the weight from the cube of the diameter.
// A stone matched in the library brings its own carat through add_placed instead.
std::expected<void, session::SessionError> add_round(WalkContext& context, const jcd::JcdObject& object,
                                            double diameter) {
  return add_row(context.maps, object, context.colours,
                 make_row_key("圆石", diameter, true, std::nullopt), 1);
}

// Tries the full library description first, then the girdle diameter alone, and counts the
// reference as unsized when neither is available. Exactly one of the three happens unless an error
// is returned.
std::expected<void, session::SessionError> count_reference(const jcd::JcdObject& object, const jcd::Ref& ref,
                                                  WalkContext& context) {
  const geometry::Mat4 placement = scene::matrix_of(ref.transform);
  auto stone = placed_library_stone(context.library, ref.target, placement, context.progress);
  if (!stone) return std::unexpected(std::move(stone.error()));
  if (*stone) return add_placed(context, object, **stone);
  if (const auto size = context.library.placed_girdle_size(ref.target, placement))
    return add_round(context, object, *size);
  context.unsized += 1;
  return {};
}

// Counts a marked mesh as one library stone if the whole of it matches, and otherwise component by
// component, each of which becomes a library row, a measured round row or an unsized stone. Unlike
// count_native_gem, running out of budget here is an error and not an unsized stone.
std::expected<void, session::SessionError> count_mesh(const jcd::JcdObject& object, const jcd::Facet& facet,
                                             WalkContext& context) {
  const session::ProgressHandle* progress = &context.progress;
  const std::uint64_t vertex_count = facet.points.size();
  ScheduleBudget mesh_budget = context.budget.nested();
  if (!mesh_budget.charge(
          saturating_add(kKiB64, saturating_mul(kMeshBytesPerVertex, vertex_count))))
    return std::unexpected(schedule_failure(ScheduleBudget::kInsufficientText));

  auto vertices = gather_points(facet.points, progress);
  if (!vertices) return std::unexpected(schedule_failure(vertices.error()));
  const auto sizes = size_words(facet.polygon_sizes);
  // The whole mesh is tried before it is split, because a library stone made of several
  // disconnected parts would otherwise be counted once for each part.
  auto whole = mesh_cut::match_library_stone(context.library, *vertices, sizes,
                                             facet.polygon_indices, context.progress);
  if (!whole) return std::unexpected(std::move(whole.error()));
  if (*whole) return add_placed(context, object, **whole);

  auto components = split_mesh_components(vertex_count, sizes, facet.polygon_indices, progress);
  if (!components) return std::unexpected(std::move(components.error()));
  std::vector<ConnectedShell> shells;
  // A single component has already failed the match as the whole mesh, so shells stay empty and
  // the loop goes straight to measuring it.
  if (components->size() >= 2) {
    auto split = split_connected_shells(vertex_count, facet.polygon_sizes, facet.polygon_indices,
                                        *components, progress);
    if (!split) return std::unexpected(std::move(split.error()));
    shells = std::move(*split);
  }
  for (std::size_t i = 0; i < components->size(); ++i) {
    auto points = gather_points_by_index(facet.points, (*components)[i], progress);
    if (!points) return std::unexpected(schedule_failure(points.error()));
    if (!shells.empty()) {
      // Shells and components run in parallel: shells[i] holds the faces for the points gathered
      // from component i, so neither list may be reordered or filtered alone.
      const ConnectedShell& shell = shells[i];
      auto stone =
          mesh_cut::match_library_stone(context.library, *points, size_words(shell.polygon_sizes),
                                        shell.polygon_indices, context.progress);
      if (!stone) return std::unexpected(std::move(stone.error()));
      if (*stone) {
        if (auto added = add_placed(context, object, **stone); !added) return added;
        continue;
      }
    }
    // Measuring uses the points without the faces, and an empty result means they do not read as a
    // gem, which is an unsized stone rather than an error.
    auto girdle = measure_gem_checked(*points, progress);
    if (!girdle) return std::unexpected(schedule_failure(girdle.error()));
    if (*girdle) {
      if (auto added = add_round(context, object, (*girdle)->diameter); !added) return added;
    } else {
      context.unsized += 1;
    }
  }
  return {};
}

double dot(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The octagon's size as "a×b×h", or none when the tessellation does not show it: a point outside
// the girdle outline or not finite, a girdle corner untouched, or a flat extent.
struct OctagonSize {
  // a and b are the extents in the girdle plane with a no larger than b, and h is the extent along
  // the outline's normal.
  double a = 0, b = 0, h = 0;
};
std::optional<OctagonSize> measure_octagon(const native_outline::NativeOutline& outline,
                                           std::span<const geometry::Point3f> points) {
  // Every tolerance below scales with this radius, so the test is equally strict for small and
  // large stones. With a radius of 2, a corner counts as touched within 0.00004.
  const double r = outline.radius;
  std::array<bool, 8> touched{};
  double lo[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                  std::numeric_limits<double>::infinity()};
  double hi[3] = {-lo[0], -lo[0], -lo[0]};
  for (const geometry::Point3f& p : points) {
    const Vec3d d = {static_cast<double>(p.x) - outline.centre[0],
                     static_cast<double>(p.y) - outline.centre[1],
                     static_cast<double>(p.z) - outline.centre[2]};
    // From here on the point is in the outline's own frame: u and v span the girdle plane and n is
    // its normal, so a rotated stone measures the same as an upright one.
    const double c[3] = {dot(d, outline.u), dot(d, outline.v), dot(d, outline.n)};
    if (!native_outline::contains_point(c[0], c[1], outline.outline, 2e-5 * r * r))
      return std::nullopt;
    for (std::size_t k = 0; k < 8; ++k) {
      if (std::hypot(c[0] - outline.outline[k][0], c[1] - outline.outline[k][1]) <= 2e-5 * r)
        touched[k] = true;
    }
    for (int axis = 0; axis < 3; ++axis) {
      if (!std::isfinite(c[axis])) return std::nullopt;
      lo[axis] = std::min(lo[axis], c[axis]);
      hi[axis] = std::max(hi[axis], c[axis]);
    }
  }
  // This also rejects an empty point list, which would otherwise leave the extents at minus
  // infinity.
  if (!std::all_of(touched.begin(), touched.end(), [](bool t) { return t; })) return std::nullopt;
  const double ex = hi[0] - lo[0], ey = hi[1] - lo[1], ez = hi[2] - lo[2];
  for (const double e : {ex, ey, ez}) {
    // Written as a negated greater-than so that a NaN on either side fails as well.
    if (!std::isfinite(e) || !(e > 1e-6 * r)) return std::nullopt;
  }
  return OctagonSize{std::min(ex, ey), std::max(ex, ey), ez};
}

// The native gem path: true when the surface was counted as a sized octagon, false when it is
// an unsized stone.
std::expected<bool, session::SessionError> count_native_gem(const jcd::JcdObject& object,
                                                   const jcd::Surface& surface,
                                                   WalkContext& context) {
  const session::ProgressHandle* progress = &context.progress;
  if (cancel_requested(progress)) return cancelled();
  const std::uint64_t controls = surface.points.size();
  // The cheap shape test comes first. The product must equal the number of control points, so a 16
  // by 7 grid needs exactly 112 of them.
  if (surface.rows < 16 || surface.rows > 1024 || surface.columns < 7 || surface.columns > 1024 ||
      std::uint64_t{surface.rows} * surface.columns != controls)
    return false;
  ScheduleBudget surface_budget = context.budget.nested();
  // Both charges of this routine go to the same nested budget, first for the control points and
  // later for the estimated mesh. Failing either makes the stone unsized and lets the walk go on.
  if (!surface_budget.charge(saturating_mul(kSurfaceBytesPerControl, controls))) return false;
  const native_outline::ControlGrid grid{surface.rows, surface.columns, surface.row_closed != 0,
                                         surface.column_closed != 0};
  const auto outline = native_outline::recognise(grid, surface.points);
  if (!outline) return false;
  const geometry::SurfaceGrid sampling = api::surface_grid_of(surface);
  const auto estimate =
      surface_export::estimate_surface_mesh(sampling, controls, surface_export::Caps::Without);
  // The missing estimate has to be tested before it is read, and the charge stands last so that a
  // mesh over the fixed limits is never charged.
  if (!estimate || estimate->grid_triangles + estimate->cap_triangles > kMaxNativeTriangles ||
      estimate->bytes > kMaxNativeBytes || !surface_budget.charge(estimate->bytes))
    return false;
  auto control_points = gather_points(surface.points, progress);
  if (!control_points) return std::unexpected(schedule_failure(control_points.error()));
  auto mesh = surface_export::prepare_surface_mesh(
      sampling, *control_points, surface_export::Caps::Without, &context.progress.cancel_flag());
  // Tested before the mesh result, so that a cancel during tessellation is reported as cancelled
  // and not counted as an unsized stone.
  if (cancel_requested(progress)) return cancelled();
  if (!mesh) return false;
  const auto size = measure_octagon(*outline, mesh->points);
  if (!size) return false;
  // The larger girdle extent serves as the diameter. Extents of 4, 6 and 3 give
  // "八角形（4.00×6.00×3.00 mm）" with diameter 6 and no carat, and since the row is not round,
  // finish_rows leaves its weight empty.
  auto added = add_row(
      context.maps, object, context.colours,
      make_row_key(fmt::format("八角形（{:.2f}×{:.2f}×{:.2f} mm）", size->a, size->b, size->h),
                   size->b, false, std::nullopt),
      1);
  if (!added) return std::unexpected(std::move(added.error()));
  return true;
}

}  // namespace

std::expected<void, session::SessionError> count_object(const jcd::JcdObject& object, bool include_hidden,
                                               bool inherited_mark, std::int32_t state,
                                               WalkContext& context) {
  if (cancel_requested(context.progress)) return cancelled();
  // States 0 and 1 are counted, 2 and 3 only when hidden objects are included, and any other value
  // counts nothing.
  if (state < 0 || state >= 4) return {};
  if (state >= 2 && !include_hidden) return {};
  const bool own_mark = stone_marked(object);
  // A mark on a group reaches all its descendants through the recursion, and a member cannot
  // switch it off.
  const bool marked = inherited_mark || own_mark;

  // Neither kind has a measuring routine, so a marked one can only be reported as unsized.
  if (std::holds_alternative<jcd::Curve>(object.kind) ||
      std::holds_alternative<jcd::Block>(object.kind)) {
    if (marked) context.unsized += 1;
    return {};
  }
  if (const auto* surface = std::get_if<jcd::Surface>(&object.kind)) {
    if (!marked) return {};
    auto counted = count_native_gem(object, *surface, context);
    if (!counted) return std::unexpected(std::move(counted.error()));
    if (!*counted) context.unsized += 1;
    return {};
  }
  if (const auto* facet = std::get_if<jcd::Facet>(&object.kind)) {
    if (!marked) return {};
    return count_mesh(object, *facet, context);
  }
  if (const auto* group = std::get_if<jcd::Group>(&object.kind)) {
    std::size_t considered = group->members.size();
    // With hidden objects left out and the subtractors not shown, only the first member of such a
    // group is walked. The min keeps an empty group at zero.
    if (!include_hidden && api::group_subtype(*group) == api::kSubtractiveSubtype &&
        !api::subtractors_shown(object))
      considered = std::min<std::size_t>(considered, 1);
    for (std::size_t i = 0; i < considered; ++i) {
      const auto member_state = api::group_member_state(object, i);
      if (!member_state) continue;
      // The member's own state is passed down, not the group's, so each level is filtered by what
      // group_member_state says of it.
      if (auto ok = count_object(group->members[i], include_hidden, marked, *member_state, context);
          !ok)
        return ok;
    }
    return {};
  }
  // References are counted without looking at the mark, unlike surfaces and meshes.
  if (const auto* ref = std::get_if<jcd::Ref>(&object.kind))
    return count_reference(object, *ref, context);
  return {};  // Axis
}

}  // namespace ov::schedule::stone_schedule
