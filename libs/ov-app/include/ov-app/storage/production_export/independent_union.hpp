// The unions of independent groups of exchange parts (groups whose boxes cannot meet): one part
// per group, its faces keeping their source keys. Large groups are the expensive ones; their
// size figures and memory estimate decide whether they may be handed to a worker.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ov-app/session_error.hpp"
#include "ov-app/storage/production_export/face_provenance.hpp"
#include "ov-app/storage/production_export/part_boolean.hpp"
#include "ov-solid/reference_face_sources.hpp"

namespace ov::app::independent_union {

inline constexpr std::size_t kMinWorkerGroup = 33;
inline constexpr std::size_t kMaxWorkerGroup = 1024;
inline constexpr std::uint64_t kGroupBaseBytes = 268'435'456;  // 256 MiB per group
inline constexpr std::uint64_t kBytesPerTriangle = 1280;
inline constexpr std::uint64_t kBytesPerPosition = 64;

// A group a worker may unite: 33 to 1024 parts, every one with face keys.
bool is_worker_group(std::span<const ExchangePart> group);

// Positions and triangles of a group, each sum saturating at 2^64 - 1.
struct GroupFigures {
  std::uint64_t positions = 0;
  std::uint64_t triangles = 0;
};
GroupFigures group_figures(std::span<const ExchangePart> group);

// The memory a worker's union of the group may need: 1280 T + 256 MiB + 64 P, every step
// saturating at 2^64 - 1.
std::uint64_t group_estimate_bytes(const GroupFigures& figures);

// One part for a non-empty group: the union of its meshes (grouped union allowed), the composed
// provenance of the group with the union's face keys, the layer of the first part. Errors of the
// provenance composition and of the Boolean pass unchanged.
std::expected<ExchangePart, SessionError> union_group(
    std::span<const ExchangePart> group, solid::ReferenceSolidCache& cache,
    const PartBackend& backend = solid_part_backend());

}  // namespace ov::app::independent_union
