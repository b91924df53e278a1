// The walk of one root through Groups and Refs. Recursion is bounded by the depth budget (at
// most 65 levels), and each level keeps its frames small: records, geometry and Boolean steps
// are built in helpers that are never inlined into the recursion and return before the next
// level is entered. The deepest walk fits a 512 KiB thread stack, sanitizer builds included.
#include <optional>
#include <utility>
#include <vector>

#include "ov-api/editing/materialize.hpp"
#include "ov-api/group_state.hpp"
#include "ov-production/exchange_source/curve_source.hpp"
#include "ov-production/exchange_source/manifest.hpp"
#include "ov-production/exchange_source/surface_source.hpp"
#include "ov-production/errors.hpp"

namespace ov::production::exchange_source {
namespace {

// Two bits, 0x80000 and 0x200, tested together with one AND in walk_root, so either bit alone is
// enough.
constexpr std::uint32_t kOrvaFlags = 0x80200;
constexpr std::string_view kBooleanRepresentation = "source operands; not evaluated Boolean result";
constexpr std::string_view kReferenceTransform =
    "native detached materialization; ordinary parent matrices not reapplied";

// The layer is the upper half of the state word read as a signed 16-bit number: 0x00050000 gives 5
// and 0xFFFF0000 gives -1. Without the step through int16_t the second would come out as 65535.
std::int32_t signed_layer(std::uint32_t state) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(state >> 16));
}

bool is_empty_group(const jcd::JcdObject& object) {
  const auto* group = std::get_if<jcd::Group>(&object.kind);
  return group != nullptr && group->members.empty();
}

// Starting from an explicit array makes an empty path come out as [] and not as null.
[[gnu::noinline]] nlohmann::json path_json(const std::vector<std::uint64_t>& path) {
  nlohmann::json out = nlohmann::json::array();
  for (const std::uint64_t p : path) out.push_back(p);
  return out;
}

// The message spells out the two limits as text, so it has to be edited together with
// kWalkDepthLimit and kVisitBudget.
[[gnu::noinline]] std::unexpected<session::SessionError> budget_exceeded() {
  return std::unexpected(source_geometry_error("来源组或引用超过 64 层或 100000 对象预算"));
}

// Holds only references and views. `path` is the one vector that the whole walk pushes to and pops
// from, so a Place describes an object only during that object's own visit and must not be kept.
struct Place {
  const std::vector<std::uint64_t>& path;
  std::int32_t layer;
  std::span<const nlohmann::json> boolean_path;
  std::string_view role;
};

[[gnu::noinline]] SourceObjectRecord record_of(const ExchangeSourceCollector& collector,
                                               const jcd::JcdObject& object, const Place& at) {
  return object_record(collector.entry().persistent_roots, object, at.path, at.layer,
                       at.boolean_path, at.role);
}

// A Curve or Surface: an entry with its source geometry, or a fallback with the reason.
[[gnu::noinline]] std::expected<void, session::SessionError> describe_leaf(
    ExchangeSourceCollector& collector, const jcd::JcdObject& object, const Place& at) {
  // Built before the source is tried, so an entry and a fallback describe the object in the same
  // way. Each way out of the function moves it once.
  SourceObjectRecord record = record_of(collector, object, at);
  if (object.type_id() == jcd::Curve::kTypeId) {
    auto curve = curve_source(object);
    // A curve that cannot be described is not an error of the walk: the reason goes into the
    // fallback and success is returned, so the siblings are still visited.
    if (!curve) {
      collector.push_fallback(std::move(record), std::move(curve.error()));
      return {};
    }
    return collector.push_object(std::move(record), curve->kind, std::move(curve->record));
  }
  auto surface = type3_surface_source(object);
  if (!surface) {
    collector.push_fallback(std::move(record), std::move(surface.error()));
    return {};
  }
  return collector.push_object(std::move(record), "surface", std::move(*surface));
}

[[gnu::noinline]] void push_fixed_fallback(ExchangeSourceCollector& collector,
                                           const jcd::JcdObject& object, const Place& at,
                                           const char* reason) {
  collector.push_fallback(record_of(collector, object, at), reason);
}

// The copy of the Boolean path that the members of `group` receive: with a step for the Group
// when it is a Boolean one, whose root then needs evaluating.
[[gnu::noinline]] std::vector<nlohmann::json> member_steps(
    ExchangeSourceCollector& collector, const jcd::Group& group,
    const std::vector<std::uint64_t>& path, std::span<const nlohmann::json> boolean_path) {
  const std::uint8_t subtype = api::group_subtype(group);
  std::vector<nlohmann::json> steps(boolean_path.begin(), boolean_path.end());
  // Subtypes 2 to 4 are the Boolean ones. The front of the path is the root's index, so a Group at
  // path [3, 0, 1] marks root 3; the path must not be empty here.
  if (subtype >= 2 && subtype <= 4) {
    collector.evaluated_roots.insert(path.front());
    // The step is appended after those of the enclosing Groups, so the list runs from the
    // outermost Boolean to the innermost. "path" is the Group's own path, while "mode" is the
    // derived subtype and "subtype" the stored group_kind.
    steps.push_back({{"mode", subtype},
                     {"path", path_json(path)},
                     {"representation", kBooleanRepresentation},
                     {"subtype", group.group_kind}});
  }
  return steps;
}

std::expected<void, session::SessionError> walk_group(ExchangeSourceCollector& collector,
                                             const jcd::JcdObject& object,
                                             std::vector<std::uint64_t>& path,
                                             std::span<const nlohmann::json> boolean_path,
                                             std::string_view role, std::uint64_t depth) {
  const auto& group = std::get<jcd::Group>(object.kind);
  // This frame owns the steps and the members get a span over them, so the vector must outlive the
  // loop. It is built before the loop, so a Boolean Group marks its root even when none of its
  // members is walked.
  const std::vector<nlohmann::json> steps = member_steps(collector, group, path, boolean_path);
  const bool subtractive = api::group_subtype(group) == api::kSubtractiveSubtype;
  for (std::size_t i = 0; i < group.members.size(); ++i) {
    const auto state = api::group_member_state(object, i);
    // Only the member states 0 and 1 are walked. A skipped member still uses up its index: if
    // member 1 of three is skipped, the paths end in 0 and 2, which keeps them valid as positions
    // in the source Group.
    if (!state || static_cast<std::uint32_t>(*state) >= 2) continue;
    const jcd::JcdObject& member = group.members[i];
    const std::uint32_t word = member.header().state;
    std::int32_t layer = signed_layer(word);
    // The first operand of a subtractive Group goes to layer 0 when bit 15 of its state word is
    // set or it is an empty Group. A state of 0x00058000 would give layer 5 by its upper half, but
    // gives 0 here.
    if (subtractive && i == 0 &&
        (static_cast<std::int16_t>(word & 0xFFFFu) < 0 || is_empty_group(member)))
      layer = 0;
    // In a subtractive Group member 0 keeps the inherited role and the later ones become cutters.
    // This is only the role handed down: the member's own flags can still replace it in walk_root.
    const std::string_view member_role = subtractive && i > 0 ? "cutter" : role;
    path.push_back(i);
    auto walked = walk_root(collector, member, path, layer, steps, member_role, depth + 1);
    // Popped before the result is looked at, so the shared path is restored on failure as well.
    path.pop_back();
    if (!walked) return walked;
  }
  return {};
}

// The plain object a Ref stands for, with its "reference_expanded" diagnostic; none (after a
// fallback path entry) when there is no library or the Ref does not materialise.
[[gnu::noinline]] std::optional<jcd::JcdObject> materialized(ExchangeSourceCollector& collector,
                                                             const jcd::JcdObject& object,
                                                             const Place& at) {
  const auto& library = collector.entry().reference_library;
  if (!library) {
    push_fixed_fallback(collector, object, at, "reference library unavailable");
    return std::nullopt;
  }
  auto plain = api::materialize_reference(*library, object);
  if (!plain) {
    // Like a missing library, a failed materialization is recorded as a fallback and ends only
    // this branch. The "reference_expanded" diagnostic below is pushed on success alone, so a Ref
    // leaves one or the other.
    collector.push_fallback(record_of(collector, object, at),
                            "reference materialization: " + plain.error().display());
    return std::nullopt;
  }
  collector.diagnostics.push_back({{"kind", "reference_expanded"},
                                   {"path", path_json(at.path)},
                                   {"transform", kReferenceTransform}});
  return std::move(*plain);
}

std::expected<void, session::SessionError> walk_reference(ExchangeSourceCollector& collector,
                                                 const jcd::JcdObject& object, const Place& at,
                                                 std::vector<std::uint64_t>& path,
                                                 std::uint64_t depth) {
  // The materialized object lives in this frame because walk_root takes it by reference and
  // everything below it is walked before the return.
  const std::optional<jcd::JcdObject> plain = materialized(collector, object, at);
  if (!plain) return {};
  // The path is not extended, so the expanded object is reported under the path of its Ref, with
  // the Ref's layer and role. Only the depth grows, which is what stops a long chain of Refs.
  return walk_root(collector, *plain, path, at.layer, at.boolean_path, at.role, depth + 1);
}

}  // namespace

// Visits one object and, through walk_group and walk_reference, all that is walked below it.
// `path` must already hold at least the root's index, since path.front() is read. An error ends
// the whole walk, while objects that cannot be described become fallbacks.
std::expected<void, session::SessionError> walk_root(ExchangeSourceCollector& collector,
                                            const jcd::JcdObject& object,
                                            std::vector<std::uint64_t>& path, std::int32_t layer,
                                            std::span<const nlohmann::json> boolean_path,
                                            std::string_view role, std::uint64_t depth) {
  // Counted before the check and never lowered, so the budget covers all visits made with this
  // collector. A Ref that expands costs two visits, one for itself and one for its object.
  ++collector.visit_count;
  if (depth > kWalkDepthLimit || collector.visit_count > kVisitBudget) return budget_exceeded();
  const std::uint32_t flags = object.header().flags;
  // The cutter flag wins over the Orva flags, and both win over the role passed in. With neither
  // set, the inherited role stays.
  if (flags & api::kCutterFlag) {
    role = "cutter";
    collector.evaluated_roots.insert(path.front());
  } else if (flags & kOrvaFlags) {
    role = "orva";
  }
  const Place at{path, layer, boolean_path, role};
  switch (object.type_id()) {
    case jcd::Curve::kTypeId:
    case jcd::Surface::kTypeId:
      return describe_leaf(collector, object, at);
    case jcd::Facet::kTypeId:
      push_fixed_fallback(collector, object, at, "original Mesh requires mesh bundle");
      return {};
    case jcd::Block::kTypeId:
      push_fixed_fallback(collector, object, at,
                          "Block requires mesh bundle; source surface/cap mapping not certified");
      return {};
    case jcd::Group::kTypeId:
      return walk_group(collector, object, path, boolean_path, role, depth);
    case jcd::Ref::kTypeId:
      return walk_reference(collector, object, at, path, depth);
    // Other types count as a visit but leave neither an entry nor a fallback.
    default:
      return {};
  }
}

}  // namespace ov::production::exchange_source
