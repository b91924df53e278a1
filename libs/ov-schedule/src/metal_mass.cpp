/*
 * Estimates the metal mass of a document by reducing a copy of it to metal and passing that to the
 * raster estimate. Free memory and the size of the document are checked before anything is copied.
 * A first walk then adds up the geometry that counts and refuses too much or incomplete input; a
 * second walk over the copy hides what is not metal and tells whether metal is left. Both walks
 * treat hidden objects, cutters and exclusions alike, so a change to these rules in one has to be
 * made in the other. Refusals and cancels are errors, while a document without metal gives an
 * empty result.
 */
#include "ov-schedule/metal_mass.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "metal_mass/expansion.hpp"
#include "ov-api/group_state.hpp"
#include "ov-session/render_snapshot.hpp"
#include "ov-scene/reference_chain.hpp"

namespace ov::schedule {
namespace {

std::unexpected<session::SessionError> refuse(std::string text) {
  return std::unexpected(session::SessionError::command(std::move(text)));
}

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

bool excluded(const jcd::JcdObject& object) {
  return (object.header().flags & kMassExclusionMask) != 0;
}

// The cast folds two tests into one: states 0 and 1 are shown, 2 and up are hidden, and a negative
// state becomes a huge number and is hidden as well.
bool hidden_state(std::int32_t state) { return static_cast<std::uint32_t>(state) >= 2; }

// A member without a readable state gets -1, which hidden_state counts as hidden.
std::int32_t member_state(const jcd::JcdObject& group, std::size_t i) {
  return api::group_member_state(group, i).value_or(-1);
}

// Counts one visit of the walks: the counter may not overflow, and the object is refused when
// 16,384 objects came before it or it lies 129 or more levels deep.
std::expected<void, session::SessionError> count_visit(std::uint64_t& visits, std::uint32_t depth) {
  if (visits == kMax) return std::unexpected(metal_mass::err_object_count_overflow());
  const std::uint64_t before = visits++;
  if (before >= kMassMaxDocumentObjects || depth > kMassMaxDepth)
    return refuse("估重对象层次超过安全容量");
  return {};
}

// Checks the grid before charging it. Negative subdivisions fail the 4096 test after the cast, and
// a grid of 4 columns and 3 rows must hold exactly 12 points. The product is taken in 64 bits and
// is at most 1,048,576.
std::expected<void, session::SessionError> collect_surface(MassExpansionTotals& totals,
                                                  const jcd::Surface& s) {
  const bool complete = static_cast<std::uint32_t>(s.row_subdivision) <= 4096 &&
                        static_cast<std::uint32_t>(s.column_subdivision) <= 4096 &&
                        s.columns >= 2 && s.columns <= 1024 && s.rows >= 2 && s.rows <= 1024 &&
                        s.points.size() == std::uint64_t{s.columns} * s.rows;
  if (!complete) return refuse("估重曲面几何不完整");
  return charge_expansion_budget(totals, std::uint64_t{s.columns} * s.rows, 0, 0);
}

// The corner sum must match the index list, and each index must lie inside the point list. The
// test for size >= 3 stands first, so a negative size is not cast and added. Once a face fails,
// complete stays false and the later steps are skipped.
std::expected<void, session::SessionError> collect_facet(MassExpansionTotals& totals, const jcd::Facet& f) {
  bool complete = !f.points.empty() && !f.polygon_sizes.empty();
  std::uint64_t corners = 0;
  for (const std::int32_t size : f.polygon_sizes) {
    if (!complete) break;
    complete = size >= 3 && corners <= kMax - static_cast<std::uint64_t>(size);
    if (complete) corners += static_cast<std::uint64_t>(size);
  }
  complete = complete && corners == f.polygon_indices.size() &&
             std::all_of(f.polygon_indices.begin(), f.polygon_indices.end(),
                         [&](std::uint32_t i) { return i < f.points.size(); });
  if (!complete) return refuse("估重网格几何不完整");
  return charge_expansion_budget(totals, f.points.size(), f.polygon_indices.size(), 0);
}

// The outline points are charged twice, as points and as contour points, because each total has
// its own limit. Blocks below a gem reference are refused outright, before their outline is looked
// at.
std::expected<void, session::SessionError> collect_block(MassExpansionTotals& totals, const jcd::Block& b,
                                                bool inside_gem_reference) {
  if (inside_gem_reference) return refuse("宝石切刀中的块暂不支持安全估重");
  bool complete = b.segments.size() == b.segment_count;
  std::uint64_t total = 0;
  for (const jcd::BlockSegment& segment : b.segments) {
    if (!complete) break;
    complete =
        segment.point_count >= 2 && total <= kMax - static_cast<std::uint64_t>(segment.point_count);
    if (complete) total += static_cast<std::uint64_t>(segment.point_count);
  }
  if (!complete || total != b.block_points.size()) return refuse("估重块轮廓不完整");
  return charge_expansion_budget(totals, total, 0, total);
}

// A subtype-4 Group that the metal walk leaves out entirely.
bool skipped_subtractive_group(const jcd::JcdObject& object, bool in_cutter) {
  const auto& group = std::get<jcd::Group>(object.kind);
  if (api::group_subtype(group) != api::kSubtractiveSubtype) return false;
  if (group.members.empty()) return true;
  // Member 0 is the base that the later members cut. If it is hidden, is not metal or is a mere
  // curve or axis, there is nothing to cut from, and the cutters are left out along with it.
  const auto base = api::group_member_state(object, 0);
  if (!base || hidden_state(*base)) return true;
  const jcd::JcdObject& first = group.members[0];
  if (!in_cutter && (first.type_id() == jcd::Ref::kTypeId || excluded(first))) return true;
  return first.type_id() == jcd::Curve::kTypeId || first.type_id() == jcd::Axis::kTypeId;
}

}  // namespace

namespace metal_mass {

session::SessionError err_point_count_overflow() { return session::SessionError::command("估重点数溢出"); }
session::SessionError err_outline_point_count_overflow() {
  return session::SessionError::command("估重轮廓点数溢出");
}
session::SessionError err_index_count_overflow() { return session::SessionError::command("估重索引数溢出"); }
session::SessionError err_object_count_overflow() { return session::SessionError::command("估重对象数溢出"); }
session::SessionError err_missing_gem_library() { return session::SessionError::command("估重缺少宝石资料库"); }
session::SessionError err_reference_count_overflow() { return session::SessionError::command("估重引用数溢出"); }
session::SessionError err_out_of_memory() { return session::SessionError::command("估重内存不足"); }

std::expected<void, session::SessionError> check_cancel(const core::CancelFlag* cancel) {
  if (core::is_cancelled(cancel)) return refuse("估重已取消");
  return {};
}

}  // namespace metal_mass

// Takes the smaller of free physical memory and free page file, and refuses when it only equals
// the minimum. When no status can be obtained, the check passes. A query in env replaces the
// platform's.
std::expected<void, session::SessionError> check_mass_free_memory(const MassEnvironment& env) {
  const auto status = env.memory ? env.memory() : platform::query_memory_status();
  if (status &&
      std::min(status->available_physical, status->available_page_file) <= kMassMinFreeMemory)
    return refuse("可用内存不足，暂不能估重");
  return {};
}

// Measures what a copy of the document would hold. Unlike the later walks it also counts hidden
// and excluded objects, since the copy contains them too. The explicit stack avoids recursion, and
// the visiting order does not matter because only sums are kept.
std::expected<void, session::SessionError> check_mass_clone_budget(std::span<const jcd::JcdEntry> objects,
                                                          const core::CancelFlag* cancel) {
  if (objects.size() > kMassMaxDocumentObjects) return refuse("估重文档对象超过安全容量");
  std::vector<std::pair<const jcd::JcdObject*, std::uint32_t>> stack;
  try {
    stack.reserve(std::max<std::size_t>(objects.size(), 4));
  } catch (const std::bad_alloc&) {
    return std::unexpected(metal_mass::err_out_of_memory());
  }
  for (const jcd::JcdEntry& entry : objects) stack.emplace_back(&entry.object, 0);
  std::uint64_t visited = 0;
  std::uint64_t points = 0;
  std::uint64_t indices = 0;
  while (!stack.empty()) {
    const auto [object, depth] = stack.back();
    stack.pop_back();
    if (auto ok = metal_mass::check_cancel(cancel); !ok) return ok;
    if (visited > kMassMaxDocumentObjects || depth > kMassMaxDepth)
      return refuse("估重文档层次超过安全容量");
    ++visited;
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, jcd::Curve> || std::is_same_v<K, jcd::Surface>) {
            points += k.points.size();
          } else if constexpr (std::is_same_v<K, jcd::Facet>) {
            points += k.points.size();
            indices += k.polygon_indices.size();
          } else if constexpr (std::is_same_v<K, jcd::Block>) {
            points += k.block_points.size();
          }
        },
        object->kind);
    if (const auto* group = std::get_if<jcd::Group>(&object->kind)) {
      // Tested before the members are pushed, so that a huge group cannot blow up the stack. The
      // sum is the number of objects known so far: visited ones, this group included, waiting ones
      // and the new members.
      if (visited + stack.size() + group->members.size() > kMassMaxDocumentObjects)
        return refuse("估重文档对象超过安全容量");
      for (const jcd::JcdObject& member : group->members) stack.emplace_back(&member, depth + 1);
    }
    if (points > kMassMaxClonePoints || indices > kMassMaxCloneIndices)
      return refuse("估重文档克隆超过安全容量");
  }
  return {};
}

// Adds to running totals that cover the whole walk, so many small objects can reach a limit
// together. Each overflow test subtracts from the maximum instead of adding first, since an
// unsigned sum would wrap and look small. On an error some totals may already have been raised, so
// they must not be used afterwards.
std::expected<void, session::SessionError> charge_expansion_budget(MassExpansionTotals& totals,
                                                          std::uint64_t points,
                                                          std::uint64_t indices,
                                                          std::uint64_t contour_points) {
  if (points > kMax - totals.points) return std::unexpected(metal_mass::err_point_count_overflow());
  totals.points += points;
  if (indices > kMax - totals.indices)
    return std::unexpected(metal_mass::err_index_count_overflow());
  totals.indices += indices;
  if (contour_points > kMax - totals.contour_points)
    return std::unexpected(metal_mass::err_outline_point_count_overflow());
  totals.contour_points += contour_points;
  if (totals.points > kMassMaxPoints || totals.indices > kMassMaxIndices ||
      totals.contour_points > kMassMaxContourPoints)
    return refuse("估重几何展开超过安全容量");
  return {};
}

// Walks one object in the order the metal counts it, charging surfaces, facets and blocks to the
// totals. The state comes from the caller because a group holds the states of its members. A
// hidden object still costs a visit, but nothing below it is entered unless forced is set.
std::expected<void, session::SessionError> collect_mass_geometry(
    MassExpansionTotals& totals, const jcd::JcdObject& object, std::int32_t state, bool in_cutter,
    bool forced, bool inside_gem_reference, const scene::GemLibrary* library, std::uint32_t depth,
    const core::CancelFlag* cancel) {
  if (auto ok = metal_mass::check_cancel(cancel); !ok) return ok;
  if (auto ok = count_visit(totals.objects, depth); !ok) return ok;
  if (hidden_state(state) && !forced) return {};
  // Outside a cutter, references and excluded objects are not metal. Inside one they shape the
  // cut, so they have to be charged.
  if (!in_cutter && (object.type_id() == jcd::Ref::kTypeId || excluded(object))) return {};

  if (const auto* s = std::get_if<jcd::Surface>(&object.kind)) return collect_surface(totals, *s);
  if (const auto* f = std::get_if<jcd::Facet>(&object.kind)) return collect_facet(totals, *f);
  if (const auto* b = std::get_if<jcd::Block>(&object.kind))
    return collect_block(totals, *b, inside_gem_reference);
  if (const auto* g = std::get_if<jcd::Group>(&object.kind)) {
    if (skipped_subtractive_group(object, in_cutter) || g->members.empty()) return {};
    const bool subtractive = api::group_subtype(*g) == api::kSubtractiveSubtype;
    // In a subtractive group A, B, C the base A inherits in_cutter, while B and C become cutters,
    // as does everything below them.
    for (std::size_t i = 0; i < g->members.size(); ++i) {
      if (auto ok = collect_mass_geometry(totals, g->members[i], member_state(object, i),
                                          in_cutter || (subtractive && i > 0), forced,
                                          inside_gem_reference, library, depth + 1, cancel);
          !ok)
        return ok;
    }
    return {};
  }
  // Reached inside cutters only, because other references returned above.
  if (const auto* r = std::get_if<jcd::Ref>(&object.kind)) {
    if (totals.references == kMax)
      return std::unexpected(metal_mass::err_reference_count_overflow());
    // Compares the count before this reference, so exactly kMassMaxCutterReferences of them pass.
    // A stone referenced twice is charged twice.
    if (totals.references++ >= kMassMaxCutterReferences)
      return refuse("估重宝石切刀引用超过安全容量");
    if (library == nullptr) return std::unexpected(metal_mass::err_missing_gem_library());
    const auto resolved = scene::resolve_reference_chain(
        *library, static_cast<std::int32_t>(r->target), scene::matrix_of(r->transform));
    if (!resolved) return refuse(resolved.error());
    // Starts with state 0 and forced set, so hidden parts of the library stone are charged too.
    // Depth and the reference count carry on, which bounds library stones that contain further
    // references.
    return collect_mass_geometry(totals, resolved->slot->object, 0, true, true, true, library,
                                 depth + 1, cancel);
  }
  return {};
}

// Rewrites the low 16 bits of the state word and keeps the high 16, which hold the layer. A word
// of 0x00030001 becomes 0x00030002, while 0x0003FFFF, negative in its low half, becomes
// 0x0003FF9F. An empty group gets the second form whatever its low half was.
void hide_for_mass(jcd::JcdObject& object) {
  std::uint32_t& word = object.header().state;
  const auto low = static_cast<std::int16_t>(word & 0xFFFF);
  const auto* group = std::get_if<jcd::Group>(&object.kind);
  const bool marker = low < 0 || (group != nullptr && group->members.empty());
  word = (word & 0xFFFF0000u) | (marker ? 0xFF9Fu : 2u);
}

namespace {

std::expected<api::RootClass, session::SessionError> classify(const jcd::JcdObject& object) {
  auto c = api::classify_root(object);
  if (!c) return refuse(c.error().display());
  return *c;
}

// Refuses a Group about to be hidden for metal when anything below it is a global cutter.
std::expected<void, session::SessionError> check_no_cutter_below(const jcd::JcdObject& object) {
  // Classifies the descendants but not the object itself, which the caller has already found not
  // to be a cutter.
  std::vector<const jcd::JcdObject*> stack{&object};
  while (!stack.empty()) {
    const auto* group = std::get_if<jcd::Group>(&stack.back()->kind);
    stack.pop_back();
    if (group == nullptr) continue;
    for (const jcd::JcdObject& member : group->members) {
      auto c = classify(member);
      if (!c) return std::unexpected(c.error());
      if (*c == api::RootClass::kCutter)
        return refuse("标记宝石组含全局切刀，不能安全筛选范围估重");
      stack.push_back(&member);
    }
  }
  return {};
}

}  // namespace

namespace metal_mass {

// Hides non-metal in place and returns whether a shown solid was found in the object. Hidden
// objects are left as they are and give false. With scoped set, objects outside a cutter are
// classified as well, and a global cutter is kept with its contents instead of being hidden.
std::expected<bool, session::SessionError> expand_objects(std::uint64_t& visits, jcd::JcdObject& object,
                                                 std::int32_t state, bool in_cutter,
                                                 std::uint32_t depth,
                                                 const core::CancelFlag* cancel, bool scoped) {
  if (auto ok = check_cancel(cancel); !ok) return std::unexpected(ok.error());
  if (auto ok = count_visit(visits, depth); !ok) return std::unexpected(ok.error());
  if (hidden_state(state)) return false;
  bool global_cutter = false;
  if (scoped && !in_cutter) {
    auto c = classify(object);
    if (!c) return std::unexpected(c.error());
    global_cutter = *c == api::RootClass::kCutter;
  }
  if (!in_cutter && !global_cutter && (object.type_id() == jcd::Ref::kTypeId || excluded(object))) {
    if (scoped)
      if (auto ok = check_no_cutter_below(object); !ok) return std::unexpected(ok.error());
    // The object is hidden as a whole and its members are not entered, which is why a cutter below
    // it has to be ruled out first in a scoped run.
    hide_for_mass(object);
    return false;
  }
  if (auto* g = std::get_if<jcd::Group>(&object.kind)) {
    std::vector<std::int32_t> states(g->members.size());
    // The states are read before the first member is expanded, because expansion can rewrite the
    // state words of members.
    for (std::size_t i = 0; i < states.size(); ++i) states[i] = member_state(object, i);
    const bool subtractive = api::group_subtype(*g) == api::kSubtractiveSubtype;
    bool metal = false;
    for (std::size_t i = 0; i < g->members.size(); ++i) {
      const bool cutter = in_cutter || global_cutter || (subtractive && i > 0);
      auto held =
          expand_objects(visits, g->members[i], states[i], cutter, depth + 1, cancel, scoped);
      if (!held) return held;
      // A solid inside a cutter removes metal, so it does not count. If the base is a reference
      // and the cutter a facet, the group reports no metal.
      metal = metal || (*held && !cutter);
    }
    return metal;
  }
  // Curves, axes and references inside a cutter reach this point as well and give false.
  const std::uint32_t kind = object.type_id();
  return kind == jcd::Surface::kTypeId || kind == jcd::Facet::kTypeId ||
         kind == jcd::Block::kTypeId;
}

}  // namespace metal_mass

std::expected<bool, session::SessionError> expand_mass_objects(std::uint64_t& visits, jcd::JcdObject& object,
                                                      std::int32_t state, bool in_cutter,
                                                      std::uint32_t depth,
                                                      const core::CancelFlag* cancel) {
  return metal_mass::expand_objects(visits, object, state, in_cutter, depth, cancel, false);
}

// The layer is the high half of the state word: 0x00030001 lies on layer 3. The range test has to
// come first because it guards the array access.
bool mass_layer_shown(const session::LayerState& layers, std::uint32_t state_word) {
  const std::uint32_t layer = state_word >> 16;
  return layer < 20 && layers[layer] == 1;
}

namespace metal_mass {

// Checks free memory before the snapshot is made and the clone budget right after, so expand_clone
// copies a document of known size. Without an object list the snapshot is returned as it is, and
// the caller has to test for that.
std::expected<session::RenderSnapshot, session::SessionError> mass_snapshot(const session::DocumentEntry& entry,
                                                          const core::CancelFlag* cancel,
                                                          const MassEnvironment& env) {
  if (auto ok = check_mass_free_memory(env); !ok) return std::unexpected(ok.error());
  auto snapshot = entry.render_snapshot(1, 1, 0, {}, 0);
  if (!snapshot) return std::unexpected(snapshot.error());
  if (auto ok = check_cancel(cancel); !ok) return std::unexpected(ok.error());
  if (const auto& objects = snapshot->document->objects)
    if (auto ok = check_mass_clone_budget(*objects, cancel); !ok)
      return std::unexpected(ok.error());
  return snapshot;
}

// Works on a copy, so the snapshot's own objects keep their states. An empty result means that no
// shown root contains metal. The visit counter spans all roots, so the object limit holds for the
// document and not per root.
std::expected<std::optional<std::vector<jcd::JcdEntry>>, session::SessionError> expand_clone(
    const std::vector<jcd::JcdEntry>& objects, const session::LayerState& layers,
    const core::CancelFlag* cancel, bool scoped) {
  std::vector<jcd::JcdEntry> clone = objects;
  std::uint64_t visits = 0;
  bool metal = false;
  for (jcd::JcdEntry& e : clone) {
    if (auto ok = check_cancel(cancel); !ok) return std::unexpected(ok.error());
    // Roots on layers that are not shown stay in the copy unchanged; clone_scene passes the layer
    // bytes on to the scene build.
    if (!mass_layer_shown(layers, e.object.header().state)) continue;
    auto held =
        expand_objects(visits, e.object, session::jcd_object_state(e.object), false, 0, cancel, scoped);
    if (!held) return std::unexpected(held.error());
    metal = metal || *held;
  }
  if (!metal) return std::nullopt;
  return clone;
}

scene::SceneRootLists clone_scene(std::span<const jcd::JcdEntry> clone,
                                  const session::RenderSnapshot& snapshot) {
  scene::LayerOptions layers;
  layers.bytes = snapshot.layer_state;
  return scene::build_scene_root_lists(clone, 0, snapshot.gem_library.get(), layers);
}

}  // namespace metal_mass

// Gives an empty result for a document without an object list or without metal, and an error for a
// refusal or a cancel.
std::expected<std::optional<MetalMassEstimate>, session::SessionError> estimate_metal_mass(
    const session::DocumentEntry& entry, const core::CancelFlag* cancel, const MassEnvironment& env) {
  if (auto ok = metal_mass::check_cancel(cancel); !ok) return std::unexpected(ok.error());
  const auto snapshot = metal_mass::mass_snapshot(entry, cancel, env);
  if (!snapshot) return std::unexpected(snapshot.error());
  const auto& objects = snapshot->document->objects;
  if (!objects) return std::nullopt;
  // One set of totals is charged by all shown roots, and this finishes before the copy is made, so
  // oversized or incomplete geometry is refused without the cost of copying.
  MassExpansionTotals totals;
  for (const jcd::JcdEntry& e : *objects) {
    if (!mass_layer_shown(snapshot->layer_state, e.object.header().state)) continue;
    if (auto ok = collect_mass_geometry(totals, e.object, session::jcd_object_state(e.object), false, false,
                                        false, snapshot->gem_library.get(), 0, cancel);
        !ok)
      return std::unexpected(ok.error());
  }
  if (auto ok = metal_mass::check_cancel(cancel); !ok) return std::unexpected(ok.error());
  const auto clone = metal_mass::expand_clone(*objects, snapshot->layer_state, cancel, false);
  if (!clone) return std::unexpected(clone.error());
  if (!*clone) return std::nullopt;
  // The copy and the snapshot are locals of this function and outlive the raster estimate that
  // works on the root lists built from them.
  const scene::SceneRootLists roots = metal_mass::clone_scene(**clone, *snapshot);
  if (auto ok = metal_mass::check_cancel(cancel); !ok) return std::unexpected(ok.error());
  auto estimate = raster::estimate_scene_metal_mass(roots, cancel, env.raster);
  if (!estimate) return refuse(std::move(estimate.error()));
  return *estimate;
}

}  // namespace ov::schedule
