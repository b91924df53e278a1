/*
 * Sorts the vertices of a polygon mesh into connected components and cuts a mesh into one
 * renumbered shell per component. Faces come as a list of corner counts and one flat index list; a
 * cursor walks the second by the first, and both must end together. The components are lists of
 * vertex numbers, which the shell split takes as input and which can also gather the matching
 * points. The loops poll the progress handle, and a cancel comes back as an error, not as a
 * partial result.
 */
#include "ov-schedule/gem_mesh.hpp"

#include <limits>
#include <utility>

#include "ov-core/stop.hpp"
#include "face_walk.hpp"

namespace ov::schedule::stone_schedule {
namespace {

constexpr std::uint64_t kNoOwner = std::numeric_limits<std::uint64_t>::max();

std::unexpected<session::SessionError> fail(std::string_view text) {
  return std::unexpected(schedule_failure(text));
}

// Runs `take(i)` for i in 0..count, with the gathering helpers' cancellation points.
template <class T, class Take>
std::expected<std::vector<T>, std::string_view> gather(std::size_t count,
                                                       const session::ProgressHandle* progress, Take take) {
  if (cancel_requested(progress)) return std::unexpected(kCancelledText);
  std::vector<T> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (cancel_due(progress, i)) return std::unexpected(kCancelledText);
    out.push_back(take(i));
  }
  // Catches a cancel that arrived after the last poll inside the loop, so that a cancelled run
  // does not hand back a full vector.
  if (cancel_requested(progress)) return std::unexpected(kCancelledText);
  return out;
}

Point3f position(const jcd::JcdPoint& p) { return {p.x, p.y, p.z}; }

}  // namespace

// A root is an entry that is its own parent. On the way up, each visited entry is pointed at its
// grandparent, which shortens later searches but means that a lookup writes to the table. With
// parent = {0, 0, 1, 2} and x = 3, entry 3 is set to 1, then entry 1 to 0, and 0 is returned.
std::expected<std::uint64_t, session::SessionError> union_find_root(std::span<std::uint64_t> parent,
                                                           std::uint64_t x,
                                                           const session::ProgressHandle* progress) {
  core::require(x < parent.size(), "union-find element outside its table");
  for (std::uint64_t step = 0; parent[x] != x; ++step) {
    if (cancel_due(progress, step)) return fail(kCancelledText);
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

// Joins the corners of each face to the face's first corner. Vertices are connected through shared
// index numbers, not through equal coordinates, and a vertex that no face uses lands in no
// component. Components are ordered by root number: faces (5,0,1) and (2,3,4) have roots 5 and 2,
// so {2,3,4} comes before {0,1,5}. Vertex numbers within a component ascend.
std::expected<std::vector<MeshComponent>, session::SessionError> split_mesh_components(
    std::uint64_t vertex_count, std::span<const std::uint32_t> face_sizes,
    std::span<const std::uint32_t> face_indices, const session::ProgressHandle* progress) {
  if (cancel_requested(progress)) return fail(kCancelledText);
  std::vector<std::uint64_t> rep(vertex_count);
  std::vector<std::uint8_t> used(vertex_count, 0);
  for (std::uint64_t i = 0; i < vertex_count; ++i) {
    if (cancel_due(progress, i)) return fail(kCancelledText);
    rep[i] = i;
  }
  std::uint64_t cursor = 0;
  std::uint64_t corner_step = 0;
  for (const std::uint32_t raw_size : face_sizes) {
    if (cancel_requested(progress)) return fail(kCancelledText);
    const auto face =
        next_face(raw_size, cursor, face_indices.size(), {"面索引溢出", "面索引越界"});
    if (!face) return fail(face.error());
    if (face->size < 3) return fail("宝石面退化");
    for (std::uint64_t k = cursor; k < face->end; ++k, ++corner_step) {
      if (cancel_due(progress, corner_step)) return fail(kCancelledText);
      const std::uint64_t v = face_indices[k];
      if (v >= vertex_count) return fail("顶点索引越界");
      used[v] = 1;
      const auto root = union_find_root(rep, v, progress);
      if (!root) return std::unexpected(root.error());
      // The first corner needs no join, but it had to pass the range check above, because the
      // later corners look it up again.
      if (k == cursor) continue;
      const auto first = union_find_root(rep, face_indices[cursor], progress);
      if (!first) return std::unexpected(first.error());
      // The link is made between roots, so whole trees merge. When both roots are the same, the
      // write leaves that root its own parent.
      rep[*root] = *first;
    }
    cursor = face->end;
  }
  if (cursor != face_indices.size()) return fail("面索引长度不匹配");

  std::map<std::uint64_t, MeshComponent> by_representative;
  for (std::uint64_t v = 0; v < vertex_count; ++v) {
    if (cancel_due(progress, v)) return fail(kCancelledText);
    if (!used[v]) continue;
    const auto root = union_find_root(rep, v, progress);
    if (!root) return std::unexpected(root.error());
    by_representative[*root].push_back(v);
  }
  auto components = collect_components(std::move(by_representative), progress);
  if (!components) return fail(components.error());
  return *std::move(components);
}

// The first pass notes for each vertex its component and its position there; the second copies
// each face to the shell of its first corner, with corners rewritten to those positions. In
// component {2,3,4}, corner 3 becomes 1, so points gathered in component order fit the new
// indices.
std::expected<std::vector<ConnectedShell>, session::SessionError> split_connected_shells(
    std::uint64_t vertex_count, std::span<const std::int32_t> polygon_sizes,
    std::span<const std::uint32_t> polygon_indices, std::span<const MeshComponent> components,
    const session::ProgressHandle* progress) {
  struct Owner {
    std::uint64_t shell = kNoOwner;
    std::uint32_t position = 0;
  };
  std::vector<Owner> owners(vertex_count);
  for (std::uint64_t shell = 0; shell < components.size(); ++shell) {
    const MeshComponent& component = components[shell];
    for (std::uint64_t j = 0; j < component.size(); ++j) {
      if (cancel_requested(progress)) return fail(kCancelledText);
      const std::uint64_t v = component[j];
      if (v >= vertex_count) return fail("shell vertex out of range");
      // Also refuses a vertex listed twice in the same component, since its owner is already set
      // by then.
      if (owners[v].shell != kNoOwner) return fail("overlapping connected shells");
      if (j > std::numeric_limits<std::uint32_t>::max()) return fail(kIntegerConversionText);
      owners[v] = {shell, static_cast<std::uint32_t>(j)};
    }
  }

  std::vector<ConnectedShell> shells(components.size());
  std::uint64_t cursor = 0;
  for (const std::int32_t size : polygon_sizes) {
    if (cancel_requested(progress)) return fail(kCancelledText);
    const auto face = next_face(static_cast<std::uint32_t>(size), cursor, polygon_indices.size(),
                                {"shell topology overflow", "shell face out of range"});
    if (!face) return fail(face.error());
    // Must come before the read below: an empty face at the end of the list would leave the cursor
    // one past the last index.
    if (size == 0) return fail("empty shell face");
    const std::uint64_t first = polygon_indices[cursor];
    if (first >= vertex_count) return fail("shell vertex out of range");
    if (owners[first].shell == kNoOwner) return fail("unassigned shell face");
    ConnectedShell& shell = shells[owners[first].shell];
    shell.polygon_sizes.push_back(size);
    for (std::uint64_t k = cursor; k < face->end; ++k) {
      const std::uint64_t v = polygon_indices[k];
      if (v >= vertex_count) return fail("shell vertex out of range");
      // A corner without an owner is refused here too, because kNoOwner differs from the first
      // corner's shell.
      if (owners[v].shell != owners[first].shell) return fail("face crosses connected shells");
      shell.polygon_indices.push_back(owners[v].position);
    }
    cursor = face->end;
  }
  if (cursor != polygon_indices.size()) return fail("shell index count mismatch");
  return shells;
}

// The measurement takes no progress handle, so a cancel is noticed before and after it but not
// during it. An empty optional is the measurement's own answer and is kept apart from the cancel
// error.
std::expected<std::optional<geometry::GemGirdle>, std::string_view> measure_gem_checked(
    std::span<const Point3f> points, const session::ProgressHandle* progress) {
  if (cancel_requested(progress)) return std::unexpected(kCancelledText);
  auto girdle = geometry::gem_measurement::measure_gem(points);
  if (cancel_requested(progress)) return std::unexpected(kCancelledText);
  return girdle;
}

std::expected<std::vector<Point3f>, std::string_view> gather_points(
    std::span<const jcd::JcdPoint> points, const session::ProgressHandle* progress) {
  return gather<Point3f>(points.size(), progress,
                         [&](std::size_t i) { return position(points[i]); });
}

std::expected<std::vector<Point3f>, std::string_view> gather_points_by_index(
    std::span<const jcd::JcdPoint> points, std::span<const std::uint64_t> indices,
    const session::ProgressHandle* progress) {
  return gather<Point3f>(indices.size(), progress, [&](std::size_t i) {
    core::require(indices[i] < points.size(), "gathered point index out of range");
    return position(points[indices[i]]);
  });
}

std::expected<std::vector<jcd::JcdPoint>, std::string_view> gather_stored_points_by_index(
    std::span<const jcd::JcdPoint> points, std::span<const std::uint64_t> indices,
    const session::ProgressHandle* progress) {
  return gather<jcd::JcdPoint>(indices.size(), progress, [&](std::size_t i) {
    core::require(indices[i] < points.size(), "gathered point index out of range");
    return points[indices[i]];
  });
}

std::expected<std::vector<MeshComponent>, std::string_view> collect_components(
    std::map<std::uint64_t, MeshComponent>&& by_representative, const session::ProgressHandle* progress) {
  // The callback ignores its index and advances this iterator instead. That relies on gather
  // calling it once per element, in order, and it keeps the map's key order.
  auto it = by_representative.begin();
  return gather<MeshComponent>(by_representative.size(), progress,
                               [&](std::size_t) { return std::move((it++)->second); });
}

}  // namespace ov::schedule::stone_schedule
