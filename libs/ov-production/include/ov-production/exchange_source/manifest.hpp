// The exchange source manifest of a document: the visible roots described as exact source
// curves, surfaces and B-reps for the 3DM export, the objects and whole roots that must become
// meshes instead, the roots whose Boolean operations still need evaluating, and diagnostics.
// The manifest stays in memory; json_text writes it.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvacad-jcd/model.hpp"
#include "ov-session/session.hpp"
#include "ov-session/session_error.hpp"
#include "ov-production/exchange_source/object_record.hpp"
#include "ov-production/job/production_job.hpp"
#include "ov-geometry/brep.hpp"

namespace ov::production::exchange_source {

// Limits of one build, all inclusive.
inline constexpr std::size_t kObjectBudget = 100'000;
inline constexpr std::uint64_t kControlBudget = 1'000'000;
inline constexpr std::uint64_t kWalkDepthLimit = 64;
inline constexpr std::uint64_t kVisitBudget = 100'000;

// Keys, in written order: "converted_roots", "diagnostics", "evaluated_roots",
// "fallback_paths", "fallback_roots", "geometry_policy", "mode" ("source"), "objects",
// "schema" ("kz-source-1"), "units" ("mm").
using ExchangeSourceManifest = nlohmann::json;

// The working state of one build, lent to the root walk.
class ExchangeSourceCollector {
 public:
  explicit ExchangeSourceCollector(const session::DocumentEntry& entry) : entry_(&entry) {}

  const session::DocumentEntry& entry() const { return *entry_; }

  // Adds the geometry's control count (the length of its "control" array, if any) to the
  // control total, then fails with "来源几何：来源几何超过对象或控制点预算" when the total
  // is above 1,000,000 or 100,000 entries are already listed; otherwise appends the record
  // with "kind" and "geometry" set.
  std::expected<void, session::SessionError> push_object(SourceObjectRecord record, std::string_view kind,
                                                nlohmann::json geometry);
  // Appends the record with "reason" set: an owned text, or a fixed one.
  void push_fallback(SourceObjectRecord record, std::string reason);
  void push_fallback(SourceObjectRecord record, const char* reason) {
    push_fallback(std::move(record), std::string(reason));
  }

  std::vector<nlohmann::json> objects;
  std::vector<nlohmann::json> fallback_paths;
  std::vector<nlohmann::json> diagnostics;
  std::uint64_t control_total = 0;
  std::uint64_t visit_count = 0;  // objects entered by the walk; never set back
  std::set<std::uint64_t> evaluated_roots;

 private:
  const session::DocumentEntry* entry_;
};

// Describes the visible roots (visibility 0 or 1, layer 0..19 shown by the layer table, not an
// empty Group, and selected when `roots` is SelectedOnly). A root whose flags carry the cutter bit
// (0x400) is listed in "evaluated_roots". A root whose feature recipe holds a B-rep becomes one
// "brep" entry; any other is walked. A root that produced a fallback path entry falls back
// whole: its object entries are removed, its index goes to "fallback_roots" and an
// "atomic_root_fallback" diagnostic counts the removed entries. Errors: "来源几何：当前没有选中的
// 对象", "来源几何：" + the document's decode error, the recipe decoder's error unchanged,
// "来源几何：" + the text of placing a B-rep, and the budget errors of the walk and push_object.
std::expected<ExchangeSourceManifest, session::SessionError> build(const session::DocumentEntry& entry,
                                                                   RootSelection roots);

// Describes one object and everything below it. `path` is extended and restored; each call
// works on its own copy of `boolean_path`. Roles: "cutter" for flags bit 10 (its root then goes
// to the evaluated roots), else "orva" for bits 9 or 19, else `role`; members after the base of
// a subtype-4 Group are "cutter". Curves and Type3 surfaces become entries, or fallback entries
// with their reason; Facets and Blocks fall back; Axes give nothing; Groups walk their shown
// members (a Boolean Group, subtype low byte 2 to 4, adds a BooleanStep and lists its root as
// evaluated); a Ref materialises through the reference library and is walked at the Ref's path.
// Fails with "来源几何：来源组或引用超过 64 层或 100000 对象预算" when depth reaches 65 or more
// than 100,000 objects have been entered in the whole build.
std::expected<void, session::SessionError> walk_root(ExchangeSourceCollector& collector,
                                            const jcd::JcdObject& object,
                                            std::vector<std::uint64_t>& path, std::int32_t layer,
                                            std::span<const nlohmann::json> boolean_path,
                                            std::string_view role, std::uint64_t depth);

// The "geometry" of a B-rep root (already placed), or the reason it cannot be one: the solid
// mesh check, validation, signed volume and face texts in that order. Keys: "affine_planar"
// true, "bounds" {"max", "min"} over all face controls (a NaN never replaces a running value),
// "cuboid_bounds" (the bounds when the B-rep is an axis-aligned box of six four-corner faces,
// else null), "faces", "tolerance_mm", "volume_mm3".
std::expected<nlohmann::json, std::string> brep_source(const geometry::Brep& brep);

}  // namespace ov::production::exchange_source
