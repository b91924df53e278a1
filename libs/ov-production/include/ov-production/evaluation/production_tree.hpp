// Evaluation of a production job's Boolean tree (the render tree of its scene root lists) into
// finished exchange parts: leaves become meshes of their sources' polygon faces, branches unite,
// intersect or subtract their children's parts through the solid backend, and every finished
// Boolean unit is counted in the evaluation's progress.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "ov-session/session_error.hpp"
#include "ov-production/job/production_job.hpp"
#include "ov-production/evaluation/evaluation_progress.hpp"
#include "ov-production/job/face_provenance.hpp"
#include "ov-production/evaluation/part_composition.hpp"
#include "ov-scene/scene_root_lists.hpp"
#include "ov-solid/reference_face_sources.hpp"

namespace ov::production {

// Deepest branch nesting the evaluation follows (the root is depth 0).
inline constexpr std::uint32_t kProductionTreeDepthLimit = 128;
// Most parts an intersection may produce.
inline constexpr std::size_t kMaxIntersectionParts = 50'000;
// Most triangles of the refused parts of a union that are welded into one part.
inline constexpr std::uint64_t kMaxWeldedRefusedTriangles = 8'000'000;
// Triangle capacity of one leaf's mesh.
inline constexpr std::size_t kLeafTriangleCapacity = 8'000'000;

// The parts of the subtree at `cursor` of `tree.render_tree`; on success `cursor` names the first
// node after that subtree. Leaves: the object's polygon faces over its placed points (a face
// triangulated by triangulate_exchange_polygon, winding flipped under a mirroring placement),
// built by build_native_mesh, with the object's own provenance and its node's layer. Unions keep
// their parts apart at depth 0; deeper they weld the parts the kernel refuses (up to 8,000,000
// triangles) and unite the rest group by group. Intersections pair parts whose boxes meet;
// differences subtract each later child's parts from the accumulated parts. With `parallel`, a
// union of two or more children whose ranges (below the top level, their union frontier when
// the cache has two or more threads) hold two or more cutting ranges, or any union under a
// controller, evaluates them side by side (evaluate_subtree_ranges); `parallel`, `strategy` and
// `controller` also reach the differences and compositions. After each node, when `progress` is
// given and the cache is
// not cancelled, the counted units in [max(node, 1), cursor) are marked done.
// `closing`: the cache is used for nothing after this subtree (the caller lets it go). A
// difference there knows every import still to come, so the cache keeps only the entries of
// its bases' and cutters' geometry, and does not keep the one-time imports of its first bases
// (ReferenceSolidCache::close_for), before the difference's own memory is taken. At the top
// level a union's last child that is not a single leaf is the cache's last use (a leaf's part
// is made without the cache). The parts are the same either way.
//
// Errors, after "生产导出：": "模型交换计算已取消" (the cache's flag raised at entry),
// "生产布尔树嵌套过深" (depth above 128), "生产树节点越界", "生产面索引越界",
// "原生采样未转换为生产网格", "out of range integral type conversion attempted" (negative face
// size), "生产面至少需要三个顶点", "面索引不完整", "面顶点越界", "面索引有多余数据",
// build_native_mesh's text, "交集实体数量超过容量" (more than 50,000 parts),
// "未知生产布尔模式" (when an unknown mode's second child is combined), and
// "布尔树结点 N：" + the display text of a failed difference, N the first node after the
// difference's subtree. The called steps' errors pass unchanged.
std::expected<std::vector<ExchangePart>, session::SessionError> evaluate_production_tree(
    const scene::SceneRootLists& tree, std::uint64_t& cursor, std::uint32_t depth,
    solid::ReferenceSolidCache& cache, bool parallel, CsgStrategy strategy,
    const std::shared_ptr<AdmissionController>& controller, EvaluationProgress* progress,
    bool closing = false);

// A half-open range [start, end) of render-tree node indices covering exactly one subtree: the
// unit of parallel evaluation.
struct SubtreeRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const SubtreeRange&, const SubtreeRange&) = default;
};

// The ranges of the `child_count` children that follow the container at `node`, each measured by
// walking nodes with a pending count (1, minus 1 per node, plus every container's child count)
// until it reaches 0. "生产导出：生产子树越界" when a child runs past the node list.
std::expected<std::vector<SubtreeRange>, session::SessionError> child_subtree_ranges(
    const scene::SceneRootLists& tree, std::uint64_t node);

// The number of ranges holding at least one container whose mode is not union. Every range must
// lie within the node list.
std::uint64_t count_cutting_ranges(std::span<const SubtreeRange> ranges,
                                   const scene::SceneRootLists& tree);

// The intersection of every part of `accumulator` with every part of `parts` whose box meets
// it, in that order (intersection, grouped union allowed); results without triangles are
// dropped; a result takes the first part's layer and its provenance with the second's merged in
// (merge_cutter_provenance) and the result's face keys. Either list empty: empty. More than
// 50,000 results: "生产导出：交集实体数量超过容量".
std::expected<std::vector<ExchangePart>, session::SessionError> intersect_parts(
    std::span<const ExchangePart> accumulator, std::span<const ExchangePart> parts,
    solid::ReferenceSolidCache& cache, const PartBackend& backend = solid_part_backend());

}  // namespace ov::production
