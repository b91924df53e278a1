// The unions of independent groups of exchange parts (groups whose boxes cannot meet): one part
// per group, its faces keeping their source keys. Large groups are the expensive ones; their
// size figures and memory estimate decide whether they may be handed to a worker.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "ov-session/session_error.hpp"
#include "ov-production/job/face_provenance.hpp"
#include "ov-production/evaluation/part_boolean.hpp"
#include "ov-solid/reference_face_sources.hpp"

namespace ov::production {
class AdmissionController;
}

namespace ov::production::independent_union {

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
std::expected<ExchangePart, session::SessionError> union_group(
    std::span<const ExchangePart> group, solid::ReferenceSolidCache& cache,
    const PartBackend& backend = solid_part_backend());
// union_group on a group the caller gives up: its meshes become the Boolean's operands without
// a copy (face_provenance::boolean_taking_items).
std::expected<ExchangePart, session::SessionError> union_taking_group(
    std::vector<ExchangePart> group, solid::ReferenceSolidCache& cache,
    const PartBackend& backend = solid_part_backend());

// One part per group, in group order, for groups that cannot meet. Groups that a worker may unite
// (is_worker_group) are imported on this thread and united by scoped worker threads, each
// admitted by `controller` for its group's estimate, at most 2 at a time (3 when the
// controller allows 8 or more workers); every other group is united here by union_group, after
// the running workers have been joined. Everything runs here, serially, when the cache has no
// cancellation flag or any worker group's estimate exceeds what the machine allows. Errors,
// after "生产导出：": the controller's recorded message or "独立组合计算已取消" when the run is
// stopped or cancelled; "独立组合任务估算需 {} MiB，超过允许的 {} MiB" (over the limit while
// workers run) and "减体缓存估算需 {} MiB，超过当前机器允许的 {} MiB" (over it with none running),
// both also left in the controller; a worker's first failure; the refusal's own text when the
// system would not start a worker; "独立组合工作线程异常；未写入目标文件" (a worker ended
// abnormally);
// "独立组合任务未完整返回". Every worker is joined before the call returns.
std::expected<std::vector<ExchangePart>, session::SessionError> run(
    std::vector<std::vector<ExchangePart>> groups, solid::ReferenceSolidCache& cache,
    const std::shared_ptr<AdmissionController>& controller,
    const PartBackend& backend = solid_part_backend());

}  // namespace ov::production::independent_union
