/*
 * Checks the JSON record that exchange_part_record builds for one exported part. A small fixed job
 * supplies the source slots and a single scene object, and each test describes a part by the sets
 * of slot numbers in its provenance. The helper record_of joins the two and returns the record,
 * whose fields the tests compare: role and name, source paths and roots, the id hashed from the
 * identity text, and the material mapping. Slot 17 lies beyond the job's list and shows how
 * unknown slots are treated.
 */
#include "ov-production/job/part_record.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "ov-core/hash.hpp"

namespace ov::production {
namespace {

ExchangeSourcePath source(std::string path, std::uint64_t root, bool gem = false,
                          bool reference = false, bool flat = false) {
  ExchangeSourcePath s;
  s.path = std::move(path);
  s.root_index = root;
  s.gem = gem;
  s.reference = reference;
  s.flat = flat;
  return s;
}

// Slots: 0 "b" gem, 1 "a" gem+ref, 2 "a" ref flat, 3 "c" plain; one scene object for slot 2.
ProductionJob job() {
  ProductionJob j;
  j.source_paths = {source("b", 4, true), source("a", 1, true, true),
                    source("a", 1, false, true, true), source("c", 9)};
  scene::SceneObject object;
  // Equals the slot number, which is how the record finds the object for a part whose only primary
  // source is slot 2.
  object.node = 2;
  object.mapping_mode = 3;
  object.mapping_matrix = geometry::Mat4::identity();
  // JSON has no infinity, so this entry must appear as null in the record's matrix.
  object.mapping_matrix[5] = -std::numeric_limits<float>::infinity();
  j.sources.objects = {object};
  return j;
}

ExchangePart part(std::set<std::uint64_t> primary, std::set<std::uint64_t> all,
                  std::uint32_t layer = 0) {
  ExchangePart p;
  p.layer = layer;
  p.provenance.material_name = "Gold";
  p.provenance.primary_sources = std::move(primary);
  p.provenance.all_sources = std::move(all);
  p.provenance.primary_material_names = {"Gold"};
  // Given out of order, while the record is expected to list Gold before Silver.
  p.provenance.material_names = {"Silver", "Gold"};
  return p;
}

nlohmann::json record_of(const ExchangePart& p, std::uint64_t index = 0,
                         std::string_view mode = "evaluated") {
  auto r = exchange_part_record(job(), p, index, mode);
  // An EXPECT, because ASSERT cannot be used in a function that returns a value. After a failure
  // the empty JSON lets the test carry on.
  EXPECT_TRUE(r.has_value());
  return r.value_or(nlohmann::json{});
}

TEST(PartRecord, PartWithoutPrimarySources) {
  const auto r = record_of(part({}, {3}));
  EXPECT_EQ(r["role"], "component");
  EXPECT_EQ(r["name"], "Part 0001");
  EXPECT_EQ(r["normal_policy"], "smooth");
  EXPECT_EQ(r["primary_source_paths"], nlohmann::json::array());
  EXPECT_EQ(r["source_root_arenas"], nlohmann::json::array());
  // The braces build an array with one string, not a plain string.
  EXPECT_EQ(r["source_paths"], nlohmann::json{"c"});
  EXPECT_EQ(r["material_attribution"], "base");
  EXPECT_EQ(r["material_mapping"], nullptr);
  EXPECT_EQ(r["material_sources"], (nlohmann::json{"Gold", "Silver"}));
  EXPECT_EQ(r["kind"], "mesh");
  EXPECT_EQ(r["identity_kind"], "source_component_mesh");
  EXPECT_EQ(r["mesh"], r["id"].get<std::string>() + ".stl");
  EXPECT_EQ(r.size(), 18u);
}

TEST(PartRecord, RolesAndNames) {
  // A role needs all the slots to agree: 0 and 1 are both gems, 1 and 2 are both references, but 0
  // and 2 share neither flag and make a body. The number in the name is the index plus one, padded
  // to four digits, so 9999 widens to 10000.
  const struct {
    std::set<std::uint64_t> primary;
    std::uint64_t index;
    std::string role, name;
  } cases[] = {
      {{0, 1}, 0, "gem", "Gem 0001"},
      {{1, 2}, 1, "component", "Part 0002"},
      {{0, 2}, 9999, "body", "Body 10000"},
      {{3, 17}, 41, "body", "Body 0042"},
  };
  for (const auto& c : cases) {
    const auto r = record_of(part(c.primary, c.primary), c.index);
    EXPECT_EQ(r["role"], c.role) << c.name;
    EXPECT_EQ(r["name"], c.name);
  }
}

TEST(PartRecord, IdentityFromTheCompactIdentityText) {
  // Slots b, a, a (and one beyond the list) give the paths a, b once each.
  const auto p = part({0, 1, 2, 17}, {0, 1, 2, 3, 17}, static_cast<std::uint32_t>(-2));
  const auto r = record_of(p, 3);
  // The keys are sorted and there are no spaces, since any other spelling would change the hash.
  // The layer is stored unsigned but written as a signed -2, and the part index stays zero-based,
  // unlike the number in the name.
  const std::string text =
      R"({"layer":-2,"mode":"evaluated","part":3,"primary_source_paths":["a","b"],)"
      R"("source_paths":["a","b","c"]})";
  const auto digest = core::hash::sha256(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  EXPECT_EQ(r["id"], "KZ-" + core::hash::digest_hex(digest).substr(0, 24));
  EXPECT_EQ(r["layer"], -2);
  EXPECT_EQ(r["primary_source_paths"], (nlohmann::json{"a", "b"}));
  EXPECT_EQ(r["source_root_arenas"], (nlohmann::json{1, 4}));
  // Slot 2 is the one flat source here, and it is enough to make the merged part flat.
  EXPECT_EQ(r["normal_policy"], "flat");
  EXPECT_EQ(r["material_attribution"], "first_base_of_merged_result");

  EXPECT_EQ(record_of(p, 3)["id"], r["id"]);
  EXPECT_NE(record_of(p, 4)["id"], r["id"]);
  EXPECT_NE(record_of(p, 3, "native")["id"], r["id"]);
}

TEST(PartRecord, MaterialMappingOfTheSingleSource) {
  auto p = part({2}, {2});
  p.provenance.derived = true;
  // Two primary names make the binding mixed, though the part has a single source.
  p.provenance.primary_material_names = {"Gold", "Rose"};
  const auto r = record_of(p);
  nlohmann::json matrix = {1.0, 0.0, 0.0, 0.0, 0.0, nullptr, 0.0, 0.0,
                           0.0, 0.0, 1.0, 0.0, 0.0, 0.0,     0.0, 1.0};
  EXPECT_EQ(r["material_mapping"], (nlohmann::json{{"inverse_matrix", matrix}, {"mode", 3}}));
  EXPECT_EQ(r["material_binding"], "mixed");
  EXPECT_EQ(r["identity_kind"], "evaluated_result");
  // A single slot beyond the list still picks the mapping test, but no object matches it.
  EXPECT_EQ(record_of(part({17}, {17}))["material_mapping"], nullptr);
  EXPECT_EQ(record_of(part({17}, {17}))["material_attribution"], "base");
}

}  // namespace
}  // namespace ov::production
