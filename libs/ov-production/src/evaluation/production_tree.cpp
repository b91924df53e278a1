#include "ov-production/evaluation/production_tree.hpp"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "ov-production/errors.hpp"
#include "ov-production/evaluation/exchange_polygon.hpp"
#include "ov-production/evaluation/part_boolean.hpp"
#include "ov-production/evaluation/part_box.hpp"
#include "ov-production/evaluation/part_difference.hpp"
#include "ov-production/evaluation/part_welding.hpp"
#include "ov-production/evaluation/subtree_ranges.hpp"
#include "ov-production/scheduling/admission.hpp"
#include "ov-solid/native_mesh.hpp"
#include "ov-solid/reference_face_sources.hpp"
#include "job/placed_source.hpp"

namespace ov::production {
namespace {

using scene::RenderNode;
using Parts = std::vector<ExchangePart>;

std::unexpected<session::SessionError> fail(std::string_view text) {
  return std::unexpected(production_export_error(text));
}

// The part of one leaf, or none when its mesh has no triangles.
std::expected<std::optional<ExchangePart>, session::SessionError> leaf_part(
    const scene::SceneRootLists& tree, std::int32_t object_index) {
  const auto index = static_cast<std::uint64_t>(static_cast<std::int64_t>(object_index));
  if (index >= tree.objects.size()) return fail("生产面索引越界");
  const scene::SceneObject& object = tree.objects[static_cast<std::size_t>(index)];
  if (!object.facet) return std::unexpected(err_native_samples_not_converted());

  const std::span<const geometry::Point3f> placed = object.scene_points();
  // Widened only for a polygon of more than three corners, the one kind the triangulation reads
  // positions for: a three-cornered one is its own triangle, and the weld widens the points as
  // it reads them (the same mesh as from a widened copy, without the copy beside the mesh).
  std::optional<std::vector<solid::Point3>> widened;
  // A NaN determinant is not negative: the winding stays.
  const bool flipped = placed_mirrored(object);

  const auto& sizes = object.facet->polygon_sizes;
  const auto& corners = object.facet->polygon_indices;
  // Room for the fans; a repaired polygon may give more, which then grows the list.
  std::size_t fan = 0;
  for (const std::int32_t size : sizes)
    if (size >= 3) fan += static_cast<std::size_t>(size) - 2;
  std::vector<solid::Triangle> triangles;
  triangles.reserve(std::min(fan, corners.size()));
  std::uint64_t offset = 0;
  for (const std::int32_t size : sizes) {
    if (size < 0) return fail("out of range integral type conversion attempted");
    if (size < 3) return fail("生产面至少需要三个顶点");
    const auto n = static_cast<std::uint64_t>(size);
    if (n > corners.size() - offset) return std::unexpected(err_face_index_incomplete());
    const std::span<const std::uint32_t> polygon(corners.data() + offset,
                                                 static_cast<std::size_t>(n));
    for (const std::uint32_t i : polygon)
      if (i >= placed.size()) return fail("面顶点越界");
    if (n == 3) {
      // What the triangulation gives back for three corners: the corners as given.
      const std::uint32_t a = polygon[0], b = polygon[1], c = polygon[2];
      triangles.push_back(flipped ? solid::Triangle{a, c, b} : solid::Triangle{a, b, c});
    } else {
      if (!widened) widened = placed_positions(object);
      auto faces = triangulate_exchange_polygon(*widened, polygon, object.points);
      if (!faces) return std::unexpected(std::move(faces.error()));
      for (const auto& [a, b, c] : *faces)
        triangles.push_back(flipped ? solid::Triangle{a, c, b} : solid::Triangle{a, b, c});
    }
    offset += n;
  }
  if (offset != corners.size()) return fail("面索引有多余数据");
  widened.reset();

  auto mesh = solid::build_native_mesh(placed, std::move(triangles), kLeafTriangleCapacity);
  if (!mesh) return std::unexpected(command_from_error(mesh.error().message));
  if (mesh->triangles.empty()) return std::nullopt;
  const std::int32_t layer =
      object.node < tree.nodes.size() ? tree.nodes[static_cast<std::size_t>(object.node)].layer : 0;
  return ExchangePart{std::move(*mesh), native_part_provenance(object),
                      static_cast<std::uint32_t>(layer)};
}

// A difference base of at least this many triangles is imported ahead.
constexpr std::uint64_t kImportAheadTriangles = 100'000;

// The import of a difference's base, made on a thread of its own while the node's cutters are
// evaluated (their unions run on workers, and this thread would only wait for them); the
// difference's import then takes the solid instead of making it again. The base part is read
// on that thread: it must stay untouched until take() or the destructor, which wait for it.
class ImportAhead {
 public:
  ImportAhead(const ExchangePart& base, const solid::ReferenceSolidCache& cache)
      : cancel_(cache.cancel),
        thread_([this, &base, tolerance = cache.stitch_tolerance] {
          const auto started = std::chrono::steady_clock::now();
          // Only a head start: whatever goes wrong here, the difference imports as it would.
          try {
            auto operand = attributed_operand(base);
            if (operand)
              prepared_ = solid::prepare_import_taking(std::move(*operand), tolerance,
                                                       cancel_ ? &*cancel_ : nullptr);
          } catch (...) {
            prepared_.reset();
          }
          // The import's temporaries were freed into this thread's own allocator arena, where
          // no other thread reuses them: handed back, they stop counting as resident.
          malloc_trim(0);
          if (stl_trace_enabled())
            write_trace_line(fmt::format(
                "EXCHANGE import_ahead faces={} elapsed={} prepared={}",
                base.mesh.triangles.size(),
                format_elapsed(std::chrono::steady_clock::now() - started),
                prepared_ ? (prepared_->solid ? "solid" : "error") : "none"));
        }) {}
  ImportAhead(const ImportAhead&) = delete;
  ImportAhead& operator=(const ImportAhead&) = delete;
  ~ImportAhead() {
    if (thread_.joinable()) thread_.join();
  }

  // `trim`: the cutters' workers have freed what their unions needed into their own allocator
  // arenas, and the difference that comes next is the evaluation's largest step; false when
  // the caller hands those arenas back itself right after (a closing difference does).
  std::optional<solid::PreparedImport> take(bool trim) {
    if (thread_.joinable()) thread_.join();
    if (trim) malloc_trim(0);
    return std::move(prepared_);
  }

 private:
  std::optional<kernel::CancelFlag> cancel_;
  std::optional<solid::PreparedImport> prepared_;
  std::thread thread_;
};

// Whether the first child of a difference is worth importing ahead: one attributed part (a
// single part is subtracted on the calling thread's cache) of a large mesh, with a cutter to
// come.
bool import_ahead_wanted(const RenderNode& node, bool parallel, std::uint32_t child,
                         const Parts& parts) {
  return parallel && node.mode == RenderNode::kDifference && child == 0 && node.child_count >= 2 &&
         parts.size() == 1 && parts.front().provenance.face_sources != nullptr &&
         parts.front().mesh.triangles.size() >= kImportAheadTriangles;
}

std::uint64_t triangle_total(std::span<const ExchangePart> parts) {
  std::uint64_t total = 0;
  for (const ExchangePart& part : parts) {
    const std::uint64_t n = part.mesh.triangles.size();
    total = total > UINT64_MAX - n ? UINT64_MAX : total + n;
  }
  return total;
}

bool same_mesh(const solid::MeshView& a, const solid::MeshView& b) {
  return a.triangles.size() == b.triangles.size() && a.positions.size() == b.positions.size() &&
         std::ranges::equal(a.triangles, b.triangles) && std::ranges::equal(a.positions, b.positions);
}

// The cache's last step imports `first` (each part once, unless another part has the same
// mesh), the parts of `later` (each once too when `first` is one part: every list is then cut
// from one base, one after another) and the step's own results, and nothing else: what the
// cache took on before (for a difference: the cutters' unions on the way to their results and
// the parts they were made of) goes before the step takes its memory. The dropped entries are
// freed on a thread of their own while the step imports its operands (the returned thread,
// joined when it ends); `trim`: they were made on other threads (the union workers), whose
// allocator arenas are then handed back.
std::jthread close_for_parts(solid::ReferenceSolidCache& cache, const Parts& first,
                             std::span<const Parts> later, bool trim) {
  std::vector<solid::MeshView> kept;
  for (const ExchangePart& part : first) kept.emplace_back(part.mesh);
  for (const Parts& list : later)
    for (const ExchangePart& part : list) kept.emplace_back(part.mesh);
  std::vector<solid::MeshView> once;
  const std::size_t single = first.size() == 1 ? kept.size() : first.size();
  for (std::size_t i = 0; i < single; ++i) {
    bool repeated = false;
    for (std::size_t j = 0; j < kept.size() && !repeated; ++j)
      repeated = j != i && same_mesh(kept[i], kept[j]);
    if (!repeated) once.push_back(kept[i]);
  }
  auto dropped = cache.close_for(kept, once);
  if (dropped.empty() && !trim) return {};
  try {
    return std::jthread([dropped = std::move(dropped), trim]() mutable {
      dropped.clear();
      if (trim) malloc_trim(0);
    });
  } catch (const std::system_error&) {
    // No thread to spare: the entries went with the failed start; the trim is done here.
    if (trim) malloc_trim(0);
    return {};
  }
}

// close_for_parts for a union's last step, whose parts all passed their check in the cache: a
// part that meets no other is passed on without another import (compose_overlapping_parts with
// checked singles), so only the parts of larger groups are kept.
// A group that one Boolean unites leaves a result that no later import reads: the other
// groups meet none of its parts, so none of theirs can be it. The result is then not kept.
std::jthread close_for_union(solid::ReferenceSolidCache& cache, const Parts& parts) {
  std::vector<bool> alone(parts.size(), false);
  bool single_booleans = false;
  if (parts.size() >= 2) {
    // A failure here fails the composition too; until then every part is kept.
    if (auto groups = overlap_groups(parts)) {
      single_booleans = true;
      for (const std::vector<std::size_t>& members : *groups) {
        if (members.size() == 1) alone[members.front()] = true;
        if (members.size() > kMaxBooleanOperands) single_booleans = false;
      }
    }
  }
  if (single_booleans) cache.keeps_results = false;
  std::vector<solid::MeshView> all;
  for (const ExchangePart& part : parts) all.emplace_back(part.mesh);
  std::vector<solid::MeshView> kept;
  std::vector<solid::MeshView> once;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (alone[i]) continue;
    kept.push_back(all[i]);
    bool repeated = false;
    for (std::size_t j = 0; j < all.size() && !repeated; ++j)
      repeated = j != i && same_mesh(all[i], all[j]);
    if (!repeated) once.push_back(all[i]);
  }
  auto dropped = cache.close_for(kept, once);
  if (dropped.empty()) return {};
  try {
    return std::jthread([dropped = std::move(dropped)]() mutable { dropped.clear(); });
  } catch (const std::system_error&) {
    return {};  // no thread to spare: the entries went with the failed start
  }
}

// A union below the top level: the parts the kernel refuses are welded into one part (or kept
// as they are when too large), the accepted ones united group by group, the still refused ones
// appended unchanged.
std::expected<Parts, session::SessionError> merge_union(
    Parts parts, solid::ReferenceSolidCache& cache, bool parallel,
    const std::shared_ptr<AdmissionController>& controller, bool closing) {
  auto partition = partition_export_items(std::move(parts), cache);
  if (!partition) return std::unexpected(std::move(partition.error()));
  auto& [accepted, refused] = *partition;
  // With nothing refused the parts just checked are the ones the unions take: checked again,
  // each would be found (or imported) once more and accepted again.
  Parts solids;
  Parts rest;
  if (refused.empty()) {
    solids = std::move(accepted);
  } else {
    if (triangle_total(refused) <= kMaxWeldedRefusedTriangles) {
      auto mesh = weld_exchange_parts(refused);
      if (!mesh) return std::unexpected(std::move(mesh.error()));
      auto provenance = compose_provenance(refused);
      if (!provenance) return std::unexpected(std::move(provenance.error()));
      accepted.push_back({std::move(*mesh), std::move(*provenance), refused.front().layer});
    } else {
      for (ExchangePart& part : refused) accepted.push_back(std::move(part));
    }
    auto second = partition_export_items(std::move(accepted), cache);
    if (!second) return std::unexpected(std::move(second.error()));
    solids = std::move(second->first);
    rest = std::move(second->second);
  }
  // The cache's last step: the unions import these parts only, each once when no other part
  // repeats it, and their own results.
  std::jthread release;
  if (closing) release = close_for_union(cache, solids);
  auto united = compose_overlapping_parts(std::move(solids), cache, parallel, controller,
                                          solid_part_backend(), true);
  if (!united) return std::unexpected(std::move(united.error()));
  for (ExchangePart& part : rest) united->push_back(std::move(part));
  return std::move(*united);
}

// The index of the last range that is more than one leaf (whose evaluation may use the cache),
// or ranges.size() when every range is a leaf.
std::uint64_t last_cache_user(const scene::SceneRootLists& tree,
                              std::span<const SubtreeRange> ranges) {
  for (std::size_t c = ranges.size(); c-- > 0;) {
    const SubtreeRange& range = ranges[c];
    const bool leaf =
        range.end == range.start + 1 &&
        tree.render_tree[static_cast<std::size_t>(range.start)].kind == RenderNode::kLeaf;
    if (!leaf) return c;
  }
  return ranges.size();
}

// The ranges a parallel union hands to evaluate_subtree_ranges: its children's ranges, or below
// the top level (with a cache of two or more threads) their union frontier; used when two or
// more of them cut, or, under a controller, the children's own ranges when none cuts. Empty:
// the union runs sequentially.
std::expected<std::vector<SubtreeRange>, session::SessionError> parallel_union_ranges(
    const scene::SceneRootLists& tree, std::uint64_t node, std::uint32_t depth,
    const solid::ReferenceSolidCache& cache, CsgStrategy strategy,
    const std::shared_ptr<AdmissionController>& controller) {
  auto children = child_subtree_ranges(tree, node);
  if (!children) return children;
  std::vector<SubtreeRange> ranges = *children;
  if (depth != 0 && cache.worker_limit >= 2) {
    auto expanded = plan_job_ranges(tree, ranges, depth, strategy, cache);
    if (!expanded) return expanded;
    ranges = std::move(*expanded);
  }
  const std::uint64_t cutting = count_cutting_ranges(ranges, tree);
  if (cutting >= 2) return ranges;
  if (cutting == 0 && controller) return children;
  return std::vector<SubtreeRange>{};
}

}  // namespace

std::expected<std::vector<SubtreeRange>, session::SessionError> child_subtree_ranges(
    const scene::SceneRootLists& tree, std::uint64_t node) {
  const auto& nodes = tree.render_tree;
  if (node >= nodes.size()) return fail("生产子树越界");
  std::vector<SubtreeRange> ranges;
  std::uint64_t next = node + 1;
  for (std::uint32_t c = 0; c < nodes[static_cast<std::size_t>(node)].child_count; ++c) {
    const std::uint64_t start = next;
    std::uint64_t pending = 1;
    while (pending != 0) {
      if (next >= nodes.size()) return fail("生产子树越界");
      const RenderNode& n = nodes[static_cast<std::size_t>(next++)];
      pending = pending - 1 + (n.kind == RenderNode::kContainer ? n.child_count : 0);
    }
    ranges.push_back({start, next});
  }
  return ranges;
}

std::uint64_t count_cutting_ranges(std::span<const SubtreeRange> ranges,
                                   const scene::SceneRootLists& tree) {
  std::uint64_t count = 0;
  for (const SubtreeRange& range : ranges) {
    const auto first = tree.render_tree.begin() + static_cast<std::ptrdiff_t>(range.start);
    const auto last = tree.render_tree.begin() + static_cast<std::ptrdiff_t>(range.end);
    if (std::any_of(first, last, [](const RenderNode& n) {
          return n.kind == RenderNode::kContainer && n.mode != RenderNode::kUnion;
        }))
      ++count;
  }
  return count;
}

std::expected<Parts, session::SessionError> intersect_parts(std::span<const ExchangePart> accumulator,
                                                   std::span<const ExchangePart> parts,
                                                   solid::ReferenceSolidCache& cache,
                                                   const PartBackend& backend) {
  Parts out;
  if (accumulator.empty() || parts.empty()) return out;
  const std::vector<PartBox> boxes = item_bounds(parts);
  for (const ExchangePart& a : accumulator) {
    const PartBox box = part_box(a.mesh.positions);
    for (std::size_t j = 0; j < std::min(boxes.size(), parts.size()); ++j) {
      if (!boxes_touch(box, boxes[j])) continue;
      const ExchangePart pair[2] = {a, parts[j]};
      auto result = face_provenance::boolean_items(kernel::BooleanOp::Intersection, pair, cache,
                                                   true, backend);
      if (!result) return std::unexpected(std::move(result.error()));
      if (result->mesh.triangles.empty()) continue;
      if (out.size() >= kMaxIntersectionParts) return fail("交集实体数量超过容量");
      PartProvenance provenance = merge_cutter_provenance(a.provenance, parts[j].provenance);
      provenance.face_sources = std::move(result->face_sources);
      out.push_back({std::move(result->mesh), std::move(provenance), a.layer});
    }
  }
  return out;
}

std::expected<Parts, session::SessionError> evaluate_production_tree(
    const scene::SceneRootLists& tree, std::uint64_t& cursor, std::uint32_t depth,
    solid::ReferenceSolidCache& cache, bool parallel, CsgStrategy strategy,
    const std::shared_ptr<AdmissionController>& controller, EvaluationProgress* progress,
    bool closing) {
  if (solid::reference_cache_cancelled(cache)) return fail("模型交换计算已取消");
  if (depth > kProductionTreeDepthLimit) return fail("生产布尔树嵌套过深");
  if (cursor >= tree.render_tree.size()) return fail("生产树节点越界");
  const std::uint64_t node_index = cursor;
  const RenderNode node = tree.render_tree[static_cast<std::size_t>(cursor)];
  ++cursor;

  Parts result;
  if (node.kind == RenderNode::kLeaf) {
    auto part = leaf_part(tree, node.object_index);
    if (!part) return std::unexpected(std::move(part.error()));
    if (*part) result.push_back(std::move(**part));
  } else {
    // Joined when the node is done: the dominant range's cache is let go meanwhile.
    std::jthread branch_release;
    std::vector<Parts> children;
    bool evaluated = false;
    if (parallel && node.mode == RenderNode::kUnion && node.child_count >= 2) {
      auto ranges = parallel_union_ranges(tree, node_index, depth, cache, strategy, controller);
      if (!ranges) return std::unexpected(std::move(ranges.error()));
      if (!ranges->empty()) {
        RangeSettings settings{depth + 1,    cache.worker_limit, cache.stitch_tolerance,
                               cache.cancel, strategy,           controller,
                               progress,     cache.proven,      &branch_release};
        auto lists = evaluate_subtree_ranges(tree, *ranges, settings);
        if (!lists) return std::unexpected(std::move(lists.error()));
        cursor = ranges->back().end;
        children = std::move(*lists);
        evaluated = true;
      }
    }
    std::optional<ImportAhead> ahead;
    if (!evaluated) {
      // A union at the top level only gathers its children's parts, and a leaf's part is made
      // without the cache: the last child that is not a leaf is then the cache's last use.
      // A tree whose subtrees cannot be told apart fails in its children's own evaluation;
      // until then its last child is taken as the last use.
      std::uint64_t last_user = node.child_count;
      if (closing && node.mode == RenderNode::kUnion && depth == 0) {
        const auto ranges = child_subtree_ranges(tree, node_index);
        last_user = ranges ? last_cache_user(tree, *ranges) : node.child_count - 1;
      }
      // Reserved: the parts of a child stay in place while later children are added.
      children.reserve(node.child_count);
      for (std::uint32_t c = 0; c < node.child_count; ++c) {
        const bool last_use = c == last_user;
        auto child = evaluate_production_tree(tree, cursor, depth + 1, cache, parallel, strategy,
                                              controller, progress, last_use);
        if (!child) return std::unexpected(std::move(child.error()));
        children.push_back(std::move(*child));
        if (import_ahead_wanted(node, parallel, c, children.back()))
          ahead.emplace(children.back().front(), cache);
      }
    }
    if (ahead) {
      if (auto prepared = ahead->take(!closing)) cache.add_prepared(std::move(*prepared));
      ahead.reset();
    }
    if (node.mode == RenderNode::kUnion) {
      for (Parts& child : children)
        for (ExchangePart& part : child) result.push_back(std::move(part));
      if (depth != 0 && result.size() >= 2) {
        auto merged = merge_union(std::move(result), cache, parallel, controller, closing);
        if (!merged) return std::unexpected(std::move(merged.error()));
        result = std::move(*merged);
      }
    } else {
      if (!children.empty()) result = std::move(children.front());
      std::jthread release;
      if (closing && node.mode == RenderNode::kDifference && children.size() >= 2)
        release = close_for_parts(cache, result, std::span<const Parts>(children).subspan(1), true);
      for (std::size_t c = 1; c < children.size(); ++c) {
        if (node.mode == RenderNode::kDifference) {
          // The last cut of one base by one Boolean is the cache's last: its result is read by
          // no later import.
          if (closing && c + 1 == children.size() && result.size() == 1 &&
              children[c].size() < kMaxBooleanOperands)
            cache.keeps_results = false;
          auto cut =
              evaluate_difference(std::move(result), children[c], cache, parallel, controller);
          if (!cut) return std::unexpected(boolean_tree_node_error(cursor, std::move(cut.error())));
          result = std::move(*cut);
          cache.drop_prepared();
        } else if (node.mode == RenderNode::kIntersection) {
          auto common = intersect_parts(result, children[c], cache);
          if (!common) return std::unexpected(std::move(common.error()));
          result = std::move(*common);
        } else {
          return fail("未知生产布尔模式");
        }
      }
    }
  }

  if (progress != nullptr && !solid::reference_cache_cancelled(cache))
    progress->mark_range(std::max<std::uint64_t>(node_index, 1), cursor);
  return result;
}

}  // namespace ov::production
