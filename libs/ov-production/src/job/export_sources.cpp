// The export sources of a document: the root filter, the per-object conversion, the collection
// into scene root lists and the source path of every collected node.
#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "orvacad-jcd/reader.hpp"
#include "ov-api/group_state.hpp"
#include "ov-session/feature_recipe.hpp"
#include "ov-production/job/production_mesh.hpp"
#include "ov-production/job/production_job.hpp"
#include "ov-production/errors.hpp"
#include "ov-production/job/source_walks.hpp"
#include "ov-views/sharp_block_export.hpp"
#include "ov-geometry/brep_block.hpp"
#include "ov-geometry/brep_validation.hpp"
#include "ov-solid/brep_solid_mesh.hpp"

namespace ov::production {
namespace {

// Only the first 20 entries of the 40-byte layer table are ever consulted by is_export_root.
constexpr std::uint32_t kLayerCount = 20;

std::unexpected<session::SessionError> fail(std::string_view text) {
  return std::unexpected(production_export_error(text));
}

// Such a group is no export root, and as the first member of a subtractive group it changes how
// convert_group treats the rest.
bool is_empty_group(const jcd::JcdObject& object) {
  const auto* group = std::get_if<jcd::Group>(&object.kind);
  return group != nullptr && group->members.empty();
}

std::expected<std::vector<api::LiveObject>, session::SessionError> live_objects(const session::DocumentEntry& entry) {
  auto live = api::collect_live_objects(entry.document);
  if (!live) return fail(live.error().display());
  return std::move(*live);
}

// The live objects as outlines (no Facet meshes), for walks over the structure alone.
// The payloads have decoded whole just before; should one not read as an outline, the whole
// decode gives its error.
std::expected<std::vector<api::LiveObject>, session::SessionError> live_outlines(
    const session::DocumentEntry& entry) {
  std::vector<api::LiveObject> live;
  const auto& objects = entry.document.objects;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (!objects[i].is_live()) continue;
    auto read = jcd::read_jcd_outline(objects[i].payload);
    // Each payload has to yield exactly one object. Otherwise the outlines gathered so far are
    // dropped and the whole document is decoded instead.
    if (!read || !read->objects || read->objects->size() != 1) return live_objects(entry);
    // The index counts objects that are not live too, so it stays comparable with the selection
    // ids.
    live.push_back(api::LiveObject{i, std::move(read->objects->front())});
  }
  return live;
}

// A B-rep feature meshed exactly and stored as a Facet with the object's header.
std::expected<jcd::JcdObject, session::SessionError> brep_feature_facet(
    const doc::feature::FeatureRecipe& recipe, const doc::feature::FeatureParameters::BRep& brep,
    const jcd::JcdObject& object) {
  auto read = geometry::brep::read_qbrep(brep.data);
  if (!read) return fail(read.error().message);
  geometry::Brep placed = std::move(*read);
  // Both frames are optional, and the coordinate frame is applied before the output transform. The
  // order matters, since placements do not commute in general.
  for (const auto& frame : {recipe.coordinate_frame, recipe.output_transform}) {
    if (!frame) continue;
    auto moved = geometry::brep::place_brep(placed, geometry::AffineFrame{*frame});
    if (!moved) return fail(moved.error().message);
    placed = std::move(*moved);
  }
  auto mesh = solid::brep_solid_mesh_checked(placed, brep.storage_error_mm);
  if (!mesh) return std::unexpected(command_from_error(mesh.error().message));
  return facet_from_mesh(*mesh, object.header());
}

// Rebuilds a group from its converted members. Each member first gets its resolved visibility
// written into its state, and nested groups come back here through convert_export_object.
std::expected<jcd::JcdObject, session::SessionError> convert_group(const session::DocumentEntry& entry,
                                                          jcd::JcdObject object,
                                                          std::uint32_t depth,
                                                          std::optional<double> tolerance,
                                                          bool native, bool grid) {
  auto& group = std::get<jcd::Group>(object.kind);
  const bool subtractive = api::group_subtype(group) == api::kSubtractiveSubtype;
  const bool base_empty = !group.members.empty() && is_empty_group(group.members.front());
  const bool marked = api::subtractors_shown(object);
  std::size_t count = group.members.size();
  // A native export of a subtractive group keeps just its base when that base is not empty and the
  // subtractors are not shown: three members become one.
  if (native && subtractive && count > 0 && !base_empty && !marked) count = 1;

  std::vector<jcd::JcdObject> members;
  members.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Read before the member is moved out, as the answer comes from the same object. Members
    // already moved leave their places behind, so the list keeps its length until it is replaced
    // after the loop.
    const auto state = api::group_member_state(object, i);
    if (!state) return std::unexpected(err_group_member_state_invalid());
    jcd::JcdObject member = std::move(group.members[i]);
    // The base of a subtractive group is put on layer 0 when the subtractors are shown or when the
    // base is an empty group; other members keep their own layer.
    const bool base_layer_zero = subtractive && i == 0 && (marked || base_empty);
    const std::uint32_t layer = base_layer_zero ? 0u : member.header().state >> 16;
    const auto visibility = static_cast<std::uint32_t>(*state) & 0xFFFFu;
    // The layer is the high half and the visibility the low half. A member with state 0x00030001
    // whose resolved state is 0 ends up as 0x00030000.
    member.header().state = (layer << 16) | visibility;
    // Only states 0 and 1 are converted. Other members are kept as they are, so the positions in
    // the group do not shift; a negative state becomes a large unsigned number and falls among
    // these.
    if (static_cast<std::uint32_t>(*state) < 2) {
      // A member has no index of its own in the document, hence top_level false and index 0. The
      // deeper level counts towards the nesting limit.
      auto converted = convert_export_object(entry, std::move(member), false, 0, depth + 1,
                                             tolerance, native, grid);
      if (!converted) return std::unexpected(std::move(converted.error()));
      member = std::move(*converted);
    }
    members.push_back(std::move(member));
  }
  group.members = std::move(members);
  // Replaces the low byte by 2 and keeps the high byte: 0x0103 becomes 0x0102.
  if (native) group.group_kind = static_cast<std::uint16_t>((group.group_kind & 0xFF00u) | 2u);
  return object;
}

}  // namespace

// Decides whether a document object is exported in its own right. `selected` must be sorted,
// because it is searched by bisection; null means no restriction to a selection. The tolerance,
// collection and path steps all use this test and must agree on its result, since the paths are
// later matched to the roots by position.
bool is_export_root(const jcd::JcdObject& object, std::uint64_t index,
                    const std::array<std::uint8_t, 40>& layers,
                    const std::vector<std::size_t>* selected) {
  if (is_empty_group(object)) return false;
  const std::uint32_t state = object.header().state;
  // The low half holds the visibility, of which 0 and 1 are exported. State 0x00050001 passes here
  // and then needs layers[5] to be 1.
  if ((state & 0xFFFFu) >= 2) return false;
  // The layer is the unsigned high half: a layer outside 0..19 (a "negative" one included) never
  // indexes the 20-entry table.
  const std::uint32_t layer = state >> 16;
  if (layer >= kLayerCount || layers[layer] != 1) return false;
  if (selected != nullptr && !std::binary_search(selected->begin(), selected->end(), index))
    return false;
  return true;
}

// Brings one object into the form the scene lists take. Surfaces and blocks become facets, groups
// are converted member by member, and references stay or turn into an axis, while other types pass
// through. Recursion runs through convert_group, with `depth` bounding it.
std::expected<jcd::JcdObject, session::SessionError> convert_export_object(
    const session::DocumentEntry& entry, jcd::JcdObject object, bool top_level, std::uint64_t index,
    std::uint32_t depth, std::optional<double> tolerance, bool native, bool grid) {
  if (depth > kConversionDepthLimit) return fail("组或引用嵌套过深");
  // Only document objects can have a feature recipe. One holding a B-rep is meshed from that data
  // whatever the object's stored type; any other recipe falls through to the switch.
  if (top_level) {
    auto recipe = session::feature_recipe_of_object(entry, index);
    if (!recipe) return std::unexpected(std::move(recipe.error()));
    if (*recipe) {
      if (const auto* brep =
              std::get_if<doc::feature::FeatureParameters::BRep>(&(*recipe)->parameters.value))
        return brep_feature_facet(**recipe, *brep, object);
    }
  }
  switch (object.type_id()) {
    case jcd::Curve::kTypeId:
    case jcd::Facet::kTypeId:
    case jcd::Axis::kTypeId:
      return object;
    case jcd::Surface::kTypeId:
    case jcd::Block::kTypeId: {
      const bool is_block = object.type_id() == jcd::Block::kTypeId;
      // A native export asks for exact meshing of both types, a grid export for surfaces only.
      const bool exact = native || (grid && !is_block);
      auto mesh = production_mesh(entry, top_level, index, object, tolerance, exact, true);
      // Blocks have a second way to a mesh when the first fails, and if that fails too both errors
      // are combined. A surface has no such fallback and returns its error below.
      if (!mesh && is_block) {
        auto sharp = views::sharp_block_export::export_block(object);
        if (!sharp)
          return std::unexpected(
              command_error_from_session_error(mesh.error(), std::move(sharp.error())));
        mesh = std::move(*sharp);
      }
      if (!mesh) return std::unexpected(std::move(mesh.error()));
      // A negative signed volume means the triangles wind inwards. Swapping two indices turns each
      // one round, (0, 1, 2) into (0, 2, 1). Native exports keep the winding they got.
      if (is_block && !native && !mesh->triangles.empty() && solid::mesh_signed_volume(*mesh) < 0.0)
        for (auto& t : mesh->triangles) std::swap(t[1], t[2]);
      return facet_from_mesh(*mesh, object.header());
    }
    case jcd::Group::kTypeId:
      return convert_group(entry, std::move(object), depth, tolerance, native, grid);
    case jcd::Ref::kTypeId: {
      if (!entry.gem_library) return fail("引用需要挂载原石库");
      auto solid = subtree_has_solid_geometry(object, *entry.gem_library, depth);
      if (!solid) return std::unexpected(std::move(solid.error()));
      // A reference that leads to solid geometry is kept for the scene lists to resolve. Otherwise
      // an axis with the same header takes its place, so the object still counts as one entry.
      if (*solid) return object;
      jcd::Axis axis;
      axis.header = object.header();
      axis.axis_value = 0;
      return jcd::JcdObject(std::move(axis));
    }
    default:
      return object;
  }
}

// Lists node and message pairs in the form [(3, ...), (7, ...)], admission errors before reference
// failures. Two empty lists give "[]".
std::string root_list_error_entries(const scene::SceneRootLists& lists) {
  std::string out = "[";
  bool first = true;
  const auto add = [&](std::uint64_t node, std::string_view text) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("({}, {})", node, session::quoted_debug_text(text));
  };
  for (const auto& e : lists.admission_errors) add(e.node, e.message);
  for (const auto& e : lists.reference_failures) add(e.node, e.message);
  out += "]";
  return out;
}

// A library object is sampled once but may be placed enlarged, which enlarges its sampling error
// as well. The tolerance is therefore divided by the largest placement scale among the export
// roots: 0.01 with a largest scale of 4 gives 0.0025.
std::expected<double, session::SessionError> library_sampling_tolerance(
    const session::DocumentEntry& entry, std::span<const api::LiveObject> live, bool selected_only,
    double tolerance) {
  const std::vector<std::size_t> selection = entry.selected_object_ids();
  const auto layers = entry.layer_state();
  // Starting at 1 means that references which only shrink their target never loosen the tolerance.
  double largest = 1.0;
  for (const auto& object : live) {
    if (!is_export_root(object.entry.object, object.index, layers,
                        selected_only ? &selection : nullptr))
      continue;
    auto scale = reference_placement_scale(object.entry.object, entry.gem_library.get(),
                                           geometry::Mat4::identity(), 0);
    if (!scale) return std::unexpected(std::move(scale.error()));
    largest = std::max(largest, *scale);
  }
  return tolerance / largest;
}

// Converts the export roots, then the library objects they reach, and builds the scene lists from
// both. Any failure ends the whole export; there is no partial result.
std::expected<scene::SceneRootLists, session::SessionError> collect_export_sources(
    const session::DocumentEntry& entry, bool selected_only, std::optional<double> tolerance, bool native,
    bool grid) {
  const std::vector<std::size_t> selection = entry.selected_object_ids();
  // An empty selection is an error here and does not fall back to exporting everything.
  if (selected_only && selection.empty()) return fail("no objects selected for export");
  const auto layers = entry.layer_state();
  const auto* selected = selected_only ? &selection : nullptr;
  const scene::GemLibrary* library = entry.gem_library.get();

  auto live = live_objects(entry);
  if (!live) return std::unexpected(std::move(live.error()));

  std::optional<double> library_tolerance;
  if (tolerance) {
    // Has to run before the loop below, which moves the objects out of `live`.
    auto reduced = library_sampling_tolerance(entry, *live, selected_only, *tolerance);
    if (!reduced) return std::unexpected(std::move(reduced.error()));
    library_tolerance = *reduced;
  }

  std::vector<jcd::JcdEntry> roots;
  // Each live root is decoded for this export alone: it is handed over, not copied (a shank's
  // Facet passes through unchanged).
  for (auto& object : *live) {
    if (!is_export_root(object.entry.object, object.index, layers, selected)) continue;
    auto converted = convert_export_object(entry, std::move(object.entry.object), true,
                                           object.index, 0, tolerance, native, grid);
    if (!converted) return std::unexpected(std::move(converted.error()));
    // A native export follows the saved structure: no root is taken as a cutter.
    if (native) converted->header().flags &= ~api::kCutterFlag;
    roots.push_back({std::move(*converted), object.entry.marker});
  }

  std::optional<scene::GemLibrary> slots;
  if (library != nullptr) {
    // A copy, so that the conversions below leave the document's own library as it was.
    slots = *library;
    // A set, so a slot used by several references is converted once. All roots are walked before
    // the first slot is converted, so the walks still see the library's original objects.
    std::set<std::uint64_t> used;
    for (const auto& root : roots) {
      auto walked = collect_library_slots(root.object, *slots, used, 0);
      if (!walked) return std::unexpected(std::move(walked.error()));
    }
    for (const std::uint64_t index : used) {
      auto& slot = (*slots)[static_cast<std::size_t>(index)];
      // Slots use the reduced tolerance, while the roots above used the one given.
      auto converted =
          convert_export_object(entry, slot.object, false, 0, 0, library_tolerance, native, grid);
      if (!converted) return std::unexpected(std::move(converted.error()));
      slot.object = std::move(*converted);
      // Conversion can change the type, for example from a surface to a facet, so the slot's kind
      // is taken again from the new object.
      slot.kind = slot.object.type_id();
    }
  }

  scene::LayerOptions options;
  options.bytes = layers;
  scene::SceneRootLists lists =
      scene::build_scene_root_lists(roots, 0, slots ? &*slots : nullptr, options);
  // A single unresolved reference or refused object is enough to reject the export, and the
  // message names every one of them.
  if (!lists.admission_errors.empty() || !lists.reference_failures.empty())
    return fail("无法完整解析引用或曲面：" + root_list_error_entries(lists));
  return lists;
}

// Gives one source path per scene node, in node order, so that paths[n] belongs to nodes[n].
// `selected_only` must be the value `sources` was collected with, or the roots found here will not
// correspond to its nodes.
std::expected<std::vector<ExchangeSourcePath>, session::SessionError> build_exchange_source_paths(
    const session::DocumentEntry& entry, const scene::SceneRootLists& sources, bool selected_only) {
  const std::vector<std::size_t> selection = entry.selected_object_ids();
  const auto layers = entry.layer_state();
  // The paths read the tree, headers and reference targets only.
  auto live = live_outlines(entry);
  if (!live) return std::unexpected(std::move(live.error()));
  std::vector<api::LiveObject> roots;
  for (auto& object : *live) {
    if (is_export_root(object.entry.object, object.index, layers,
                       selected_only ? &selection : nullptr))
      roots.push_back(std::move(object));
  }
  std::vector<std::uint64_t> parentless;
  // Nodes without a parent stand for the export roots, and both lists are in ascending order.
  for (std::uint64_t n = 0; n < sources.nodes.size(); ++n)
    if (!sources.nodes[n].parent) parentless.push_back(n);
  // Different counts mean the two lists cannot be paired: two parentless nodes against three roots
  // are refused before any path is built.
  if (parentless.size() != roots.size()) return fail("交换来源根对象映射不一致");

  const SourcePathTable table{sources.nodes, parentless, roots, entry.gem_library.get()};
  std::vector<ExchangeSourcePath> paths;
  paths.reserve(sources.nodes.size());
  for (std::uint64_t n = 0; n < sources.nodes.size(); ++n) {
    auto record = next_source_path_record(table, n);
    if (!record) return std::unexpected(std::move(record.error()));
    paths.push_back(std::move(*record));
  }
  return paths;
}

}  // namespace ov::production
