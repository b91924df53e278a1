/*
 * Reads and changes the state words that decide what a Group shows. A subtractive Group keeps its
 * marker in its first member, the base: the marker is on when the low 16 bits of the base's state
 * are negative as a signed number, and the plain state is then found by adding 99. Collecting,
 * applying and carrying marker sets all name a Group by its path of member indices from the root.
 * Tree walks use explicit stacks, so deep nesting does not use up the call stack.
 */
#include "ov-api/group_state.hpp"

#include <utility>
#include <vector>

namespace ov::api {
namespace {

using ov::jcd::Group;
using ov::jcd::JcdObject;

const Group* as_group(const JcdObject& object) { return std::get_if<Group>(&object.kind); }
Group* as_group(JcdObject& object) { return std::get_if<Group>(&object.kind); }

// Only the low half counts: 0xFF9D reads as -99, whatever the upper half holds.
std::int16_t signed_display(std::uint32_t state_word) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(state_word & 0xFFFFu));
}

bool is_empty_group(const JcdObject& object) {
  const Group* group = as_group(object);
  return group != nullptr && group->members.empty();
}

// The marker test of the base of a subtype-4 Group.
bool base_marked(const JcdObject& base, bool empty_base_counts) {
  // An empty Group used as base can count as marked without its state word being read.
  if (empty_base_counts && is_empty_group(base)) return true;
  return signed_display(base.header().state) < 0;
}

// Compares the count and the types of the direct members in order; it does not look inside them.
bool same_shape(const Group& a, const Group& b) {
  if (a.members.size() != b.members.size()) return false;
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    if (a.members[i].type_id() != b.members[i].type_id()) return false;
  }
  return true;
}

// The new state word of a base whose marker must flip, or the failure.
ApiResult<std::uint32_t> flipped_base_state(std::uint32_t state_word) {
  const auto low = static_cast<std::uint16_t>(state_word & 0xFFFFu);
  const bool marked = signed_display(state_word) < 0;
  // Recovers the plain state in both directions: a marked -98 gives 1, and an unmarked 1 stays 1.
  const std::int32_t value = marked ? std::int32_t{signed_display(state_word)} + 99
                                    : std::int32_t{static_cast<std::uint16_t>(low & 0x7FFFu)};
  // Other states cannot be marked, so a base with state 2 is refused.
  if (value != 0 && value != 1) {
    return std::unexpected(invalid_data("subtractor marker requires a live base state 0 or 1"));
  }
  // The caller replaces the whole word with this value: 0 becomes -99, stored as 0xFFFFFF9D, and
  // -99 returns to 0.
  return static_cast<std::uint32_t>(marked ? value : value - 99);
}

}  // namespace

std::uint8_t group_subtype(const Group& group) {
  return static_cast<std::uint8_t>(group.group_kind & 0xFFu);
}

// Returns nothing for an object that is not a Group or an index past its members. A marked base is
// reported by its plain state, so -98 reads as 1, and empty Groups get constants of their own.
std::optional<std::int32_t> group_member_state(const JcdObject& group, std::uint64_t index) {
  const Group* g = as_group(group);
  if (g == nullptr || index >= g->members.size()) return std::nullopt;
  const JcdObject& member = g->members[index];
  if (index == 0 && group_subtype(*g) == kSubtractiveSubtype && base_marked(member, true)) {
    if (is_empty_group(member)) return kEmptyMarkedBaseState;
    return std::int32_t{signed_display(member.header().state)} + 99;
  }
  if (is_empty_group(member)) return kEmptyGroupState;
  return static_cast<std::int32_t>(member.header().state & 0xFFFFu);
}

bool subtractors_shown(const JcdObject& group) {
  const Group* g = as_group(group);
  return g != nullptr && group_subtype(*g) == kSubtractiveSubtype && !g->members.empty() &&
         base_marked(g->members[0], true);
}

// Walks the tree depth first and stops at the first visible object. A subtractive Group is judged
// by its base alone, other Groups by all their members.
ApiResult<RootClass> classify_root(const JcdObject& root) {
  struct Entry {
    const JcdObject* object;
    std::uint32_t depth;
  };
  std::vector<Entry> stack{{&root, 0}};
  std::uint64_t budget = kClassifyNodeBudget;
  while (!stack.empty()) {
    // Tested for each node before it is taken off the stack, so the walk ends with an error
    // instead of running on through a huge or very deep tree.
    if (budget == 0 || stack.back().depth > kClassifyMaxDepth) {
      return std::unexpected(invalid_data("root classification exceeds the node/depth budget"));
    }
    const Entry entry = stack.back();
    stack.pop_back();
    --budget;
    const JcdObject& object = *entry.object;
    bool visible = false;
    switch (object.type_id()) {
      case ov::jcd::Curve::kTypeId:
      case ov::jcd::Axis::kTypeId:
        visible = true;
        break;
      case ov::jcd::Surface::kTypeId:
      case ov::jcd::Facet::kTypeId:
      case ov::jcd::Block::kTypeId:
        visible = (object.header().flags & kPassOverFlags) == 0;
        break;
      case ov::jcd::Group::kTypeId: {
        const Group& group = *as_group(object);
        if (group_subtype(group) == kSubtractiveSubtype) {
          // An empty subtractive Group counts as visible, whereas any other empty Group adds
          // nothing to the stack and so shows nothing.
          if (group.members.empty()) {
            visible = true;
          } else {
            stack.push_back({&group.members[0], entry.depth + 1});
          }
        } else {
          // Refuses a Group with more members than the remaining budget could visit, before the
          // stack grows by that many entries.
          if (group.members.size() + stack.size() > budget) {
            return std::unexpected(invalid_data("root classification exceeds the node budget"));
          }
          // Pushed in reverse, so the first member is visited first.
          for (auto it = group.members.rbegin(); it != group.members.rend(); ++it) {
            stack.push_back({&*it, entry.depth + 1});
          }
        }
        break;
      }
      default:  // Ref: passed over
        break;
    }
    if (visible) {
      // The cutter flag is read from the root, not from the visible object that was found.
      return (root.header().flags & kCutterFlag) != 0 ? RootClass::kCutter : RootClass::kShown;
    }
  }
  return RootClass::kShowsNothing;
}

// The root has the empty path, and the second member of its first member has the path 0, 1. An
// object that is not a Group gives an empty set.
SubtractorPathSet collect_subtractor_paths(const JcdObject& root, bool empty_base_counts) {
  SubtractorPathSet result;
  if (as_group(root) == nullptr) return result;
  std::vector<std::pair<const JcdObject*, ov::doc::MemberPath>> stack;
  stack.emplace_back(&root, ov::doc::MemberPath{});
  while (!stack.empty()) {
    auto [object, path] = std::move(stack.back());
    stack.pop_back();
    const Group* group = as_group(*object);
    if (group == nullptr) continue;
    if (group_subtype(*group) == kSubtractiveSubtype && !group->members.empty() &&
        base_marked(group->members[0], empty_base_counts)) {
      result.insert(path);
    }
    for (std::size_t i = 0; i < group->members.size(); ++i) {
      // Only Groups can carry a marker, so other members are not put on the stack.
      if (as_group(group->members[i]) == nullptr) continue;
      ov::doc::MemberPath child = path;
      child.push_back(i);
      stack.emplace_back(&group->members[i], std::move(child));
    }
  }
  return result;
}

// Makes the markers match the set in both directions: a subtractive Group whose path is absent
// loses its marker. An error stops the walk, and bases flipped before it stay flipped.
ApiResult<void> apply_subtractor_paths(JcdObject& object, const SubtractorPathSet& set) {
  // Depth first with one current path: each frame is a Group whose members are being visited.
  struct Frame {
    Group* group;
    std::size_t next;
  };
  std::vector<Frame> frames;
  ov::doc::MemberPath path;
  JcdObject* current = &object;
  while (true) {
    if (Group* group = as_group(*current)) {
      bool descend = true;
      if (group_subtype(*group) == kSubtractiveSubtype) {
        const bool want = set.contains(path);
        // Without members there is no base to hold the marker, so this is an error only when the
        // marker is wanted.
        if (group->members.empty()) {
          if (want) {
            return std::unexpected(invalid_data("cannot show subtractors of an empty group"));
          }
          descend = false;
        } else {
          std::uint32_t& base_state = group->members[0].header().state;
          // A base that already agrees is left alone, so its state need not be one that
          // flipped_base_state accepts.
          if ((signed_display(base_state) < 0) != want) {
            auto flipped = flipped_base_state(base_state);
            if (!flipped) return std::unexpected(std::move(flipped.error()));
            base_state = *flipped;
          }
        }
      }
      if (descend) frames.push_back({group, 0});
    }
    // Move to the next member not yet visited, climbing out of finished Groups.
    current = nullptr;
    while (!frames.empty()) {
      Frame& top = frames.back();
      // A count above zero means the path still ends with the index of the member just finished,
      // which has to go before the next index is added or the Group is left.
      if (top.next > 0) path.pop_back();
      if (top.next < top.group->members.size()) {
        path.push_back(top.next);
        current = &top.group->members[top.next];
        ++top.next;
        break;
      }
      frames.pop_back();
    }
    if (current == nullptr) return {};
  }
}

// Keeps a path only if each Group passed on the way has the same shape in both objects and the
// path ends at a Group in both. For the path 2, 0 the roots and their third members are compared;
// the members of the final Group are not.
SubtractorPathSet carry_subtractor_paths(const SubtractorPathSet& set, const JcdObject& old_object,
                                         const JcdObject& new_object) {
  SubtractorPathSet kept;
  for (const ov::doc::MemberPath& path : set) {
    const JcdObject* a = &old_object;
    const JcdObject* b = &new_object;
    bool ok = true;
    for (const std::uint64_t index : path) {
      const Group* ga = as_group(*a);
      const Group* gb = as_group(*b);
      if (ga == nullptr || gb == nullptr || !same_shape(*ga, *gb) || index >= ga->members.size()) {
        ok = false;
        break;
      }
      a = &ga->members[index];
      b = &gb->members[index];
    }
    if (ok && as_group(*a) != nullptr && as_group(*b) != nullptr) kept.insert(kept.end(), path);
  }
  return kept;
}

}  // namespace ov::api
