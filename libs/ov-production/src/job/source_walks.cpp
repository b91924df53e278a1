/*
 * Recursive walks over a jcd object tree, plus a conversion from a triangle mesh to a Facet
 * object. A walk descends into the shown members of a Group and follows a Ref into its library
 * slot, adding one to the depth at each step and failing once its depth limit is passed. That
 * limit is what stops reference cycles in the memoised walks, because their memo keys include the
 * depth. The exported functions start a walk at the depth given by the caller, and three of them
 * create a memo that lives for that one call. Errors come back as values and end the walk at once.
 */
#include "ov-production/job/source_walks.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "ov-api/group_state.hpp"
#include "ov-production/errors.hpp"
#include "ov-production/job/source_path.hpp"
#include "ov-scene/reference_chain.hpp"

namespace ov::production {
namespace {

using geometry::Mat4;

// Only the state values 0 and 1 count as shown. The unsigned cast turns a negative value into a
// large one, so it fails the test as well, and a member without a state is treated as hidden.
bool member_shown(const jcd::JcdObject& group, std::size_t index) {
  const auto state = api::group_member_state(group, index);
  return state && static_cast<std::uint32_t>(*state) < 2;
}

std::unexpected<session::SessionError> fail(std::string_view text) {
  return std::unexpected(production_export_error(text));
}

// Where a Ref leads: the target slot's index and the composed placement.
std::expected<scene::ResolvedReference, session::SessionError> resolve(const scene::GemLibrary& library,
                                                              const jcd::Ref& ref,
                                                              const Mat4& placement) {
  // The chain is followed from the Ref's target with the given matrix as its start, so the
  // transform in the result already contains that matrix. Callers must not multiply it in again.
  auto resolved =
      scene::resolve_reference_chain(library, static_cast<std::int32_t>(ref.target), placement);
  if (!resolved) return fail(resolved.error());
  return *resolved;
}

// Pointer subtraction yields the index, so the slot must point into this library's own array.
std::uint64_t slot_of(const scene::GemLibrary& library, const scene::LibrarySlot* slot) {
  return static_cast<std::uint64_t>(slot - library.data());
}

double placement_stretch(const Mat4& m) {
  double rows = 0.0;
  double columns = 0.0;
  for (std::size_t i = 0; i < 3; ++i) {
    double row = 0.0;
    double column = 0.0;
    for (std::size_t j = 0; j < 3; ++j) {
      row += std::fabs(static_cast<double>(m[4 * i + j]));
      column += std::fabs(static_cast<double>(m[4 * j + i]));
    }
    rows = std::max(rows, row);
    columns = std::max(columns, column);
  }
  return std::sqrt(rows * columns);
}

// Memo of the scale walk: one result per (slot, placement bits, depth).
using ScaleKey = std::tuple<std::uint64_t, std::array<std::uint32_t, 16>, std::uint32_t>;
using ScaleMemo = std::map<ScaleKey, std::expected<double, session::SessionError>>;

std::expected<double, session::SessionError> scale_walk(const jcd::JcdObject& object,
                                               const scene::GemLibrary* library,
                                               const Mat4& placement, std::uint32_t depth,
                                               ScaleMemo& memo) {
  if (depth > kSourceWalkDepthLimit) return fail("Reference depth exceeded");
  const double s = placement_stretch(placement);
  // The result never drops below 1: a placement that halves everything still reports 1.
  double v = s > 1.0 ? s : 1.0;
  if (const auto* group = std::get_if<jcd::Group>(&object.kind)) {
    for (std::size_t i = 0; i < group->members.size(); ++i) {
      if (!member_shown(object, i)) continue;
      // A group adds no matrix of its own here, so its members are walked with the same placement
      // and only the depth grows.
      auto member = scale_walk(group->members[i], library, placement, depth + 1, memo);
      if (!member) return member;
      v = std::max(v, *member);
    }
  } else if (const auto* ref = std::get_if<jcd::Ref>(&object.kind)) {
    if (library == nullptr) return fail("Reference library unavailable");
    // The outer placement is multiplied with the Ref's own matrix before the chain is resolved,
    // which makes target->transform the complete placement for the slot's object.
    const Mat4 start = geometry::transform::mat4_mul(placement, scene::matrix_of(ref->transform));
    auto target = resolve(*library, *ref, start);
    if (!target) return std::unexpected(std::move(target.error()));
    // The matrix is keyed by its bit pattern, which gives the map a strict order for every float
    // value. The depth belongs to the key because the same slot can succeed near the root and
    // exceed the limit further down.
    ScaleKey key{slot_of(*library, target->slot),
                 std::bit_cast<std::array<std::uint32_t, 16>>(target->transform.m), depth + 1};
    auto found = memo.find(key);
    if (found == memo.end()) {
      // The nested walk may add entries to the same memo, so its result is stored only after it
      // has finished. Failures are stored too, and a slot that failed is not walked again for the
      // same key.
      auto walked = scale_walk(target->slot->object, library, target->transform, depth + 1, memo);
      found = memo.emplace(std::move(key), std::move(walked)).first;
    }
    // The error is copied, not moved, because the memo entry must stay intact for later lookups.
    if (!found->second) return std::unexpected(found->second.error());
    v = std::max(v, *found->second);
  }
  // An infinite matrix entry makes the stretch infinite and ends here as an error.
  if (!std::isfinite(v)) return fail("Invalid reference placement");
  return v;
}

// Adds every slot reached through shown members to the caller's set. The set is filled in place,
// so after an error it still holds the slots found up to then.
std::expected<void, session::SessionError> slots_walk(const jcd::JcdObject& object,
                                             const scene::GemLibrary& library,
                                             std::set<std::uint64_t>& slots, std::uint32_t depth) {
  if (depth > kSourceWalkDepthLimit) return fail("引用组嵌套过深");
  if (const auto* group = std::get_if<jcd::Group>(&object.kind)) {
    for (std::size_t i = 0; i < group->members.size(); ++i) {
      if (!member_shown(object, i)) continue;
      auto walked = slots_walk(group->members[i], library, slots, depth + 1);
      if (!walked) return walked;
    }
  } else if (const auto* ref = std::get_if<jcd::Ref>(&object.kind)) {
    auto target = resolve(library, *ref, scene::matrix_of(ref->transform));
    if (!target) return std::unexpected(std::move(target.error()));
    // The set also marks visited slots: only a newly inserted slot is descended into, which ends
    // reference cycles. A slot that the caller put in beforehand is therefore not walked either.
    if (slots.insert(slot_of(library, target->slot)).second)
      return slots_walk(target->slot->object, library, slots, depth + 1);
  }
  return {};
}

// Memo of the boolean walks: one result per (slot, depth).
using DepthMemo =
    std::map<std::pair<std::uint64_t, std::uint32_t>, std::expected<bool, session::SessionError>>;

std::expected<bool, session::SessionError> solid_walk(const jcd::JcdObject& object,
                                             const scene::GemLibrary& library, std::uint32_t depth,
                                             DepthMemo& memo) {
  if (depth > kSourceWalkDepthLimit) return fail("引用或组嵌套过深");
  switch (object.type_id()) {
    case jcd::Surface::kTypeId:
    case jcd::Facet::kTypeId:
    case jcd::Block::kTypeId:
      return true;
    default:
      break;
  }
  if (const auto* group = std::get_if<jcd::Group>(&object.kind)) {
    bool any = false;
    for (std::size_t i = 0; i < group->members.size(); ++i) {
      if (!member_shown(object, i)) continue;
      auto member = solid_walk(group->members[i], library, depth + 1, memo);
      if (!member) return member;
      // The member is evaluated before it is combined, and the loop goes on after a true result.
      // An error in a later member is thus still reported even if an earlier one was solid.
      any = any || *member;
    }
    return any;
  }
  if (const auto* ref = std::get_if<jcd::Ref>(&object.kind)) {
    // No placement is accumulated in this walk; only the slot of the resolved target is used.
    auto target = resolve(library, *ref, scene::matrix_of(ref->transform));
    if (!target) return std::unexpected(std::move(target.error()));
    const std::pair key{slot_of(library, target->slot), depth + 1};
    auto found = memo.find(key);
    // The recursive call is an argument of emplace, so it completes before the entry is inserted.
    if (found == memo.end())
      found = memo.emplace(key, solid_walk(target->slot->object, library, depth + 1, memo)).first;
    return found->second;
  }
  return false;
}

std::expected<bool, session::SessionError> flat_walk(const jcd::JcdObject& object,
                                            const scene::GemLibrary* library, std::uint32_t depth,
                                            DepthMemo& memo) {
  if (depth > kFlatFacetDepthLimit) return fail("交换法线来源嵌套超过128层");
  // A facet counts as flat when bit 0x20000 of its header flags is clear.
  if (const auto* facet = std::get_if<jcd::Facet>(&object.kind))
    return (facet->header.flags & 0x20000u) == 0;
  if (const auto* group = std::get_if<jcd::Group>(&object.kind)) {
    for (std::size_t i = 0; i < group->members.size(); ++i) {
      if (!member_shown(object, i)) continue;
      auto member = flat_walk(group->members[i], library, depth + 1, memo);
      // Unlike solid_walk, this stops at the first true result or error, and the members after it
      // are not visited.
      if (!member || *member) return member;
    }
    return false;
  }
  if (const auto* ref = std::get_if<jcd::Ref>(&object.kind)) {
    const auto index = static_cast<std::int32_t>(ref->target);
    // The target slot is read directly instead of through resolve, so a Ref that leads to another
    // Ref is followed by recursion and each hop costs one depth level. The sign is tested before
    // the cast to size_t. A null library is an error only once a Ref is met.
    if (library == nullptr || index < 0 || static_cast<std::size_t>(index) >= library->size())
      return fail("交换法线来源引用不存在");
    const std::pair key{static_cast<std::uint64_t>(index), depth + 1};
    auto found = memo.find(key);
    if (found == memo.end()) {
      auto walked =
          flat_walk((*library)[static_cast<std::size_t>(index)].object, library, depth + 1, memo);
      found = memo.emplace(key, std::move(walked)).first;
    }
    return found->second;
  }
  return false;
}

}  // namespace

std::expected<double, session::SessionError> reference_placement_scale(const jcd::JcdObject& object,
                                                              const scene::GemLibrary* library,
                                                              const geometry::Mat4& placement,
                                                              std::uint32_t depth) {
  // The memo keys hold slot indexes, which mean something only within one library, so a memo must
  // not outlive the call.
  ScaleMemo memo;
  return scale_walk(object, library, placement, depth, memo);
}

std::expected<void, session::SessionError> collect_library_slots(const jcd::JcdObject& object,
                                                        const scene::GemLibrary& library,
                                                        std::set<std::uint64_t>& slots,
                                                        std::uint32_t depth) {
  return slots_walk(object, library, slots, depth);
}

std::expected<bool, session::SessionError> subtree_has_solid_geometry(const jcd::JcdObject& object,
                                                             const scene::GemLibrary& library,
                                                             std::uint32_t depth) {
  DepthMemo memo;
  return solid_walk(object, library, depth, memo);
}

std::expected<bool, session::SessionError> subtree_has_flat_facets(const jcd::JcdObject& object,
                                                          const scene::GemLibrary* library,
                                                          std::uint32_t depth) {
  DepthMemo memo;
  return flat_walk(object, library, depth, memo);
}

// Keeps one point per mesh position in the same order, because the triangle indices are copied
// unchanged. The first position that next_finished_point rejects ends the conversion with its
// error.
std::expected<jcd::JcdObject, session::SessionError> facet_from_mesh(const solid::SolidMesh& mesh,
                                                            jcd::JcdObjectHeader header) {
  jcd::Facet facet;
  facet.points.reserve(mesh.positions.size());
  for (const auto& p : mesh.positions) {
    auto stored = next_finished_point(p);
    if (!stored) return std::unexpected(std::move(stored.error()));
    facet.points.push_back({stored->x, stored->y, stored->z, 0});
  }
  // Each triangle becomes a polygon of three corners: two triangles give sizes {3, 3} and six
  // indices.
  facet.polygon_sizes.assign(mesh.triangles.size(), 3);
  facet.polygon_indices.reserve(mesh.triangles.size() * 3);
  for (const auto& t : mesh.triangles)
    facet.polygon_indices.insert(facet.polygon_indices.end(), t.begin(), t.end());
  facet.header = std::move(header);
  return jcd::JcdObject(std::move(facet));
}

}  // namespace ov::production
