// Enclosed volumes and carat weights of faceted gem meshes, and the measured stones of the
// mounted gem library for one schedule computation. 0.0176 carats per cubic millimetre.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "ov-schedule/stone_schedule.hpp"
#include "ov-schedule/failure.hpp"
#include "ov-schedule/gem_geometry.hpp"
#include "ov-geometry/gem_measurement.hpp"
#include "ov-scene/gem_library.hpp"

namespace ov::schedule {

// The measured stones of the mounted gem library, built once per computation.
struct LibraryStoneData {
  std::shared_ptr<const scene::GemLibrary> slots;        // null when no library is mounted
  std::map<std::uint64_t, geometry::GemGirdle> girdles;  // by the slot's library index
  std::map<std::uint64_t, double> volumes;               // mm3, by the slot's library index
  bool standard_library = false;  // set by the caller from the library's digest

  // The girdle size of the stone at `index` placed by `base` (references followed): absent with
  // no library, a broken reference chain, no girdle for the target slot, or a placement that
  // does not scale the girdle plane uniformly.
  std::optional<double> placed_girdle_size(std::uint32_t index, const geometry::Mat4& base) const;
  // Whether the stone at `index` (references followed from the identity) has a girdle measure.
  bool has_girdle(std::uint32_t index) const;
};

namespace library_weight {

// The enclosed volume |sum of P . (Q x R) / 6| of the faces fanned from their first corners,
// relative to vertex 0. Absent with no vertices, a face under 3 corners, or a total that is not
// above 1e-12 and finite. Errors: kIntegerConversionText, "宝石面索引溢出", "宝石面索引越界",
// "宝石面索引长度不符" (faces leave indices over), the corner errors of shell_vertex, and the
// cancellation (read before each face).
std::expected<std::optional<double>, session::SessionError> shell_volume(
    std::span<const geometry::Point3f> vertices, std::span<const std::uint32_t> face_sizes,
    std::span<const std::uint32_t> face_indices, const session::ProgressHandle& progress);

// The vertex at `corner` minus `reference`: kIntegerConversionText for a negative corner,
// "宝石顶点越界" past the vertices, "宝石含无效坐标" for a non-finite coordinate.
std::expected<stone_schedule::Vec3d, std::string_view> shell_vertex(
    std::span<const geometry::Point3f> vertices, const stone_schedule::Vec3d& reference,
    std::int32_t corner);

// The carats of a gem mesh of one or more shells: each connected component's shell volume x
// 0.0176, summed. Absent with no component or when one shell has no volume. Errors of the
// component split, "宝石面索引越界", "宝石面为空", "宝石顶点越界", kIntegerConversionText and
// the cancellation.
std::expected<std::optional<double>, session::SessionError> stone_carats(
    std::span<const geometry::Point3f> vertices, std::span<const std::uint32_t> face_sizes,
    std::span<const std::uint32_t> face_indices, const session::ProgressHandle& progress);

// The volume and girdle of every facet slot of the library (`slots` null: none mounted).
// Charges the budget 1024 bytes per slot for the whole computation, and admits each measured
// stone of 8 to 600,000 vertices through a temporary reservation of 256 bytes per vertex plus
// 64 KiB, given back before the next slot. Errors: the budget's texts, shell_volume's, and the
// cancellation (read first and around each slot's measurement). standard_library comes back
// false.
std::expected<LibraryStoneData, session::SessionError> library_stone_volumes(
    std::shared_ptr<const scene::GemLibrary> slots, const session::ProgressHandle& progress,
    ScheduleBudget& budget);

}  // namespace library_weight
}  // namespace ov::schedule
