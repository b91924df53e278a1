// Unions of exchange parts group by group: parts whose boxes meet, directly or through a chain
// of meeting boxes, form one group and become one part; parts of different groups never meet in
// a Boolean, so the union of all parts is the list of the groups' unions.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "ov-session/session_error.hpp"
#include "ov-production/job/face_provenance.hpp"
#include "ov-production/evaluation/independent_union.hpp"
#include "ov-production/evaluation/part_boolean.hpp"
#include "ov-solid/reference_face_sources.hpp"

namespace ov::production {

// The admission state of an export's worker jobs; the evaluation only passes it on.
class AdmissionController;

// Candidate pairs the sweep of one composition may test.
inline constexpr std::uint64_t kMaxCompositionPairs = 8'000'000;

// The groups of `parts` as lists of part indices: parts swept in order of their box's minimum x
// (stable, total order of doubles), every following part whose minimum x is not above the
// current maximum x tested, meeting boxes joined. Groups are ordered by their representative
// part index, parts inside a group by index. "生产导出：实体空间组合超过容量" when more than
// 8,000,000 pairs would be tested.
std::expected<std::vector<std::vector<std::size_t>>, session::SessionError> overlap_groups(
    std::span<const ExchangePart> parts);

// The union of the parts of every group, one part per group in group order; fewer than two
// parts come back unchanged. With `parallel`, the cache's grouped union on, a controller whose
// worker limit is at least 2 and two or more groups, the groups go to independent_union::run.
// With the grouped union off, `parallel` and two or more groups of several parts, each group's
// union_group runs on a worker thread (as many as such groups and the controller's worker limit
// allow, each group admitted for its group_estimate_bytes; without a controller, the cache's
// worker limit and the processors bound the workers and nothing is admitted) in a cache of its
// own that takes over this cache's kernel ids, so the results are those of the serial run; the
// entries those caches took on move into `cache` in group order (a group whose cache had to
// reserve ids of its own is united again here). The first failure recorded by a worker is the
// error; "生产导出：实体组合工作线程异常；未写入目标文件", "生产导出：实体组合计算已取消" and
// "生产导出：实体组合任务未完整返回" when a worker ended abnormally, the run was cancelled or a
// group did not come back. With OV_STL_TRACE set every worker group writes "EXCHANGE
// group_union group=G thread=ThreadId(N) parts=P elapsed=T faces=Ok(F)". Any group over the
// machine limit keeps the whole call on this thread. Otherwise the groups are united one after
// another on this thread, the first error ending the call; with `checked_singles` (the parts
// were checked in `cache` just before) a group of one part is passed on as its union would
// give it, without checking the part again.
std::expected<std::vector<ExchangePart>, session::SessionError> compose_overlapping_parts(
    std::vector<ExchangePart> parts, solid::ReferenceSolidCache& cache, bool parallel,
    const std::shared_ptr<AdmissionController>& controller,
    const PartBackend& backend = solid_part_backend(), bool checked_singles = false);

}  // namespace ov::production
