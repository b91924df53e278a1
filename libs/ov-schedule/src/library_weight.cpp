/*
 * Computes volumes, carat weights and girdle measurements for stones given as polygon meshes. A
 * library is processed once, slot by slot, into maps keyed by library index; later lookups resolve
 * a slot number through its reference chain and read the map under the slot found at the end.
 * Loose meshes are split into components first and weighed as the sum of their shells. Two kinds
 * of failure are kept apart: an error stops the work, while an empty optional says that the stone
 * has no usable value.
 */
#include "ov-schedule/library_weight.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "ov-schedule/gem_mesh.hpp"
#include "ov-scene/reference_chain.hpp"
#include "face_walk.hpp"

namespace ov::schedule {

using stone_schedule::cancel_due;
using stone_schedule::cancel_requested;
using stone_schedule::kCancelledText;
using stone_schedule::kIntegerConversionText;
using stone_schedule::schedule_failure;
using stone_schedule::Vec3d;

namespace {

std::unexpected<session::SessionError> fail(std::string_view text) {
  return std::unexpected(schedule_failure(text));
}

// Gives null both without a library and for a chain that does not resolve. In these cases
// placement is left unwritten, so callers have to test the pointer before they use the matrix.
const scene::LibrarySlot* resolved_slot(const LibraryStoneData& data, std::uint32_t index,
                                        const geometry::Mat4& base, geometry::Mat4* placement) {
  if (!data.slots) return nullptr;
  const auto resolved =
      scene::resolve_reference_chain(*data.slots, static_cast<std::int32_t>(index), base);
  if (!resolved) return nullptr;
  if (placement != nullptr) *placement = resolved->transform;
  return resolved->slot;
}

// Measuring a stone needs about this much memory; smaller and larger stones are refused by the
// measurement before it allocates.
constexpr std::uint64_t kMeasureBytesPerVertex = 256;
constexpr std::uint64_t kMeasureBaseBytes = 65'536;
constexpr std::uint64_t kSlotMapBytes = 1024;
constexpr std::size_t kMeasuredMin = 8;
constexpr std::size_t kMeasuredMax = 600'000;

}  // namespace

// The girdle is looked up under the resolved slot's library index, not under the index passed in,
// so a slot that refers to another one uses that one's measurement, placed by the transform of the
// whole chain.
std::optional<double> LibraryStoneData::placed_girdle_size(std::uint32_t index,
                                                           const geometry::Mat4& base) const {
  geometry::Mat4 placement;
  const scene::LibrarySlot* slot = resolved_slot(*this, index, base, &placement);
  if (slot == nullptr) return std::nullopt;
  const auto girdle = girdles.find(slot->library_index);
  if (girdle == girdles.end()) return std::nullopt;
  return girdle->second.placed_size(placement);
}

bool LibraryStoneData::has_girdle(std::uint32_t index) const {
  const scene::LibrarySlot* slot = resolved_slot(*this, index, geometry::Mat4::identity(), nullptr);
  return slot != nullptr && girdles.contains(slot->library_index);
}

namespace library_weight {

// Corners arrive as signed numbers, so an index of 2,147,483,648 or more shows up as negative and
// is refused before it can be used for access. The subtraction runs in double because the
// reference is double.
std::expected<Vec3d, std::string_view> shell_vertex(std::span<const geometry::Point3f> vertices,
                                                    const Vec3d& reference, std::int32_t corner) {
  if (corner < 0) return std::unexpected(kIntegerConversionText);
  if (static_cast<std::uint64_t>(corner) >= vertices.size()) {
    return std::unexpected(std::string_view("宝石顶点越界"));
  }
  const geometry::Point3f& p = vertices[static_cast<std::size_t>(corner)];
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
    return std::unexpected(std::string_view("宝石含无效坐标"));
  }
  return Vec3d{p.x - reference[0], p.y - reference[1], p.z - reference[2]};
}

// Cuts each face into a fan of triangles around its first corner and adds the signed volume of the
// tetrahedron between each triangle and vertex 0. For a closed, consistently wound mesh the
// outside parts cancel. With corners (0,0,0), (1,0,0), (0,1,0) and (0,0,1), three faces touch the
// reference and add 0, and the fourth gives ±1/6.
std::expected<std::optional<double>, session::SessionError> shell_volume(
    std::span<const geometry::Point3f> vertices, std::span<const std::uint32_t> face_sizes,
    std::span<const std::uint32_t> face_indices, const session::ProgressHandle& progress) {
  if (vertices.empty()) return std::nullopt;
  const Vec3d reference = {vertices[0].x, vertices[0].y, vertices[0].z};
  auto corner = [&](std::uint64_t at) {
    return shell_vertex(vertices, reference, static_cast<std::int32_t>(face_indices[at]));
  };
  double sum = 0;
  std::uint64_t start = 0;
  for (const std::uint32_t raw_size : face_sizes) {
    if (cancel_requested(progress)) return fail(kCancelledText);
    const auto face = stone_schedule::next_face(raw_size, start, face_indices.size(),
                                                {"宝石面索引溢出", "宝石面索引越界"});
    if (!face) return fail(face.error());
    // Such a face means no volume here, whereas split_mesh_components reports an error for it.
    if (face->size < 3) return std::nullopt;
    // A face of four corners gives the triangles (0,1,2) and (0,2,3); the bound k + 1 keeps the
    // third corner inside the face.
    for (std::uint64_t k = 1; k + 1 < static_cast<std::uint64_t>(face->size); ++k) {
      const auto p = corner(start);
      if (!p) return fail(p.error());
      const auto q = corner(start + k);
      if (!q) return fail(q.error());
      const auto r = corner(start + k + 1);
      if (!r) return fail(r.error());
      const Vec3d qr = {(*q)[1] * (*r)[2] - (*q)[2] * (*r)[1],
                        (*q)[2] * (*r)[0] - (*q)[0] * (*r)[2],
                        (*q)[0] * (*r)[1] - (*q)[1] * (*r)[0]};
      sum += ((*p)[0] * qr[0] + (*p)[1] * qr[1] + (*p)[2] * qr[2]) / 6.0;
    }
    start = face->end;
  }
  if (start != face_indices.size()) return fail("宝石面索引长度不符");
  // The sign depends only on the winding direction, so a mesh with inward faces yields the same
  // volume.
  const double volume = std::abs(sum);
  // NaN fails both comparisons, so it ends as no volume, like infinity and sums of 1e-12 or less.
  if (volume > 1e-12 && volume < std::numeric_limits<double>::infinity()) return volume;
  return std::nullopt;
}

// Shells are measured one at a time because the absolute value is taken per shell: signed volumes
// of +5 and -3 count as 8, where a single pass over the whole mesh would give 2.
std::expected<std::optional<double>, session::SessionError> stone_carats(
    std::span<const geometry::Point3f> vertices, std::span<const std::uint32_t> face_sizes,
    std::span<const std::uint32_t> face_indices, const session::ProgressHandle& progress) {
  const auto components =
      stone_schedule::split_mesh_components(vertices.size(), face_sizes, face_indices, &progress);
  if (!components) return std::unexpected(components.error());
  if (components->empty()) return std::nullopt;

  constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> component_of(vertices.size(), kNone);
  for (std::uint64_t c = 0; c < components->size(); ++c) {
    for (const std::uint64_t v : (*components)[c]) component_of[v] = c;
  }

  // The indices stay those of the whole mesh, so shell_volume gets the full vertex list and uses
  // the same reference point for each shell.
  struct Faces {
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint32_t> indices;
  };
  std::vector<Faces> faces(components->size());
  std::uint64_t start = 0;
  for (const std::uint32_t raw_size : face_sizes) {
    if (cancel_requested(progress)) return fail(kCancelledText);
    const auto face = stone_schedule::next_face(raw_size, start, face_indices.size(),
                                                {"宝石面索引越界", "宝石面索引越界"});
    if (!face) return fail(face.error());
    if (face->size == 0) return fail("宝石面为空");
    const std::uint32_t first = face_indices[start];
    if (first >= vertices.size() || component_of[first] == kNone) return fail("宝石顶点越界");
    Faces& target = faces[component_of[first]];
    target.sizes.push_back(raw_size);
    for (std::uint64_t k = start; k < face->end; ++k) {
      if (static_cast<std::int32_t>(face_indices[k]) < 0) return fail(kIntegerConversionText);
      target.indices.push_back(face_indices[k]);
    }
    start = face->end;
  }

  double carats = 0;
  for (const Faces& shell : faces) {
    const auto volume = shell_volume(vertices, shell.sizes, shell.indices, progress);
    if (!volume) return std::unexpected(volume.error());
    // One shell without a volume leaves the whole stone without a weight, instead of a sum that
    // lacks a part.
    if (!*volume) return std::nullopt;
    carats += **volume * stone_schedule::kCaratsPerCubicMm;
  }
  return carats;
}

std::expected<LibraryStoneData, session::SessionError> library_stone_volumes(
    std::shared_ptr<const scene::GemLibrary> slots, const session::ProgressHandle& progress,
    ScheduleBudget& budget) {
  if (cancel_requested(progress)) return fail(kCancelledText);
  // The count has to be read before slots is moved into data below.
  const std::uint64_t slot_count = slots ? slots->size() : 0;
  std::uint64_t map_bytes = 0;
  if (__builtin_mul_overflow(slot_count, kSlotMapBytes, &map_bytes)) {
    return fail(ScheduleBudget::kOverflowText);
  }
  if (const auto charged = budget.charge(map_bytes); !charged) return fail(charged.error());

  LibraryStoneData data;
  data.slots = std::move(slots);
  if (!data.slots) return data;
  for (const scene::LibrarySlot& slot : *data.slots) {
    if (cancel_requested(progress)) return fail(kCancelledText);
    if (!slot.facet_mesh) continue;
    const scene::FacetMesh& mesh = *slot.facet_mesh;
    const auto volume =
        shell_volume(mesh.points, mesh.polygon_sizes, mesh.polygon_indices, progress);
    if (!volume) return std::unexpected(volume.error());
    // A slot without a usable volume simply gets no entry, and its girdle is still measured.
    if (*volume) data.volumes[slot.library_index] = **volume;

    auto measuring = budget.open_reservation();
    // Clamped to zero because the unsigned difference would wrap to a huge number once the charges
    // exceed the limit.
    const std::uint64_t available =
        budget.limit > budget.charged ? budget.limit - budget.charged : 0;
    const std::size_t n = mesh.points.size();
    if (n >= kMeasuredMin && n <= kMeasuredMax) {
      // With n capped at 600,000 the product cannot overflow: the largest need is 153,665,536
      // bytes and the smallest, for 8 points, 67,584.
      const std::uint64_t need = n * kMeasureBytesPerVertex + kMeasureBaseBytes;
      if (need > available || !measuring ||
          !measuring->try_resize(need, std::min(need, measuring->allocated()), false)) {
        return fail(ScheduleBudget::kInsufficientText);
      }
    }
    const auto girdle = stone_schedule::measure_gem_checked(mesh.points, &progress);
    if (!girdle) return fail(girdle.error());
    if (*girdle) data.girdles[slot.library_index] = **girdle;
    if (measuring) measuring->release();
  }
  return data;
}

}  // namespace library_weight
}  // namespace ov::schedule
