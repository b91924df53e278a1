/*
 * Counts the stones of a document into a StoneSchedule. collect first charges the memory budget
 * and loads the feature records and library data, then walks the snapshot rows once. A row that
 * passes the filters is counted as a placed library stone, from its feature record or by the
 * general object walk, and these paths share the same maps and the same counter of stones without
 * a size. The totals and sorted-out entries are derived from those maps only after the last row,
 * and any failure or cancellation drops the partial result.
 */
#include "ov-schedule/collection.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ov-api/snapshot.hpp"
#include "ov-api/staging.hpp"
#include "ov-schedule/cut_names.hpp"
#include "ov-session/feature_recipe.hpp"
#include "ov-session/resources.hpp"
#include "ov-schedule/feature_stone.hpp"
#include "ov-schedule/gem_mesh.hpp"
#include "ov-schedule/library_weight.hpp"
#include "ov-schedule/object_walk.hpp"
#include "ov-schedule/placed_stone.hpp"
#include "ov-core/utf8.hpp"

namespace ov::schedule::stone_schedule {
namespace {

constexpr std::uint64_t kKiB64 = 65536;

std::unexpected<session::SessionError> fail(std::string_view text) {
  return std::unexpected(schedule_failure(text));
}

std::expected<void, session::SessionError> charge(ScheduleBudget& budget, std::uint64_t bytes) {
  if (auto charged = budget.charge(bytes); !charged) return fail(charged.error());
  return {};
}

std::expected<void, session::SessionError> stage(const session::ProgressHandle& progress, std::string_view text) {
  return progress.set_stage(text);
}

// Views the signed sizes as unsigned without copying, so the result is valid only as long as the
// source array. A negative size is not caught here: -1 would read as 4294967295.
std::span<const std::uint32_t> size_words(std::span<const std::int32_t> sizes) {
  return {reinterpret_cast<const std::uint32_t*>(sizes.data()), sizes.size()};
}

scene::MaterialColorNamer colour_namer(const session::DocumentEntry& entry, const session::ProgressHandle& progress) {
  const session::DocumentResources resources = session::resolve_document_resources(entry);
  scene::TextureSources sources;
  sources.texture_root = resources.texture_root;
  sources.texture_folders = resources.material_folders;
  sources.texture_path_overrides = resources.texture_overrides;
  // The callback holds progress by reference, so the namer must not outlive the handle passed in.
  return scene::MaterialColorNamer(
      std::move(sources), resources.embedded_textures,
      [&progress] { return cancel_requested(progress); }, entry.material_library);
}

// The feature record of every live object that has one, by its bound identity.
std::expected<FeatureMap, session::SessionError> read_features(const session::DocumentEntry& entry,
                                                      std::span<const std::uint64_t> live,
                                                      const session::ProgressHandle& progress) {
  FeatureMap features;
  for (const std::uint64_t index : live) {
    if (cancel_requested(progress)) return fail(kCancelledText);
    auto recipe = session::feature_recipe_of_object(entry, index);
    if (!recipe) return std::unexpected(std::move(recipe.error()));
    // Objects without a record are skipped before the identity is looked up, so a missing identity
    // is an error only where there is a record to file under it.
    if (!*recipe) continue;
    const auto id = entry.persistent_roots.id_of_root(index);
    if (!id) return fail("特征身份未绑定");
    features.insert_or_assign(*id, std::move(**recipe));
  }
  return features;
}

// The range test must come first because the layer number is used as an index. Only the layer
// state 1 counts as shown.
bool row_shown(const api::SnapshotObjectRow& row, const session::LayerState& layers) {
  if (row.hidden || row.layer < 0 || row.layer >= 20) return false;
  return layers[static_cast<std::size_t>(row.layer)] == 1;
}

// What the collection keeps while it walks the rows.
struct Collection {
  // The members are references to the arguments and locals of collect, so a Collection must not
  // outlive that call, and what is added through it is seen there directly.
  const session::DocumentEntry& entry;
  const session::ProgressHandle& progress;
  const LibraryStoneData& library;
  scene::MaterialColorNamer& colours;
  StoneMaps& maps;
  // Stones that were found but have no usable size; they get no row yet still enter the total.
  std::uint64_t& unsized;
};

// Counts a stone that the feature records describe (a found feature stone on a marked object
// that is no placed library stone).
std::expected<void, session::SessionError> count_feature_stone(Collection& c, FeatureStone f,
                                                      const jcd::JcdObject& object,
                                                      ScheduleBudget& object_budget) {
  // A reference stands for one stone and a facet mesh for as many as it has separate components.
  // With both pointers null the object is of another kind, and the call fails further down.
  const auto* ref = std::get_if<jcd::Ref>(&object.kind);
  const auto* facet = std::get_if<jcd::Facet>(&object.kind);
  std::uint64_t count = 1;
  std::optional<std::uint64_t> carat_key;
  bool counted = false;
  if (f.library) {
    if (c.library.slots) {
      for (const scene::LibrarySlot& slot : *c.library.slots) {
        if (slot.library_index != f.library_index) continue;
        // The first slot with the recorded index supplies the name, for example "Oval #7"; if no
        // slot matches, the name from the feature record stays.
        f.name =
            fmt::format("{} #{}", core::utf8::lossy(slot.object.header().name), f.library_index);
        break;
      }
    }
    if (c.library.has_girdle(f.library_index) && ref != nullptr) {
      // A girdle size measured on the placed reference replaces the recorded diameter and makes
      // the stone a round one with the common round name.
      if (const auto size =
              c.library.placed_girdle_size(ref->target, scene::matrix_of(ref->transform))) {
        f.sized = true;
        f.diameter = *size;
        f.name = kFeatureRoundStoneName;
        f.round = true;
      } else {
        // Without a measured size the stone is no longer round. It loses its sized state only if
        // no dimensions are recorded, so one with dimensions can still get a row from its recorded
        // diameter.
        f.round = false;
        if (!f.dimensions) f.sized = false;
        counted = true;  // one stone, no weight
      }
    }
  }
  if (!counted) {
    if (facet != nullptr) {
      ScheduleBudget stone_budget = object_budget.nested();
      // Splitting is paid for before it starts: a mesh of 200 points costs 200 × 1024 + 65536 =
      // 270336 bytes.
      if (auto ok = charge(stone_budget,
                           saturating_add(kKiB64, saturating_mul(1024, facet->points.size())));
          !ok)
        return ok;
      auto components =
          split_mesh_components(facet->points.size(), size_words(facet->polygon_sizes),
                                facet->polygon_indices, &c.progress);
      if (!components) return std::unexpected(std::move(components.error()));
      count = components->size();
    } else if (ref == nullptr) {
      return fail("关联宝石结果不是切面网格或库引用");
    }
    if (f.library && facet != nullptr) {
      auto vertices = gather_points(facet->points, &c.progress);
      if (!vertices) return fail(vertices.error());
      auto weight = library_weight::stone_carats(*vertices, size_words(facet->polygon_sizes),
                                                 facet->polygon_indices, c.progress);
      if (!weight) return std::unexpected(std::move(weight.error()));
      // The weight of the whole mesh is shared evenly among its components and stored as a whole
      // number of billionths, so it can be part of a row key. A result of 0.5 over 2 components
      // gives 250000000. The test for zero prevents a division by zero when the mesh has no
      // components.
      if (*weight && count != 0)
        carat_key = saturating_round_u64(**weight / static_cast<double>(count) * 1e9);
    }
  }
  // The dimensions become part of the name and so of the row key, which keeps stones of different
  // measurements in separate rows. Sizes 3, 2 and 1.5 are written as 3.00×2.00×1.50.
  if (f.dimensions && !f.round) {
    const auto& d = *f.dimensions;
    f.name += fmt::format("（{:.2f}×{:.2f}×{:.2f} mm）", d[0], d[1], d[2]);
  }
  // A size that is NaN, infinite, zero or negative must not become a key. Valid diameters are
  // keyed in hundredths, so 1.256 becomes 126.
  if (f.sized && std::isfinite(f.diameter) && f.diameter > 0) {
    StoneRowKey key{std::move(f.name), saturating_round_u64(f.diameter * 100.0), f.round,
                    carat_key};
    return add_row(c.maps, object, c.colours, key, count);
  }
  // Nothing is dropped silently: stones without a usable size go to the counter that collect adds
  // to the total.
  c.unsized = saturating_add(c.unsized, count);
  return {};
}

}  // namespace

// Rows listed in copies are left out and everything else is counted, so an empty set gives the
// full schedule. The function keeps no state between calls, which lets run in compute.cpp call it
// twice on the same entry.
std::expected<StoneSchedule, session::SessionError> collect(const session::DocumentEntry& entry, bool include_hidden,
                                                   const session::ProgressHandle& progress,
                                                   ScheduleBudget& budget,
                                                   const std::set<std::uint64_t>& copies,
                                                   const std::optional<views::SelectionScope>& scope) {
  const doc::Document& document = entry.document;
  if (auto ok = stage(progress, "正在读取宝石统计资料"); !ok) return std::unexpected(ok.error());
  // Paid before any per-object work and scaled by all stored objects, not just live ones: 10
  // objects cost 20480 + 65536 = 86016 bytes.
  if (auto ok =
          charge(budget, saturating_add(kKiB64, saturating_mul(2048, document.objects.size())));
      !ok)
    return std::unexpected(ok.error());
  const std::vector<std::uint64_t> live = api::live_object_indices(document);
  for (const std::uint64_t index : live) {
    if (cancel_requested(progress)) return fail(kCancelledText);
    // An index out of range or an object that is no longer live stops the schedule, and the test
    // must precede the access to the extension below.
    if (index >= document.objects.size() || !document.objects[index].is_live())
      return std::unexpected(stone_schedule_error(api::absent_object(index)));
    if (auto ok = charge(budget, saturating_mul(8, document.objects[index].extension.size())); !ok)
      return std::unexpected(ok.error());
  }
  auto features = read_features(entry, live, progress);
  if (!features) return std::unexpected(std::move(features.error()));
  // Works on a copy, so the list of live indices itself is not handed to the call below.
  std::vector<std::uint64_t> payloads = live;
  if (auto sized = live_objects_by_index(payloads, document); !sized)
    return std::unexpected(std::move(sized.error()));
  // On an empty vector max_element returns the end iterator, which must not be dereferenced, so a
  // document without live objects skips this charge.
  if (!payloads.empty()) {
    if (auto ok =
            charge(budget, saturating_mul(4, *std::max_element(payloads.begin(), payloads.end())));
        !ok)
      return std::unexpected(ok.error());
  }
  const api::DocumentSnapshot snapshot = api::build_document_snapshot(
      document, document.history, document.selected_objects, document.layers, api::DisplayRecord{});
  const session::LayerState layers = entry.layer_state();
  scene::MaterialColorNamer colours = colour_namer(entry, progress);

  if (auto ok = stage(progress, "正在识别宝石切型"); !ok) return std::unexpected(ok.error());
  auto library = library_weight::library_stone_volumes(entry.gem_library, progress, budget);
  if (!library) return std::unexpected(std::move(library.error()));
  // Set before the row loop, since the library data is passed from there to both the placed-stone
  // lookup and the object walk.
  library->standard_library = is_standard_gem_library(entry.gem_library_summary());

  if (auto ok = stage(progress, "正在统计宝石"); !ok) return std::unexpected(ok.error());
  StoneMaps maps;
  std::uint64_t unsized = 0;
  Collection c{entry, progress, *library, colours, maps, unsized};
  for (const api::SnapshotObjectRow& row : snapshot.rows) {
    // Deleted rows and copies are dropped before decoding, so they cost neither time nor budget.
    if (row.deleted || copies.contains(row.index)) continue;
    if (cancel_requested(progress)) return fail(kCancelledText);
    if (!include_hidden && !row_shown(row, layers)) continue;
    ScheduleBudget object_budget = budget.nested();
    auto decoded = api::decode_live_object(document, row.index);
    if (!decoded) return std::unexpected(stone_schedule_error(decoded.error()));
    jcd::JcdObject& object = decoded->object;
    if (scope) {
      const auto size = api::object_payload_size(document, row.index);
      if (!size) return std::unexpected(stone_schedule_error(size.error()));
      // Charged to this row's own budget before the selection runs: a payload of 1000 bytes costs
      // 32000 + 65536 = 97536.
      if (auto ok = charge(object_budget, saturating_add(kKiB64, saturating_mul(32, *size))); !ok)
        return std::unexpected(ok.error());
      auto selected = stone_scope::select_scope_stones(*scope, object, entry.gem_library.get(),
                                                       false, progress, 0);
      if (!selected) return std::unexpected(std::move(selected.error()));
      // A row with nothing selected by the scope is skipped without touching the maps or the
      // unsized counter.
      if (!*selected) continue;
    }
    std::optional<FeatureStone> feature;
    // An object without a bound identity simply has no feature and is counted by one of the other
    // two paths.
    if (const auto id = entry.persistent_roots.id_of_root(row.index))
      feature = feature_stone_of_root(*id, *features, &progress);
    // An empty feature does not say why it is empty, so cancellation is tested again before the
    // row is treated as one without a record.
    if (cancel_requested(progress)) return fail(kCancelledText);
    const bool marked = stone_marked(object);
    // An object that has a feature stone but no stone mark is not counted at all, not even by the
    // object walk.
    if (feature && !marked) continue;
    // A recognised library stone takes precedence over the feature record, and the continue below
    // keeps it from being counted a second time. An empty result is no error and falls through to
    // the other paths.
    if (const auto* ref = std::get_if<jcd::Ref>(&object.kind)) {
      auto stone =
          placed_library_stone(*library, ref->target, scene::matrix_of(ref->transform), progress);
      if (!stone) return std::unexpected(std::move(stone.error()));
      if (*stone) {
        const PlacedLibraryStone& s = **stone;
        auto added = add_row(maps, object, colours,
                             make_row_key(s.cut_name, s.diameter_mm, s.round, s.carat), 1);
        if (!added) return std::unexpected(std::move(added.error()));
        continue;
      }
    }
    // The general walk gets the same maps and unsized counter as the other paths, so its stones
    // merge into the same rows.
    if (!feature) {
      WalkContext walk{*library, colours, maps, unsized, object_budget, progress};
      if (auto ok = count_object(object, include_hidden, marked, row.state, walk); !ok)
        return std::unexpected(std::move(ok.error()));
    } else if (auto ok = count_feature_stone(c, std::move(*feature), object, object_budget); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }

  if (auto ok = stage(progress, "正在整理宝石统计"); !ok) return std::unexpected(ok.error());
  StoneSchedule schedule;
  // Round stones are counted over the display map, while the carat estimate is summed over the raw
  // map below, so a change to how one is filled does not reach both figures.
  for (const auto& [key, count] : maps.display)
    if (key.round) schedule.round_count = saturating_add(schedule.round_count, count);
  for (const auto& [key, count] : maps.raw)
    schedule.total_carat_estimate += estimated_carats(key, count);
  auto rows = finish_rows(maps.display, &progress);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (cancel_requested(progress)) return fail(kCancelledText);
  schedule.entries = std::move(*rows);
  // Starts from the unsized stones because they have no entry: rows of 12 and 5 with 3 unsized
  // give a total of 20.
  std::uint64_t total = unsized;
  for (const StoneScheduleEntry& e : schedule.entries) total = saturating_add(total, e.count);
  schedule.total_counted = total;
  schedule.marked_unsized = unsized;
  schedule.include_hidden = include_hidden;
  return schedule;
}

}  // namespace ov::schedule::stone_schedule
