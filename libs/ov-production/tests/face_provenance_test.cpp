/*
 * Builds parts from single scene objects and checks how their provenance is made, joined, expanded
 * and merged. Composing parts concatenates one key per triangle in part order and unites the
 * source and material sets, whereas merging a cutter keeps the base's keys and primary sets and
 * widens only the overall sets. Keys exist either as one uniform value or as a per-face list, and
 * a list must match the triangle count wherever it is expanded.
 */
#include "ov-production/job/face_provenance.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ov::production {
namespace {

ExchangePart part_from(std::uint64_t source, std::size_t triangles, const char* material) {
  scene::SceneObject object;
  object.node = source;
  object.material_name = material;
  ExchangePart part;
  part.provenance = native_part_provenance(object);
  // Only the number of triangles matters here, so they keep their default contents.
  part.mesh.triangles.resize(triangles);
  return part;
}

std::vector<std::uint64_t> per_face(const PartProvenance& p) {
  const auto* list = std::get_if<FaceSources::PerFace>(&p.face_sources->form());
  // A uniform key also gives an empty list, so a result that was compacted by mistake fails the
  // comparison. The pointer itself must not be null.
  return list ? list->keys : std::vector<std::uint64_t>{};
}

TEST(FaceProvenance, OneSourceCarriesItsIndexInBothHalves) {
  const ExchangePart part = part_from(7, 5, "gold");
  ASSERT_TRUE(part.provenance.face_sources);
  // Five triangles still need just one stored key: index 7 as the material in the high half and as
  // the geometry in the low half.
  EXPECT_EQ(*part.provenance.face_sources, FaceSources(FaceSources::Uniform{0x0000000700000007}));
  EXPECT_EQ(part.provenance.primary_sources, (std::set<std::uint64_t>{7}));
  EXPECT_EQ(part.provenance.material_names, (std::set<std::string>{"gold"}));
  EXPECT_FALSE(part.provenance.derived);
}

TEST(FaceProvenance, ComposingConcatenatesKeysAndUnitesSets) {
  const std::vector<ExchangePart> parts = {part_from(2, 3, "a"), part_from(5, 2, "b")};
  auto composed = compose_provenance(parts);
  ASSERT_TRUE(composed);
  const std::uint64_t k2 = 0x0000000200000002;
  const std::uint64_t k5 = 0x0000000500000005;
  // Three triangles from source 2 come first, then two from source 5, in the order of the parts.
  EXPECT_EQ(per_face(*composed), (std::vector<std::uint64_t>{k2, k2, k2, k5, k5}));
  EXPECT_TRUE(composed->derived);
  // The single name comes from the first part, while the sets hold both.
  EXPECT_EQ(composed->material_name, "a");
  EXPECT_EQ(composed->primary_sources, (std::set<std::uint64_t>{2, 5}));
  EXPECT_EQ(composed->all_sources, (std::set<std::uint64_t>{2, 5}));
  EXPECT_EQ(composed->primary_material_names, (std::set<std::string>{"a", "b"}));

  // Equal keys compact back to one uniform key.
  const std::vector<ExchangePart> same = {part_from(4, 3, "a"), part_from(4, 1, "a")};
  auto uniform = compose_provenance(same);
  ASSERT_TRUE(uniform);
  EXPECT_EQ(*uniform->face_sources, FaceSources(FaceSources::Uniform{4 * kSingleSourceKeyFactor}));

  // A part without keys drops the keys but not the sets.
  std::vector<ExchangePart> missing = {part_from(1, 1, "a"), part_from(2, 1, "b")};
  missing[1].provenance.face_sources = nullptr;
  auto dropped = compose_provenance(missing);
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(dropped->face_sources);
  EXPECT_EQ(dropped->all_sources, (std::set<std::uint64_t>{1, 2}));

  // Nothing to compose: empty provenance with an empty per-face list.
  auto empty = compose_provenance({});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->derived);
  // The pointer is set and its list is empty, which differs from the null pointer of dropped keys
  // above.
  EXPECT_EQ(*empty->face_sources, FaceSources(FaceSources::PerFace{}));
}

TEST(FaceProvenance, ExpansionChecksThePerFaceLength) {
  // Alternating keys cannot compact to a uniform one, so the length of ten stays binding.
  const auto ten = FaceSources::compact({1, 2, 1, 2, 1, 2, 1, 2, 1, 2});
  const auto refused = expand_face_sources(*ten, 9);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "command: 生产导出：成品逐面来源数量与几何不一致");
  EXPECT_EQ(expand_face_sources(*ten, 10)->size(), 10u);
  EXPECT_EQ(*expand_face_sources(FaceSources(FaceSources::Uniform{9}), 3),
            (std::vector<std::uint64_t>{9, 9, 9}));

  // A mismatch inside a composition fails the composition.
  std::vector<ExchangePart> parts = {part_from(1, 2, "a")};
  // Ten keys now stand against two triangles.
  parts[0].provenance.face_sources = ten;
  EXPECT_FALSE(compose_provenance(parts));
}

TEST(FaceProvenance, MergingACutterKeepsThePrimaryHalf) {
  const ExchangePart base = part_from(1, 4, "gold");
  const ExchangePart cutter = part_from(3, 4, "steel");
  const PartProvenance merged = merge_cutter_provenance(base.provenance, cutter.provenance);
  EXPECT_EQ(merged.primary_sources, (std::set<std::uint64_t>{1}));
  EXPECT_EQ(merged.all_sources, (std::set<std::uint64_t>{1, 3}));
  EXPECT_EQ(merged.primary_material_names, (std::set<std::string>{"gold"}));
  EXPECT_EQ(merged.material_names, (std::set<std::string>{"gold", "steel"}));
  // Comparing the pointers shows that faces left by the cut keep the base's keys: source 3 appears
  // in all_sources but in no key.
  EXPECT_EQ(merged.face_sources, base.provenance.face_sources);  // shared, not copied
  EXPECT_TRUE(merged.derived);
}

}  // namespace
}  // namespace ov::production
