/*
 * Builds the manifest of source geometry for the live roots of a document, or for the selected
 * ones only. A root is described from the B-rep in its recipe or, without one, by walking the
 * object, and both ways add to one collector that holds the object records, the fallback records
 * and the running control total. A root is converted whole or not at all: one fallback record
 * takes back the objects that the root had added. An error returned from a step ends the build,
 * while push_fallback stores a reason and lets it go on.
 */
#include "ov-production/exchange_source/manifest.hpp"

#include <utility>

#include "ov-api/group_state.hpp"
#include "ov-api/staging.hpp"
#include "ov-session/feature_recipe.hpp"
#include "ov-production/job/production_job.hpp"
#include "ov-production/errors.hpp"
#include "ov-geometry/brep_block.hpp"
#include "ov-geometry/brep_validation.hpp"

namespace ov::production::exchange_source {
namespace {

constexpr std::string_view kGeometryPolicy =
    "untrimmed source objects; Boolean operands are not a finished solid";
constexpr std::string_view kWholeRootReason =
    "whole-root Mesh fallback avoids duplicate overlapping source geometry";

std::unexpected<session::SessionError> fail(std::string_view text) {
  return std::unexpected(source_geometry_error(text));
}

// The stored block, or the block of the B-rep placed by the recipe's frames (coordinate frame
// first, then output transform). A failure here fails the build.
std::expected<std::vector<std::uint8_t>, session::SessionError> placed_block(
    const doc::feature::FeatureRecipe& recipe, const std::vector<std::uint8_t>& block) {
  // Without frames the stored bytes go back unread, so a block that cannot be read shows up in
  // describe_brep_root as a fallback for that root. With a frame the block must be read here, and
  // the same failure ends the build.
  if (!recipe.coordinate_frame && !recipe.output_transform) return block;
  auto brep = geometry::brep::read_qbrep(block);
  if (!brep) return fail(brep.error().message);
  // Each placement works on the result of the one before. Affine frames do not commute in general,
  // so swapping the two would move the solid elsewhere.
  for (const auto& frame : {recipe.coordinate_frame, recipe.output_transform}) {
    if (!frame) continue;
    auto placed = geometry::brep::place_brep(*brep, geometry::AffineFrame{*frame});
    if (!placed) return fail(placed.error().message);
    *brep = std::move(*placed);
  }
  auto written = geometry::brep::write_qbrep(*brep);
  if (!written) return fail(written.error().message);
  return std::move(*written);
}

// A root whose recipe holds a B-rep: one "brep" entry, or one fallback path entry.
std::expected<void, session::SessionError> describe_brep_root(ExchangeSourceCollector& collector,
                                                     const api::LiveObject& root,
                                                     std::int32_t layer,
                                                     const doc::feature::FeatureRecipe& recipe,
                                                     const std::vector<std::uint8_t>& block) {
  // The B-rep is described as one object, so its path is the root alone: root 7 gets the id
  // root/7.
  const std::uint64_t path[] = {root.index};
  SourceObjectRecord record = object_record(collector.entry().persistent_roots, root.entry.object,
                                            path, layer, {}, "source");
  auto bytes = placed_block(recipe, block);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto brep = geometry::brep::read_qbrep(*bytes);
  // From here on a failure concerns this root only. The reason is stored and success is returned,
  // so build continues with the next root and lists this one under fallback_roots.
  if (!brep) {
    collector.push_fallback(std::move(record), std::move(brep.error().message));
    return {};
  }
  auto geometry = brep_source(*brep);
  if (!geometry) {
    collector.push_fallback(std::move(record), std::move(geometry.error()));
    return {};
  }
  return collector.push_object(std::move(record), "brep", std::move(*geometry));
}

nlohmann::json index_list(const std::vector<std::uint64_t>& indices) {
  nlohmann::json out = nlohmann::json::array();
  for (const std::uint64_t i : indices) out.push_back(i);
  return out;
}

}  // namespace

// Adds one finished object record within the two budgets. Only a top-level "control" array counts
// towards the control total, so a polyline or a B-rep record adds 0 there and is bounded by the
// object count alone.
std::expected<void, session::SessionError> ExchangeSourceCollector::push_object(SourceObjectRecord record,
                                                                       std::string_view kind,
                                                                       nlohmann::json geometry) {
  std::uint64_t controls = 0;
  if (geometry.is_object()) {
    const auto control = geometry.find("control");
    if (control != geometry.end() && control->is_array()) controls = control->size();
  }
  control_total += controls;
  // The object count is tested before the append, so with kObjectBudget records already held the
  // next one is refused, while a control total equal to its budget still passes.
  if (control_total > kControlBudget || objects.size() >= kObjectBudget)
    return fail("来源几何超过对象或控制点预算");
  record["kind"] = std::string(kind);
  record["geometry"] = std::move(geometry);
  objects.push_back(std::move(record));
  return {};
}

// Does not touch the objects that the root has already added. build sees that fallback_paths has
// grown and takes them back itself.
void ExchangeSourceCollector::push_fallback(SourceObjectRecord record, std::string reason) {
  record["reason"] = std::move(reason);
  fallback_paths.push_back(std::move(record));
}

std::expected<ExchangeSourceManifest, session::SessionError> build(const session::DocumentEntry& entry,
                                                          RootSelection roots) {
  const bool selected_only = roots == RootSelection::SelectedOnly;
  const std::vector<std::size_t> selection = entry.selected_object_ids();
  // An empty selection is reported as an error, so the caller does not get a manifest without
  // objects.
  if (selected_only && selection.empty()) return fail("当前没有选中的对象");
  auto live = api::collect_live_objects(entry.document);
  if (!live) return fail(live.error().display());

  const auto layers = entry.layer_state();
  ExchangeSourceCollector collector(entry);
  std::vector<std::uint64_t> converted_roots;
  std::vector<std::uint64_t> fallback_roots;
  for (const api::LiveObject& root : *live) {
    const jcd::JcdObject& object = root.entry.object;
    // The layer table is indexed only by layers 0..19; any other layer (a negative one
    // included) is not shown.
    if (!is_export_root(object, root.index, layers, selected_only ? &selection : nullptr)) continue;
    // The layer is the upper half of the state word read as a signed value: 0x0003 there gives 3
    // and 0xFFFF gives -1.
    const auto layer = static_cast<std::int16_t>(object.header().state >> 16);
    // This mark is set before the root is described and is not undone by a fallback, so a flagged
    // root stays in evaluated_roots whichever way it ends.
    if (object.header().flags & api::kCutterFlag) collector.evaluated_roots.insert(root.index);
    // These three values mark the state before this root. They must be taken before anything is
    // described, because the rollback below returns to them.
    const std::size_t objects_before = collector.objects.size();
    const std::size_t fallbacks_before = collector.fallback_paths.size();
    const std::uint64_t controls_before = collector.control_total;

    auto recipe = session::feature_recipe_of_object(entry, root.index);
    if (!recipe) return std::unexpected(std::move(recipe.error()));
    const doc::feature::FeatureParameters::BRep* brep = nullptr;
    // An object without a recipe, or with a recipe of another kind, leaves brep null and is walked
    // instead.
    if (*recipe)
      brep = std::get_if<doc::feature::FeatureParameters::BRep>(&(*recipe)->parameters.value);
    std::expected<void, session::SessionError> described;
    if (brep != nullptr) {
      described = describe_brep_root(collector, root, layer, **recipe, brep->data);
    } else {
      std::vector<std::uint64_t> path{root.index};
      described = walk_root(collector, object, path, layer, {}, "source", 0);
    }
    if (!described) return std::unexpected(std::move(described.error()));

    // With 10 objects before the root and 3 added by it, one fallback cuts the list back to 10 and
    // reports 3 as discarded. The control total goes back too, so discarded geometry does not use
    // up the budget of later roots. The fallback records themselves are kept, since they hold the
    // reasons.
    if (collector.fallback_paths.size() > fallbacks_before) {
      const std::size_t discarded = collector.objects.size() - objects_before;
      collector.objects.resize(objects_before);
      collector.control_total = controls_before;
      fallback_roots.push_back(root.index);
      collector.diagnostics.push_back({{"discarded_source_objects", discarded},
                                       {"kind", "atomic_root_fallback"},
                                       {"reason", kWholeRootReason},
                                       {"root_arena", root.index}});
    } else if (collector.objects.size() > objects_before) {
      // A root that added neither an object nor a fallback appears in neither list.
      converted_roots.push_back(root.index);
    }
  }

  // The collector's lists are moved out from here on, so its counts and sizes must not be relied
  // on after this point.
  ExchangeSourceManifest manifest = nlohmann::json::object();
  manifest["converted_roots"] = index_list(converted_roots);
  manifest["diagnostics"] = std::move(collector.diagnostics);
  manifest["evaluated_roots"] =
      index_list({collector.evaluated_roots.begin(), collector.evaluated_roots.end()});
  manifest["fallback_paths"] = std::move(collector.fallback_paths);
  manifest["fallback_roots"] = index_list(fallback_roots);
  manifest["geometry_policy"] = kGeometryPolicy;
  manifest["mode"] = "source";
  manifest["objects"] = std::move(collector.objects);
  manifest["schema"] = "kz-source-1";
  manifest["units"] = "mm";
  return manifest;
}

}  // namespace ov::production::exchange_source
