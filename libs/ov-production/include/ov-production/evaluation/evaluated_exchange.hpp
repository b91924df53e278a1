// The evaluated mode of the exchange solid evaluation: the job's Boolean tree evaluated from its
// root with a fresh solid cache and a progress count of finished Boolean units.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "ov-session/progress.hpp"
#include "ov-session/session_error.hpp"
#include "ov-production/job/production_job.hpp"
#include "ov-production/job/face_provenance.hpp"
#include "ov-resources/coordinator.hpp"
#include "ov-scene/scene_root_lists.hpp"

namespace ov::production {

// Vertex tolerance (mm) of the evaluation's cache: sqrt(3) x 0.0001 for a grid job (the diagonal
// of a grid cell), min(0.1 t, 0.0005) for tolerance t, else 0.00002.
double evaluation_vertex_tolerance(const ProductionJob& job);

// The progress units of a render tree: 0 (the final whole-model step) and every later container
// node with two or more children, ascending.
std::vector<std::uint64_t> evaluation_unit_starts(const scene::SceneRootLists& tree);

// The evaluated parts of `job`: empties the job's scheduler report; an empty render tree gives
// no part; otherwise the tree is validated ("生产导出：" + its text), the progress published
// with 0, and the tree evaluated from node 0 with a cache holding the handle's cancellation
// flag, the vertex tolerance (0 unless finite and at most 0.0005), min(l, 12) threads and the
// grouped union on unless the strategy is baseline (l: 1 for a worker limit of 0, else the limit
// capped by the logical processors; grouped-frontier runs as grouped when adaptive); parallel
// when l >= 2 or adaptive. An adaptive job creates a live admission controller on `coordinator`
// (null: the process's) from this machine's figures; l is then its worker limit. A tree not
// consumed to its end fails with "生产导出：生产树有未处理节点". An adaptive run then stores the
// scheduler report in the job whatever the outcome, and a refusal the controller recorded
// replaces the outcome ("生产导出：" + its text). On success, unless cancelled, every unit is
// marked done. The tree's errors pass unchanged. With OV_STL_TRACE the adaptive settings and
// completed report lines are written.
std::expected<std::vector<ExchangePart>, session::SessionError> evaluate_exchange_tree(
    const ProductionJob& job, const session::ProgressHandle& progress,
    resources::Coordinator* coordinator = nullptr);

}  // namespace ov::production
