// Faceted gem meshes as the stone recognisers read them: the split into connected components
// and shells, cancellable gathering of stored points, and a cancellable gem measurement.
// Errors are "石单统计失败：" texts; the gathering helpers return the bare cancellation text for
// their caller to wrap.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "ov-schedule/failure.hpp"
#include "ov-geometry/gem_measurement.hpp"

namespace ov::schedule::stone_schedule {

using geometry::Point3f;

// The vertex indices of one connected component, ascending.
using MeshComponent = std::vector<std::uint64_t>;

// One component's polygons: sizes in the mesh's polygon order, corners renumbered to positions
// in the component's vertex list.
struct ConnectedShell {
  std::vector<std::int32_t> polygon_sizes;
  std::vector<std::uint32_t> polygon_indices;

  bool operator==(const ConnectedShell&) const = default;
};

// The connected components of a mesh (faces sharing a vertex are connected), in ascending order
// of their representative vertex; vertices no face uses belong to none. Sizes are read as signed
// 32-bit values. Errors, the first in face order: a negative size (kIntegerConversionText),
// "面索引溢出", "面索引越界" (a face past the index list), "宝石面退化" (under 3 corners),
// "顶点索引越界", and "面索引长度不匹配" when the faces leave indices over.
std::expected<std::vector<MeshComponent>, session::SessionError> split_mesh_components(
    std::uint64_t vertex_count, std::span<const std::uint32_t> face_sizes,
    std::span<const std::uint32_t> face_indices, const session::ProgressHandle* progress);

// One shell per component: each polygon goes to the shell of its first vertex. Errors: "shell
// vertex out of range", "overlapping connected shells", "shell topology overflow", "shell face
// out of range", "empty shell face", "unassigned shell face", "face crosses connected shells",
// "shell index count mismatch", and kIntegerConversionText for a negative size.
std::expected<std::vector<ConnectedShell>, session::SessionError> split_connected_shells(
    std::uint64_t vertex_count, std::span<const std::int32_t> polygon_sizes,
    std::span<const std::uint32_t> polygon_indices, std::span<const MeshComponent> components,
    const session::ProgressHandle* progress);

// The root of x in a union-find parent array, halving the path on the way ("石单统计失败：操作已
// 取消" when cancelled, read before the first step and every 1024 steps). x must be in range.
std::expected<std::uint64_t, session::SessionError> union_find_root(std::span<std::uint64_t> parent,
                                                           std::uint64_t x,
                                                           const session::ProgressHandle* progress);

// gem_measurement::measure_gem with the cancel request read before and after it.
std::expected<std::optional<geometry::GemGirdle>, std::string_view> measure_gem_checked(
    std::span<const Point3f> points, const session::ProgressHandle* progress);

// The gathering helpers read the cancel request before starting, at every 1024th item from the
// first, and after the last; a request returns kCancelledText and drops what was gathered.

// x, y, z of every stored point.
std::expected<std::vector<Point3f>, std::string_view> gather_points(
    std::span<const jcd::JcdPoint> points, const session::ProgressHandle* progress);
// x, y, z of the stored points named by `indices`, in list order. Every index must be in range.
std::expected<std::vector<Point3f>, std::string_view> gather_points_by_index(
    std::span<const jcd::JcdPoint> points, std::span<const std::uint64_t> indices,
    const session::ProgressHandle* progress);
// The whole stored points named by `indices`, in list order. Every index must be in range.
std::expected<std::vector<jcd::JcdPoint>, std::string_view> gather_stored_points_by_index(
    std::span<const jcd::JcdPoint> points, std::span<const std::uint64_t> indices,
    const session::ProgressHandle* progress);
// The vertex lists of `by_representative`, in key order.
std::expected<std::vector<MeshComponent>, std::string_view> collect_components(
    std::map<std::uint64_t, MeshComponent>&& by_representative, const session::ProgressHandle* progress);

}  // namespace ov::schedule::stone_schedule
