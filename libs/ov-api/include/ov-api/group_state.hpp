// Which members of a Group are shown, the subtractor marker of subtype-4 Groups, and the class of
// a root object for rendering and evaluation.
//
// A subtype-4 Group holds a base member (member 0) followed by subtractors. The subtractors are
// shown when the base carries the marker: the low 16 bits of its state word, read as a signed
// number, are negative. A marked base stores (display state - 99) as a signed 32-bit state word,
// so it reads -99 (shown, unselected) or -98 (shown, selected) with its upper 16 bits all ones;
// clearing the marker stores the plain display state with the upper 16 bits zero.
//
// Every walk here uses an explicit stack: objects nested 1024 deep need no deep call stack.
#pragma once

#include <cstdint>
#include <optional>

#include "orvacad-jcd/model.hpp"
#include "ov-api/error.hpp"
#include "ov-doc/document_object.hpp"

namespace ov::api {

// The child paths of the subtype-4 Groups inside one object whose subtractors are shown; the
// empty path is the object itself.
using SubtractorPathSet = ov::doc::MemberPathSet;

// Member state of an empty Group, and of a subtype-4 base that is an empty Group.
inline constexpr std::int32_t kEmptyGroupState = -9999;
inline constexpr std::int32_t kEmptyMarkedBaseState = -9900;

// How a Group combines its members: the low byte of its group_kind.
std::uint8_t group_subtype(const ov::jcd::Group& group);
// The subtype of a Group whose first member is a base and the others subtractors.
inline constexpr std::uint8_t kSubtractiveSubtype = 4;

// The state of member `index` of `group`: none when `group` is no Group or the index is not below
// its member count. The marked base of a subtype-4 Group gives (signed low 16 bits) + 99, or
// -9900 when the base is an empty Group; any other member gives -9999 for an empty Group, else
// its low 16 bits unsigned. A member is shown exactly when the result, as unsigned 32 bits, is
// below 2.
std::optional<std::int32_t> group_member_state(const ov::jcd::JcdObject& group,
                                               std::uint64_t index);

// True for a subtype-4 Group with members whose base is marked (an empty-Group base counts as
// marked). Callers then take every member into account, otherwise only the base.
bool subtractors_shown(const ov::jcd::JcdObject& group);

// What a root object shows, for the scene, metal mass and production export.
enum class RootClass : std::uint8_t {
  kShown = 0,        // shows something; the root's cutter flag (bit 10) is clear
  kCutter = 1,       // shows something; cutter flag set
  kShowsNothing = 2  // no visible leaf
};

inline constexpr std::uint32_t kCutterFlag = 0x400;
inline constexpr std::uint32_t kPassOverFlags = 0x200 | 0x80000;
inline constexpr std::uint32_t kClassifyNodeBudget = 100'000;
inline constexpr std::uint32_t kClassifyMaxDepth = 128;

// Walks the root depth first (member 0 first) to its first visible leaf: Curves and Axes are
// visible; Surfaces, Facets and Blocks unless flags bit 9 or 19 is set; Refs never; a subtype-4
// Group is a visible leaf when empty and otherwise contributes only its base. Display states are
// not consulted. Fails with "root classification exceeds the node/depth budget" when more than
// 100,000 entries would be visited or an entry lies deeper than 128 below the root, and with
// "root classification exceeds the node budget" when a Group's members cannot fit in what is left.
ApiResult<RootClass> classify_root(const ov::jcd::JcdObject& root);

// The paths of the subtype-4 Groups (with members) inside `root` whose base is marked. An
// empty-Group base counts as marked when `empty_base_counts`, else by its own state word.
SubtractorPathSet collect_subtractor_paths(const ov::jcd::JcdObject& root, bool empty_base_counts);

// Sets or clears the marker of every subtype-4 Group inside `object` so that exactly the Groups
// on the listed paths show their subtractors, Groups before their members, members in order.
// Fails with "cannot show subtractors of an empty group" or "subtractor marker requires a live
// base state 0 or 1"; state words rewritten before the failure stay rewritten in `object`.
ApiResult<void> apply_subtractor_paths(ov::jcd::JcdObject& object, const SubtractorPathSet& set);

// The paths of `set` that still lead to a Group in `new_object` through Groups of the same shape
// (member count and member type ids) as in `old_object`; every other path is dropped.
SubtractorPathSet carry_subtractor_paths(const SubtractorPathSet& set,
                                         const ov::jcd::JcdObject& old_object,
                                         const ov::jcd::JcdObject& new_object);

}  // namespace ov::api
