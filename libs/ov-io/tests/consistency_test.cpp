/*
 * Tests the cross-checks between a project's JCD geometry and the records that refer to it by
 * persistent identity. check_project_roots pairs identities with roots and yields a map, which
 * check_project_features and check_removed_curves then take as input. check_project_geometry
 * starts from the raw bytes instead and compares B-rep features with their display caches. Most
 * tests are tables of small projects with the exact message expected, so a change of wording or of
 * check order shows up here.
 */
#include "ov-io/consistency.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "project_fixtures.hpp"

namespace ov::io {
namespace {

using namespace ov::io::testing;

// Folds a result into one string, so that a table can hold successes and failures in the same
// column; a success value is dropped.
template <typename T>
std::string message_of(const std::expected<T, IoError>& r) {
  return r ? std::string("ok") : r.error().message;
}

TEST(ConsistencyTest, RootBinding) {
  const auto two = jcd({curve(), surface()});
  struct Case {
    const char* name;
    Bytes geometry;
    std::vector<PersistentId> ids;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"bare, no identities", bare_jcd(), {}, "ok"},
      {"bare, one identity", bare_jcd(), {id(1)}, "persistent root count does not match JCD roots"},
      {"two roots", two, {id(2), id(1)}, "ok"},
      {"one identity short", two, {id(1)}, "persistent root count does not match JCD roots"},
      {"equal identities", two, {id(1), id(1)}, "duplicate persistent root identity"},
      {"not JCD", Bytes{'x'}, {}, "JCD preamble requires 17 bytes, found 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(check_project_roots(c.geometry, c.ids)), c.message) << c.name;
  }
  // Identities pair with roots by position, not by serial: id(2) takes the curve at index 0 and
  // id(1) the surface after it, whose type id is 3.
  const auto map = check_project_roots(two, std::vector{id(2), id(1)});
  ASSERT_TRUE(map);
  ASSERT_NE(map->find(id(1)), nullptr);
  EXPECT_EQ(*map->find(id(2)), (RootBinding{2, 0}));
  EXPECT_EQ(map->find(id(1))->type_id, 3u);
  EXPECT_EQ(map->find(id(3)), nullptr);
}

TEST(ConsistencyTest, MillionRootsAreTheLimitAndCheckedBeforeTheGeometry) {
  // One identity over the limit, with geometry that cannot be parsed either: the count message
  // shows which check runs first.
  std::vector<PersistentId> ids(k_max_root_identities + 1);
  EXPECT_EQ(message_of(check_project_roots(Bytes{'x'}, ids)),
            "project exceeds one million root identities");
  // Exactly one million passes the count check, so the geometry error surfaces. The identities are
  // all equal by default, which shows that duplicates are looked for only after the geometry has
  // been read.
  ids.pop_back();
  EXPECT_EQ(message_of(check_project_roots(Bytes{'x'}, ids)),
            "JCD preamble requires 17 bytes, found 1");
}

TEST(ConsistencyTest, FeatureRecords) {
  const auto roots =
      check_project_roots(jcd({curve(), curve(), surface()}), std::vector{id(1), id(2), id(3)});
  ASSERT_TRUE(roots);
  struct Case {
    const char* name;
    std::vector<FeatureRecord> features;
    std::string message;
  };
  // Curve 1 is built from curve 2 and curve 2 from curve 1, so neither could be computed first.
  auto cycle = std::vector{offset_feature(id(1), id(2)), offset_feature(id(2), id(1))};
  const std::vector<Case> cases = {
      {"none", {}, "ok"},
      {"curve offset", {offset_feature(id(2), id(1))}, "ok"},
      {"cycle", cycle, "特征依赖形成循环"},
      {"output onto a surface", {offset_feature(id(3), id(1))}, "特征输入与结果类型不匹配"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of(check_project_features(c.features, *roots)), c.message) << c.name;
}

TEST(ConsistencyTest, RemovedCurves) {
  // The roots cover the states a record may meet: 1 is hidden, 2 is hidden with bit 0 also set (3
  // = 2 + 1), 3 is visible, and 4 is a surface.
  const auto roots = check_project_roots(jcd({curve(k_hidden), curve(3), curve(0), surface()}),
                                         std::vector{id(1), id(2), id(3), id(4)});
  ASSERT_TRUE(roots);
  const std::string invalid = "invalid removed curve metadata, type or visibility";
  const auto rec = [](std::uint64_t serial, std::uint32_t word) {
    return RemovedCurveRecord{id(serial).to_string(), word};
  };
  struct Case {
    const char* name;
    std::vector<RemovedCurveRecord> records;
    std::string message;
  };
  auto upper = id(1).to_string();
  // Index 31 is the last of the 32 namespace digits, the f of abcdef, so only its case changes.
  upper[31] = 'F';
  // The layer sits above bit 15 of the state word: 0x130001 >> 16 is 19, the highest accepted
  // here, and 0x140000 gives 20. A word of 2 has the hidden bit set, so the curve was already
  // hidden before removal. The last case has five records for four roots; they also repeat each
  // other, so its message shows that the count is checked first.
  const std::vector<Case> cases = {
      {"hidden curve, layer 19", {rec(1, 0x130001)}, "ok"},
      {"hidden with bit 0", {rec(2, 0)}, "ok"},
      {"visible curve", {rec(3, 0)}, invalid},
      {"hidden surface", {rec(4, 0)}, invalid},
      {"layer 20", {rec(1, 0x140000)}, invalid},
      {"was hidden", {rec(1, 2)}, invalid},
      {"named twice", {rec(1, 0), rec(1, 0)}, invalid},
      {"not a root", {rec(9, 0)}, "removed curve root missing"},
      {"not canonical", {{upper, 0}}, std::string(ov::doc::feature::k_persistent_id_message)},
      {"more records than roots", std::vector<RemovedCurveRecord>(5, rec(1, 0)),
       "removed curve count exceeds root count"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of(check_removed_curves(*roots, c.records)), c.message) << c.name;
}

TEST(ConsistencyTest, BrepDisplayCache) {
  const auto cube = unit_cube();
  const auto feature = brep_feature(id(1), cube.brep);
  const std::string differs = "B-rep display cache differs from authoritative model";
  auto moved = cube;
  // Shifts one corner of the cache by a quarter of the edge, while the B-rep in the feature keeps
  // its exact cube.
  moved.points[0][0] = 0.25f;
  // Three zero indices for each of 200,001 triangles; the cache is refused for its layout although
  // every index is in range.
  std::vector<std::uint32_t> many(3 * 200'001, 0);
  struct Case {
    const char* name;
    Bytes geometry;
    std::vector<PersistentId> ids;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"exact cache", jcd({cube_cache(cube)}), {id(1)}, "ok"},
      {"bare document", bare_jcd(), {}, "B-rep cache missing"},
      {"output not a root", jcd({cube_cache(cube)}), {id(2)}, "B-rep root missing"},
      {"bound to a surface", jcd({surface()}), {id(1)}, "B-rep cache needs Type4"},
      {"reversed winding", jcd({cube_cache(cube, 0x40000)}), {id(1)}, differs},
      {"one quad",
       jcd({facet(cube.points, {4}, {0, 1, 2, 3})}),
       {id(1)},
       differs + ": cache triangle layout invalid"},
      {"200,001 triangles",
       jcd({facet(cube.points, std::vector<std::int32_t>(200'001, 3), many)}),
       {id(1)},
       differs + ": cache triangle layout invalid"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of(check_project_geometry(c.geometry, c.ids, std::vector{feature})),
              c.message)
        << c.name;

  // Only the start of the message is compared, because the rest describes the planar mismatch in
  // detail.
  const auto off =
      check_project_geometry(jcd({cube_cache(moved)}), std::vector{id(1)}, std::vector{feature});
  EXPECT_TRUE(message_of(off).starts_with(differs + ": planar display cache: ")) << message_of(off);
}

// The geometry holds a correct cache in both checks, so the fault lies in the feature alone and
// its message must come without the display cache prefix.
TEST(ConsistencyTest, BrepModelErrorsComeUnwrapped) {
  const auto cube = unit_cube();
  auto bad_block = brep_feature(id(1), cube.brep);
  // Eight bytes are too few for the block, so decoding stops before there is a model to compare.
  std::get<FeatureParameters::BRep>(bad_block.recipe.parameters.value).data.resize(8);
  EXPECT_EQ(message_of(check_project_geometry(jcd({cube_cache(cube)}), std::vector{id(1)},
                                              std::vector{bad_block})),
            "B-rep block truncated");
  auto singular = brep_feature(id(1), cube.brep);
  // A value-initialised matrix is all zeros and so lacks even the final 1 of an affine matrix.
  singular.recipe.coordinate_frame = ov::doc::feature::Matrix16{};
  EXPECT_EQ(message_of(check_project_geometry(jcd({cube_cache(cube)}), std::vector{id(1)},
                                              std::vector{singular})),
            "placement frame must be a finite affine matrix");
}

// The single byte would fail as JCD, so success proves that the geometry is not parsed without a
// B-rep feature. The offset's source id(2) is not among the roots either; that rule belongs to
// check_project_features.
TEST(ConsistencyTest, NoBrepFeatureSkipsTheGeometry) {
  EXPECT_TRUE(check_project_geometry(Bytes{'x'}, std::vector{id(1)},
                                     std::vector{offset_feature(id(1), id(2))}));
}

}  // namespace
}  // namespace ov::io
