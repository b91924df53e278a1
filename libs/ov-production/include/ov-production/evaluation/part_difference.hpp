// The difference step of the production tree: every base part loses the cutters whose boxes
// meet its own box; cutters that cannot touch a part stay out of its Boolean altogether.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ov-session/session_error.hpp"
#include "ov-production/scheduling/admission.hpp"
#include "ov-production/job/face_provenance.hpp"
#include "ov-production/evaluation/part_boolean.hpp"
#include "ov-production/evaluation/part_box.hpp"
#include "ov-production/evaluation/part_composition.hpp"
#include "ov-solid/reference_face_sources.hpp"

namespace ov::production {

// `base` minus every cutter i (i below both list lengths, in order) whose box meets the base's
// box, through face_provenance::boolean_items (difference, grouped union allowed); each such
// cutter's provenance merged into the base's (merge_cutter_provenance) and the result's face
// keys replacing the provenance's. No meeting cutter: the base unchanged. No value when the
// result has no triangles. The Boolean's error passes unchanged.
std::expected<std::optional<ExchangePart>, session::SessionError> subtract_overlapping_cutters(
    const ExchangePart& base, std::span<const ExchangePart> cutters,
    std::span<const PartBox> cutter_boxes, solid::ReferenceSolidCache& cache,
    const PartBackend& backend = solid_part_backend());

// Worker caches keep a stitch tolerance only within 0..0.0005 mm and run 1..12 threads.
inline constexpr double kMaxWorkerCacheTolerance = 0.0005;
inline constexpr std::uint64_t kMaxWorkerCacheThreads = 12;
// `tolerance` when finite and within 0..0.0005, else 0.
double worker_cache_tolerance(double tolerance);
// `n` clamped to 1..12.
std::uint64_t worker_cache_threads(std::uint64_t n);

// The admission weight of one difference worker: its cache may come to hold every input, so
// 256 MiB + 1280 B per face + 64 B per vertex of all parts and all cutters, saturating.
std::uint64_t worker_cache_weight_bytes(std::span<const ExchangePart> parts,
                                        std::span<const ExchangePart> cutters);

// The results of subtracting `cutters` from every part, in part order, vanished parts left out;
// the cutters' boxes are computed once. Without `parallel`, or with one part, the parts are
// subtracted one after another on this thread and the first error is returned unchanged.
// Otherwise a team of scoped workers (at most the parts, the cache's thread count and the
// processors; with a controller also its worker limit) claims parts from a shared counter, each
// worker with a cache of its own; with a controller every worker is first admitted for
// worker_cache_weight_bytes. Errors then, after "生产导出：": the first failure's display text
// (a worker the system would not start: the refusal's own text),
// "减体工作线程异常；未写入目标文件" (a worker ended abnormally),
// "减体计算已取消" (cancelled under a controller), "自适应减体任务未完整返回" (a part came back
// from no worker under a controller; without one the worker text). A weight above what the
// machine allows leaves "减体缓存估算需 {} MiB，超过当前机器允许的 {} MiB" in the controller.
std::expected<std::vector<ExchangePart>, session::SessionError> evaluate_difference(
    std::vector<ExchangePart> parts, std::span<const ExchangePart> cutters,
    solid::ReferenceSolidCache& cache, bool parallel,
    const std::shared_ptr<AdmissionController>& controller,
    const PartBackend& backend = solid_part_backend());

}  // namespace ov::production
