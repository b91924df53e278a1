/*
 * Checks the manifest that lists a document's source geometry. The build walks each shown root,
 * following Groups and references, and either records its curves, surfaces and B-reps as objects
 * or sends the whole root to the mesh fallback with a reason. The tests cover which roots count,
 * the roles and ids of nested objects, B-rep recipes, and the limits on depth, visits, objects and
 * controls. Most go through the full build, while the budget test drives the collector and the
 * walk directly.
 */
#include "ov-production/exchange_source/manifest.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "exchange_source_fixtures.hpp"
#include "ov-production/exchange_source/json_text.hpp"
#include "ov-geometry/brep_validation.hpp"
#include "ov-solid/brep_solid_mesh.hpp"

namespace ov::production::exchange_source {
namespace {

using nlohmann::json;
using test::curve_of;
using session::test::entry_of;
using session::test::group_of;
using test::surface_of;

// A fatal gtest assertion cannot be used in a function that returns a value, so a failed build is
// reported here and the caller goes on with a null JSON value.
json built(const session::DocumentEntry& entry, RootSelection roots = RootSelection::All) {
  auto manifest = build(entry, roots);
  EXPECT_TRUE(manifest) << manifest.error().message();
  return manifest ? *manifest : json();
}

// Gives the error text, or "built" when no error came, so an unexpected success fails the
// comparison with a readable value.
std::string failure(const session::DocumentEntry& entry,
                    RootSelection roots = RootSelection::All) {
  auto manifest = build(entry, roots);
  return manifest ? "built" : manifest.error().message();
}

std::vector<std::string> texts(const json& records, const char* key) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r[key].get<std::string>());
  return out;
}

// Replaces the whole flags word; flags set before are lost.
template <class T>
T with_flags(T object, std::uint32_t flags) {
  object.header.flags = flags;
  return object;
}

// Wraps from the inside out, so the leaf ends up below exactly the given number of Groups of
// subtype 0.
jcd::JcdObject nested(jcd::JcdObject leaf, std::size_t levels) {
  for (std::size_t i = 0; i < levels; ++i) leaf = group_of({std::move(leaf)}, 0);
  return leaf;
}

// The depth limit and the visit limit share this text.
const std::string kBudget = "command: 来源几何：来源组或引用超过 64 层或 100000 对象预算";

// The upper half of the state word is a signed layer: 0x140000 is layer 20 and 0xFFFF0000 is layer
// -1. The first seven roots differ in what keeps them out but share the cutter flag, so an empty
// evaluated_roots shows that they are dropped before their flags count.
TEST(ExchangeSourceManifest, RootsThatShowNothingLeaveEveryListEmpty) {
  const std::uint32_t cutter = api::kCutterFlag;
  session::DocumentEntry entry = entry_of({
      with_flags(session::test::tetra(true, 2), cutter),           // hidden
      with_flags(session::test::tetra(true, 3), cutter),           // hidden and selected
      with_flags(session::test::tetra(true, 0x140000), cutter),    // layer 20
      with_flags(session::test::tetra(true, 0xFFFF0000), cutter),  // layer -1
      with_flags(session::test::tetra(true, 0x30000), cutter),     // layer 3, switched off below
      with_flags(group_of({}), cutter),                   // empty Group
      session::test::axis(),                                       // shown, but gives nothing
  });
  entry.document.switches[3] = 0;
  // Comparing the complete text also fixes that empty lists are written out and in which order the
  // keys come.
  EXPECT_EQ(json_text(built(entry)),
            R"({"converted_roots":[],"diagnostics":[],"evaluated_roots":[],"fallback_paths":[],)"
            R"("fallback_roots":[],"geometry_policy":"untrimmed source objects; Boolean operands )"
            R"(are not a finished solid","mode":"source","objects":[],"schema":"kz-source-1",)"
            R"("units":"mm"})");
}

TEST(ExchangeSourceManifest, SubtractionGroupListsBaseAndCutters) {
  // The axis takes index 0 without giving an object, so the ids below begin with root/1.
  const session::DocumentEntry entry =
      entry_of({session::test::axis(), group_of({surface_of(4, 4), surface_of(4, 4), surface_of(3, 3)}, 4)});
  const json m = built(entry);
  EXPECT_EQ(json_text(m["converted_roots"]), "[1]");
  EXPECT_EQ(json_text(m["evaluated_roots"]), "[1]");
  const json& objects = m["objects"];
  ASSERT_EQ(objects.size(), 3u);
  // The first child of a Group of subtype 4 is the base, and the later ones are its cutters,
  // without any flag of their own.
  EXPECT_EQ(texts(objects, "role"), (std::vector<std::string>{"source", "cutter", "cutter"}));
  EXPECT_EQ(texts(objects, "id"), (std::vector<std::string>{"root/1/0", "root/1/1", "root/1/2"}));
  EXPECT_EQ(texts(objects, "kind"), (std::vector<std::string>{"surface", "surface", "surface"}));
  for (const auto& o : objects)
    EXPECT_EQ(json_text(o["boolean_path"]),
              R"([{"mode":4,"path":[1],"representation":"source operands; not evaluated )"
              R"(Boolean result","subtype":4}])");
}

TEST(ExchangeSourceManifest, RolesLayersAndNonBooleanGroups) {
  // State 2 hides the curve.
  jcd::Curve hidden = curve_of(3);
  hidden.header.state = 2;
  jcd::Curve low_layer = curve_of(3);
  low_layer.header.state = 0xFFFE0000;  // layer -2 inside a Group is only written
  const session::DocumentEntry entry =
      entry_of({group_of({with_flags(curve_of(3), api::kCutterFlag | 0x200),
                          with_flags(curve_of(3), 0x80000), hidden, group_of({low_layer}, 7)},
                         9)});
  const json m = built(entry);
  EXPECT_EQ(json_text(m["evaluated_roots"]), "[0]");  // the cutter flag, not subtype 9 or 7
  const json& objects = m["objects"];
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(texts(objects, "role"), (std::vector<std::string>{"cutter", "orva", "source"}));
  // A skipped child keeps its position: the hidden curve was number 2, so the next id is
  // root/0/3/0.
  EXPECT_EQ(texts(objects, "id"), (std::vector<std::string>{"root/0/0", "root/0/1", "root/0/3/0"}));
  EXPECT_EQ(objects[2]["layer"], -2);
  for (const auto& o : objects) EXPECT_TRUE(o["boolean_path"].empty());
}

TEST(ExchangeSourceManifest, OneFallbackTurnsTheWholeRootIntoAMesh) {
  const session::DocumentEntry entry = entry_of({
      group_of({curve_of(3), surface_of(4, 4), curve_of(4, 2), session::test::tetra()}),
      with_flags(session::test::square_block(), api::kCutterFlag),
      curve_of(3),
  });
  const json m = built(entry);
  // Root 0 holds three children that convert on their own, yet it is missing here because its
  // fourth child is a Mesh.
  EXPECT_EQ(json_text(m["converted_roots"]), "[2]");
  EXPECT_EQ(json_text(m["fallback_roots"]), "[0,1]");
  EXPECT_EQ(json_text(m["evaluated_roots"]), "[0,1]");  // subtype 2, and the cutter flag
  ASSERT_EQ(m["objects"].size(), 1u);
  EXPECT_EQ(m["objects"][0]["id"], "root/2");
  EXPECT_EQ(texts(m["fallback_paths"], "reason"),
            (std::vector<std::string>{
                "original Mesh requires mesh bundle",
                "Block requires mesh bundle; source surface/cap mapping not certified"}));
  // The path names the object that failed, root/0/3, while fallback_roots names the root that is
  // given up for it.
  EXPECT_EQ(texts(m["fallback_paths"], "id"), (std::vector<std::string>{"root/0/3", "root/1"}));
  EXPECT_EQ(m["fallback_paths"][1]["role"], "cutter");
  // The count covers objects already recorded for the root and then withdrawn: two curves and a
  // surface for root 0, none for the lone Block.
  EXPECT_EQ(json_text(m["diagnostics"]),
            R"([{"discarded_source_objects":3,"kind":"atomic_root_fallback","reason":"whole-root )"
            R"(Mesh fallback avoids duplicate overlapping source geometry","root_arena":0},)"
            R"({"discarded_source_objects":0,"kind":"atomic_root_fallback","reason":"whole-root )"
            R"(Mesh fallback avoids duplicate overlapping source geometry","root_arena":1}])");
}

TEST(ExchangeSourceManifest, ReferencesMaterialiseThroughTheLibrary) {
  // The same two references are built twice, first without a library and then with one that can
  // serve just the first.
  session::DocumentEntry entry = entry_of({session::test::ref_to(0), group_of({session::test::ref_to(5)}, 0)});
  entry.reference_library = nullptr;
  json m = built(entry);
  EXPECT_EQ(
      texts(m["fallback_paths"], "reason"),
      (std::vector<std::string>{"reference library unavailable", "reference library unavailable"}));

  auto library = std::make_shared<api::ReferenceLibrary>();
  jcd::Group pair = group_of({curve_of(3), curve_of(4)});
  pair.aux_matrix = session::test::words(geometry::Mat4::identity());
  library->entries.push_back({pair, ':'});
  entry.reference_library = library;
  m = built(entry);
  EXPECT_EQ(json_text(m["converted_roots"]), "[0]");
  // The ids run as if the library's Group stood in the place of the reference.
  EXPECT_EQ(texts(m["objects"], "id"), (std::vector<std::string>{"root/0/0", "root/0/1"}));
  EXPECT_EQ(json_text(m["diagnostics"][0]),
            R"({"kind":"reference_expanded","path":[0],"transform":"native detached )"
            R"(materialization; ordinary parent matrices not reapplied"})");
  ASSERT_EQ(m["fallback_paths"].size(), 1u);
  EXPECT_EQ(m["fallback_paths"][0]["id"], "root/1/0");
  // Searching backwards from position 0 tests for a prefix, so the rest of the message may change
  // freely.
  EXPECT_EQ(
      m["fallback_paths"][0]["reason"].get<std::string>().rfind("reference materialization: ", 0),
      0u);
}

TEST(ExchangeSourceManifest, BrepRootsAndTheCuboidTest) {
  session::DocumentEntry entry = entry_of({session::test::axis(), session::test::axis(), session::test::axis(), session::test::axis()});
  test::attach_brep(entry, 0, test::box());
  // The translation sits in elements 12 to 14, so the box's x range 0..2 moves to 10..12.
  doc::feature::Matrix16 moved = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
  test::attach_brep(entry, 1, test::box(), std::nullopt, moved);
  test::attach_brep(entry, 2, test::box_with_fifth_point());
  // Without its sixth face the box encloses no volume, and the root has to fall back.
  geometry::Brep open = test::box();
  open.faces.pop_back();
  test::attach_brep(entry, 3, open);

  const json m = built(entry);
  EXPECT_EQ(json_text(m["converted_roots"]), "[0,1,2]");
  const json& box = m["objects"][0];
  EXPECT_EQ(box["kind"], "brep");
  EXPECT_EQ(box["role"], "source");
  EXPECT_EQ(box["source_type"], 90);
  EXPECT_EQ(json_text(box["geometry"]["bounds"]), R"({"max":[2.0,3.0,4.0],"min":[0.0,0.0,0.0]})");
  EXPECT_EQ(box["geometry"]["cuboid_bounds"], box["geometry"]["bounds"]);
  // The volume is 2 · 3 · 4 = 24.
  EXPECT_EQ(box["geometry"]["volume_mm3"], 24.0);
  EXPECT_EQ(box["geometry"]["tolerance_mm"], 0.001);
  EXPECT_EQ(box["geometry"]["affine_planar"], true);
  EXPECT_EQ(box["geometry"]["faces"].size(), 6u);
  // The output transform places the B-rep before it is described.
  EXPECT_EQ(json_text(m["objects"][1]["geometry"]["cuboid_bounds"]),
            R"({"max":[12.0,3.0,4.0],"min":[10.0,0.0,0.0]})");
  // The solid is the same box, but two of its faces have five corners, which is enough to fail the
  // cuboid test.
  EXPECT_TRUE(m["objects"][2]["geometry"]["cuboid_bounds"].is_null());

  EXPECT_EQ(json_text(m["fallback_roots"]), "[3]");
  ASSERT_EQ(m["fallback_paths"].size(), 1u);
  // The expected text comes from the solid check itself, so the two cannot drift apart.
  EXPECT_EQ(m["fallback_paths"][0]["reason"], solid::brep_solid_mesh(open).error().message);
  EXPECT_EQ(m["diagnostics"][0]["discarded_source_objects"], 0);
}

TEST(ExchangeSourceManifest, BoxWithASplitFaceIsNoCuboid) {
  const auto geometry = brep_source(test::box_with_split_top());
  ASSERT_TRUE(geometry) << geometry.error();
  EXPECT_TRUE((*geometry)["cuboid_bounds"].is_null());
  // Splitting a face leaves the volume at 24, so only the cuboid test reacts to the seventh face.
  EXPECT_EQ((*geometry)["volume_mm3"], 24.0);
  EXPECT_EQ((*geometry)["faces"].size(), 7u);
}

TEST(ExchangeSourceManifest, BlockFailingValidationFallsBackWithItsText) {
  session::DocumentEntry entry = entry_of({curve_of(3)});
  std::vector<std::uint8_t> block = *geometry::brep::write_qbrep(test::box());
  const double tolerance = 5;  // outside 0.000001..1 mm
  // The block is written from a valid box, and then the tolerance at byte 8 is overwritten in
  // place. The refusal has to match the one for a Brep with that tolerance.
  std::memcpy(block.data() + 8, &tolerance, sizeof tolerance);
  test::attach_block(entry, 0, block);
  geometry::Brep loose = test::box();
  loose.tolerance = tolerance;

  const json m = built(entry);
  EXPECT_EQ(json_text(m["fallback_roots"]), "[0]");
  EXPECT_EQ(m["fallback_paths"][0]["reason"], geometry::brep::validate(loose).error().message);
  // Type 2 is the curve that carries the recipe. It is not exported in place of the broken B-rep,
  // although it would convert by itself.
  EXPECT_EQ(m["fallback_paths"][0]["source_type"], 2);
  EXPECT_EQ(m["diagnostics"][0]["discarded_source_objects"], 0);
  EXPECT_TRUE(m["objects"].empty());

  // A frame that cannot place the B-rep fails the whole build.
  test::attach_brep(entry, 0, test::box(), doc::feature::Matrix16{});
  EXPECT_EQ(failure(entry).rfind("command: 来源几何：", 0), 0u);
  // A lone brace is not complete JSON. An unreadable recipe fails the whole build, under a
  // different prefix than the geometry errors.
  entry.document.objects[0].extension = {'{'};
  EXPECT_EQ(failure(entry).rfind("command: 关联建模失败: ", 0), 0u);
}

TEST(ExchangeSourceManifest, SelectionLimitsTheRoots) {
  jcd::Curve selected = curve_of(3);
  selected.header.state = 1;
  const session::DocumentEntry entry = entry_of({curve_of(3), selected});
  // The root keeps its index in the document; a selection does not renumber it.
  EXPECT_EQ(json_text(built(entry, RootSelection::SelectedOnly)["converted_roots"]), "[1]");
  EXPECT_EQ(json_text(built(entry)["converted_roots"]), "[0,1]");
  // An empty selection is an error, not an empty manifest.
  EXPECT_EQ(failure(entry_of({curve_of(3)}), RootSelection::SelectedOnly),
            "command: 来源几何：当前没有选中的对象");
}

TEST(ExchangeSourceManifest, DepthBudgetIsSixtyFourLevels) {
  EXPECT_EQ(json_text(built(entry_of({nested(curve_of(3), 64)}))["converted_roots"]), "[0]");
  EXPECT_EQ(failure(entry_of({nested(curve_of(3), 65)})), kBudget);
  // A reference hop is a level too.
  session::DocumentEntry entry = entry_of({nested(session::test::ref_to(0), 64)});
  auto library = std::make_shared<api::ReferenceLibrary>();
  library->entries.push_back({curve_of(3), ':'});
  entry.reference_library = library;
  EXPECT_EQ(failure(entry), kBudget);
}

// Thread entry for the next test. The text is allocated with new because it has to outlive the
// thread, and whoever joins the thread owns it.
void* build_deepest(void* entry) {
  return new std::string(failure(*static_cast<const session::DocumentEntry*>(entry)));
}

TEST(ExchangeSourceManifest, DeepestWalkFitsASmallThreadStack) {
  // 64 Group levels with a Ref at the bottom: the deepest document the walk accepts.
  session::DocumentEntry entry = entry_of({nested(session::test::ref_to(0), 63)});
  auto library = std::make_shared<api::ReferenceLibrary>();
  library->entries.push_back({surface_of(4, 4), ':'});
  entry.reference_library = library;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 512 KiB bounds what the recursion may use over its full depth. Larger stack frames in the walk
  // would overflow here and crash the test.
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, build_deepest, &entry), 0);
  void* result = nullptr;
  // The thread reads the local entry through a pointer, so it has to finish before this function
  // returns.
  pthread_join(thread, &result);
  pthread_attr_destroy(&attr);
  const std::unique_ptr<std::string> text(static_cast<std::string*>(result));
  EXPECT_EQ(*text, "built");
}

TEST(ExchangeSourceManifest, BudgetsAreInclusive) {
  const session::DocumentEntry entry = entry_of({});
  ExchangeSourceCollector collector(entry);
  const json ten = {{"control", json::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})}};
  // Starting ten below the limit spares building a huge object: the ten controls land exactly on
  // the budget, and one more is refused.
  collector.control_total = kControlBudget - 10;
  ASSERT_TRUE(collector.push_object(json::object(), "curve", ten));
  EXPECT_EQ(collector.control_total, kControlBudget);
  EXPECT_EQ(collector.push_object(json::object(), "curve", {{"control", json::array({0})}})
                .error()
                .message(),
            "command: 来源几何：来源几何超过对象或控制点预算");

  ExchangeSourceCollector many(entry);
  // Fills all places but one, so the next push is the last that fits.
  for (std::size_t i = 0; i + 1 < kObjectBudget; ++i) many.objects.emplace_back();
  ASSERT_TRUE(many.push_object(json::object(), "curve", json::object()));
  EXPECT_FALSE(many.push_object(json::object(), "curve", json::object()));

  // The visit budget counts every object entered in the build.
  const jcd::JcdObject pair = group_of({curve_of(3), session::test::axis()});
  ExchangeSourceCollector visits(entry);
  std::vector<std::uint64_t> path{0};
  // The Group and its two children are three visits. The axis counts although it gives no object,
  // so the budget is used up exactly and the next walk is refused.
  visits.visit_count = kVisitBudget - 3;
  ASSERT_TRUE(walk_root(visits, pair, path, 0, {}, "source", 0));
  EXPECT_EQ(visits.visit_count, kVisitBudget);
  EXPECT_EQ(walk_root(visits, session::test::axis(), path, 0, {}, "source", 0).error().message(), kBudget);
}

}  // namespace
}  // namespace ov::production::exchange_source
