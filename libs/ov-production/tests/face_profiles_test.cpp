/*
 * Feeds describe_faces a small fixed job and compares the JSON record it fills in. A key's high
 * half selects the material source and its low half the geometry source, which supplies the
 * normals and the mesh coordinates. When all faces share one key the description goes straight
 * into the record; with several keys the record lists one profile per key and a .face64 file holds
 * the key of each face. A refused call must leave both the record and the folder as they were.
 */
#include "ov-production/files/face_profiles.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "../../ov-session/tests/app_fixtures.hpp"
#include "ov-core/hash.hpp"

namespace ov::production::face_provenance {
namespace {

// Multiplying by the factor puts the index in both halves, so material and geometry both come from
// source 7.
constexpr std::uint64_t kKey7 = 7 * kSingleSourceKeyFactor;

scene::SceneObject object(std::uint64_t node, std::int32_t kind, std::string material) {
  scene::SceneObject o;
  o.node = node;
  o.kind = kind;
  o.material_name = std::move(material);
  // These two values reappear in the record as the mode and inverse_matrix of material_mapping.
  o.mapping_mode = 2;
  o.mapping_matrix = geometry::Mat4::identity();
  return o;
}

// Sources 0..7 with paths "0".."7" (6 and 7 flat); objects for 3 (facet, placed by a
// reference), 5 (a surface), 7 (facet) and 9 (a material beyond the paths).
ProductionJob job() {
  ProductionJob j;
  for (int i = 0; i < 8; ++i) {
    ExchangeSourcePath path;
    path.path = std::to_string(i);
    // Sources 6 and 7 are flat. Sources 0, 1, 2, 4 and 6 have a path but no object, and 9 has an
    // object but no path; the refusal cases rely on both gaps.
    path.flat = i >= 6;
    j.source_paths.push_back(path);
  }
  auto placed = object(3, 4, "Gold");
  placed.facet.emplace();
  placed.instanced = 1;
  placed.frame_b = geometry::Mat4::identity();
  placed.frame_b[3] = 5.0f;
  // JSON has no infinity, so this entry must come out as null in the written matrix.
  placed.frame_b[7] = std::numeric_limits<float>::infinity();
  auto facet = object(7, 4, "Silver");
  facet.facet.emplace();
  j.sources.objects = {placed, object(5, 3, "Rose"), facet, object(9, 3, "Far")};
  return j;
}

nlohmann::json identity_json() {
  return {1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0};
}

SharedFaceSources per_face(std::vector<std::uint64_t> keys) {
  // The list is wrapped as it stands, without compaction, so even a single key remains a per-face
  // list whose length gets checked.
  return std::make_shared<const FaceSources>(FaceSources::PerFace{std::move(keys)});
}

TEST(FaceProfiles, OneProfileGoesIntoTheRecord) {
  session::test::ScratchFolder folder;
  nlohmann::json record = {{"id", "KZ-1"}, {"normal_policy", "old"}};
  const auto sources = std::make_shared<const FaceSources>(FaceSources::Uniform{kKey7});
  // A uniform key fits whatever triangle count is given, here 1000. The old normal_policy must be
  // replaced, because path 7 is flat, while the id stays.
  ASSERT_TRUE(describe_faces(job(), 1000, sources, record, session::ProgressHandle{}, folder.path()));
  const nlohmann::json expected = {
      {"id", "KZ-1"},
      {"material_name", "Silver"},
      {"material_binding", "source"},
      {"normal_policy", "flat"},
      {"normal_source_path", "7"},
      {"material_source_path", "7"},
      {"material_mapping", {{"mode", 2}, {"inverse_matrix", identity_json()}}},
      {"source_mesh_uv",
       {{"kind", "facet_payload_xy"}, {"payload_to_world_matrix", identity_json()}}},
      {"material_attribution",
       "kernel discrete face source relation; cut faces inherit first base material"},
      {"appearance_provenance", "every post-CSG face; no nearest-face approximation"},
  };
  EXPECT_EQ(record, expected);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

  nlohmann::json untouched = {{"id", "KZ-2"}};
  // Without face sources the call succeeds and adds nothing, even though the mesh has three
  // triangles.
  ASSERT_TRUE(describe_faces(job(), 3, nullptr, untouched, session::ProgressHandle{}, folder.path()));
  EXPECT_EQ(untouched, (nlohmann::json{{"id", "KZ-2"}}));
}

TEST(FaceProfiles, SeveralProfilesWriteTheAppearanceFile) {
  session::test::ScratchFolder folder;
  // Material of 9 (no path: null), geometry of 3 (a placed facet); then source 5 alone.
  const std::uint64_t a = (std::uint64_t{9} << 32) | 3;
  // In {b, a, b} this key covers two faces and a covers one. b comes first both by appearance and
  // by value.
  const std::uint64_t b = 5 * kSingleSourceKeyFactor;
  nlohmann::json record = {{"id", "KZ-ab"}};
  ASSERT_TRUE(
      describe_faces(job(), 3, per_face({b, a, b}), record, session::ProgressHandle{}, folder.path()));
  const auto& profiles = record["face_appearances"];
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0]["profile"], std::to_string(b));
  EXPECT_EQ(profiles[0]["triangles"], 2);
  // Source 5 is a surface without a facet, so it has no mesh coordinates to describe.
  EXPECT_EQ(profiles[0]["source_mesh_uv"], nullptr);
  EXPECT_EQ(profiles[1]["profile"], std::to_string(a));
  EXPECT_EQ(profiles[1]["material_name"], "Far");
  // A material source needs an object but not a path: 9 supplies the name "Far" and a null path.
  EXPECT_EQ(profiles[1]["material_source_path"], nullptr);
  EXPECT_EQ(profiles[1]["normal_policy"], "smooth");
  auto placed = identity_json();
  placed[3] = 5.0;
  placed[7] = nullptr;
  // Source 3 is instanced, so its matrix is frame_b and not the identity that the plain facet 7
  // gets.
  EXPECT_EQ(profiles[1]["source_mesh_uv"]["payload_to_world_matrix"], placed);

  const auto path = folder.path() / "KZ-ab.face64";
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  // 16 bytes of header plus 3 faces of 8 bytes.
  EXPECT_EQ(bytes.size(), 40u);
  EXPECT_EQ(record["face_profiles"],
            (nlohmann::json{{"path", "KZ-ab.face64"},
                            {"encoding", "KZAFV1"},
                            {"triangles", 3},
                            {"bytes", 40},
                            {"sha256", core::hash::digest_hex(core::hash::sha256(bytes))}}));
  EXPECT_EQ(record["appearance_partition_policy"],
            "compute corner normals on complete f64 component, then partition by exact face "
            "source");

  // The file exists now: a second description refuses to overwrite it.
  nlohmann::json again = {{"id", "KZ-ab"}};
  auto refused =
      describe_faces(job(), 3, per_face({b, a, b}), again, session::ProgressHandle{}, folder.path());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "command: 生产导出：逐面来源目标须为新文件");
  EXPECT_EQ(again, (nlohmann::json{{"id", "KZ-ab"}}));
}

TEST(FaceProfiles, RefusalsLeaveTheRecordAlone) {
  session::test::ScratchFolder folder;
  const std::uint64_t b = 5 * kSingleSourceKeyFactor;
  const struct {
    std::uint64_t triangles;
    SharedFaceSources sources;
    nlohmann::json record;
    std::string message;
  } cases[] = {
      {2, per_face({b}), {{"id", "x"}}, "成品逐面来源数量与几何不一致"},
      {1, per_face({(std::uint64_t{4} << 32) | 5}), {{"id", "x"}}, "成品面的材质来源不存在"},
      {1, per_face({(std::uint64_t{5} << 32) | 9}), {{"id", "x"}}, "成品面的法线来源不存在"},
      {1, per_face({(std::uint64_t{5} << 32) | 4}), {{"id", "x"}}, "成品面的贴图坐标来源不存在"},
      {0, per_face({}), {{"id", "x"}}, "非空网格缺少逐面外观来源"},
      {2, per_face({b, kKey7}), {{"name", "x"}}, "交换对象缺少身份"},
  };
  for (const auto& c : cases) {
    auto record = c.record;
    auto result =
        describe_faces(job(), c.triangles, c.sources, record, session::ProgressHandle{}, folder.path());
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(result.error().message(), "command: 生产导出：" + c.message);
    // Comparing with the untouched original shows that nothing was filled in before the refusal.
    EXPECT_EQ(record, c.record);
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
}  // namespace ov::production::face_provenance
