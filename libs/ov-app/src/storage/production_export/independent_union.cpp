/*
 * Unites a group of parts into a single part, with helpers that tell whether a group qualifies for
 * a worker and estimate its memory from its position and triangle totals. Sums and products
 * saturate, so a huge group gets a huge estimate instead of a small wrapped one.
 */
#include "ov-app/storage/production_export/independent_union.hpp"

#include <algorithm>
#include <limits>

#include "ov-core/stop.hpp"

namespace ov::app::independent_union {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares against kMax - b because a + b itself could wrap: kMax - 1 plus 5 gives kMax.
  return a > kMax - b ? kMax : a + b;
}
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // The a != 0 test also guards the division.
  return a != 0 && b > kMax / a ? kMax : a * b;
}

}  // namespace

bool is_worker_group(std::span<const ExchangePart> group) {
  return group.size() >= kMinWorkerGroup && group.size() <= kMaxWorkerGroup &&
         std::all_of(group.begin(), group.end(), [](const ExchangePart& part) {
           return part.provenance.face_sources != nullptr;
         });
}

GroupFigures group_figures(std::span<const ExchangePart> group) {
  GroupFigures figures;
  for (const ExchangePart& part : group) {
    figures.positions = saturating_add(figures.positions, part.mesh.positions.size());
    figures.triangles = saturating_add(figures.triangles, part.mesh.triangles.size());
  }
  return figures;
}

std::uint64_t group_estimate_bytes(const GroupFigures& figures) {
  return saturating_add(
      saturating_add(saturating_mul(kBytesPerTriangle, figures.triangles), kGroupBaseBytes),
      saturating_mul(kBytesPerPosition, figures.positions));
}

std::expected<ExchangePart, SessionError> union_group(std::span<const ExchangePart> group,
                                                      solid::ReferenceSolidCache& cache,
                                                      const PartBackend& backend) {
  // An empty group stops the program, since group.front() is read below.
  core::require(!group.empty(), "an independent union group is never empty");
  auto provenance = compose_provenance(group);
  if (!provenance) return std::unexpected(std::move(provenance.error()));
  auto united =
      face_provenance::boolean_items(kernel::BooleanOp::Union, group, cache, true, backend);
  if (!united) return std::unexpected(std::move(united.error()));
  // The composed provenance is kept except for its face sources, which must describe the united
  // mesh rather than the inputs. The layer comes from the first part.
  provenance->face_sources = std::move(united->face_sources);
  return ExchangePart{std::move(united->mesh), std::move(*provenance), group.front().layer};
}

}  // namespace ov::app::independent_union
