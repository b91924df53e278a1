/*
 * Ties scene data back to the document's source objects and checks finished coordinates. A source
 * path is found by climbing the node table to a root, then walking the document's groups down
 * through the same positions to collect text and flags. Separate helpers narrow points to f32
 * within an error bound and mark the objects that add material in a render tree. Input that does
 * not fit is reported as an error, not adjusted.
 */
#include "ov-production/job/source_path.hpp"

#include <algorithm>
#include <cmath>

#include "ov-api/group_state.hpp"
#include "ov-production/errors.hpp"
#include "ov-production/job/source_walks.hpp"

namespace ov::production {

std::expected<ExchangeSourcePath, session::SessionError> next_source_path_record(
    const SourcePathTable& table, std::uint64_t node) {
  if (node >= table.nodes.size())
    return std::unexpected(production_export_error("交换来源子对象映射不一致"));
  // Climb to the root, noting the position at every level (bottom first).
  std::vector<std::uint64_t> positions;
  std::uint64_t current = node;
  while (table.nodes[current].parent) {
    // The limit also ends the climb if the parent links form a loop.
    if (positions.size() >= kSourcePathDepthLimit)
      return std::unexpected(production_export_error("交换来源路径嵌套过深"));
    const std::uint64_t parent = *table.nodes[current].parent;
    if (parent >= table.nodes.size())
      return std::unexpected(production_export_error("交换来源子对象映射不一致"));
    const auto& children = table.nodes[parent].children;
    const auto it = std::find(children.begin(), children.end(), current);
    if (it == children.end())
      return std::unexpected(production_export_error("交换来源子对象映射不一致"));
    positions.push_back(static_cast<std::uint64_t>(it - children.begin()));
    current = parent;
  }
  const auto root = std::find(table.roots.begin(), table.roots.end(), current);
  const auto root_position = static_cast<std::size_t>(root - table.roots.begin());
  if (root == table.roots.end() || root_position >= table.root_objects.size())
    return std::unexpected(production_export_error("交换来源根对象缺失"));

  const api::LiveObject& root_object = table.root_objects[root_position];
  ExchangeSourcePath out;
  out.root_index = root_object.index;
  // The path starts with the root's own index, not its position in roots: member 2 of member 0 of
  // the root with index 3 is "3/0/2".
  out.path = std::to_string(root_object.index);
  const jcd::JcdObject* object = &root_object.entry.object;
  out.gem = (object->header().flags & kGemFlagMask) != 0;
  // Hidden members never become parts; their flags are not walked (a hidden Ref may name a
  // library that is not mounted).
  bool shown = true;
  for (auto level = positions.rbegin(); level != positions.rend(); ++level) {
    const auto* group = std::get_if<jcd::Group>(&object->kind);
    if (group == nullptr || group->members.size() <= *level)
      return std::unexpected(production_export_error("交换来源路径不指向原对象"));
    const auto state = api::group_member_state(*object, *level);
    // States 0 and 1 count as shown; a missing state does not. Once false, the value stays false
    // for all deeper levels.
    shown = shown && state && static_cast<std::uint32_t>(*state) < 2;
    object = &group->members[static_cast<std::size_t>(*level)];
    out.path += '/';
    out.path += std::to_string(*level);
    // A flag on any ancestor carries down to the object, while `reference` depends on the last
    // object alone.
    out.gem = out.gem || (object->header().flags & kGemFlagMask) != 0;
  }
  out.reference = object->type_id() == jcd::Ref::kTypeId;
  if (shown) {
    auto flat = subtree_has_flat_facets(*object, table.library, 0);
    if (!flat) return std::unexpected(std::move(flat.error()));
    out.flat = *flat;
  }
  return out;
}

std::expected<geometry::Point3f, session::SessionError> next_finished_point(const geometry::Point3d& point) {
  const auto refuse = [] {
    return std::unexpected(production_export_error("成品坐标越界或 f32 存储误差超过 0.01 mm"));
  };
  for (const double c : {point.x, point.y, point.z}) {
    if (!std::isfinite(c) || std::fabs(c) > kFinishedCoordinateLimit) return refuse();
  }
  const geometry::Point3f stored{static_cast<float>(point.x), static_cast<float>(point.y),
                                 static_cast<float>(point.z)};
  const double dx = point.x - static_cast<double>(stored.x);
  const double dy = point.y - static_cast<double>(stored.y);
  const double dz = point.z - static_cast<double>(stored.z);
  // The length over all three axes counts: errors of 0.006 mm on each make about 0.0104 mm. The
  // negated comparison would refuse NaN as well.
  if (!(std::sqrt(dx * dx + dy * dy + dz * dz) <= kFinishedStorageError)) return refuse();
  return stored;
}

// The tree is read in preorder through one shared cursor: each call takes its own node and then
// its whole subtree, so a sibling starts where the previous one ended. Marks made before an error
// remain set.
std::expected<void, session::SessionError> mark_source_face_positives(
    std::span<const scene::RenderNode> tree, std::uint64_t& cursor, std::uint8_t flag,
    std::vector<std::uint8_t>& marks, std::uint32_t depth) {
  if (depth > kSourcePathDepthLimit)
    return std::unexpected(production_export_error("原版 STL 树嵌套过深"));
  if (cursor >= tree.size()) return std::unexpected(production_export_error("原版 STL 树越界"));
  const scene::RenderNode node = tree[static_cast<std::size_t>(cursor)];
  ++cursor;
  if (node.kind != scene::RenderNode::kLeaf) {
    if (node.mode == scene::RenderNode::kIntersection)
      return std::unexpected(
          production_export_error("原版 STL 路径尚未确认交集组；请使用实体求值导出"));
    for (std::uint32_t j = 0; j < node.child_count; ++j) {
      // In a difference only the first child keeps the flag. For A - (B + C) with flag 1, A gets 1
      // and B and C get 0; the zero carries down, so a difference inside a subtracted branch adds
      // no marks either.
      const bool passes = j == 0 || node.mode != scene::RenderNode::kDifference;
      auto walked = mark_source_face_positives(tree, cursor, passes ? flag : std::uint8_t{0}, marks,
                                               depth + 1);
      if (!walked) return walked;
    }
    return {};
  }
  // Sign-extended: a negative index lands far beyond any mark list.
  const auto source = static_cast<std::uint64_t>(static_cast<std::int64_t>(node.object_index));
  if (source >= marks.size())
    return std::unexpected(production_export_error("原版 STL 面索引越界"));
  // OR keeps a mark set by another leaf of the same object, so one positive use is enough.
  marks[static_cast<std::size_t>(source)] |= flag;
  return {};
}

}  // namespace ov::production
