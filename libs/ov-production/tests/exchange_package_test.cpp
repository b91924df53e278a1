/*
 * Exports small hand-made parts into real scratch folders and checks the files, the bundle and the
 * errors that result. An export takes a job, a container target, a progress handle, a folder and a
 * callable that supplies the parts. It writes the container first, reports the object records if a
 * listener was given, then writes the sidecars and lastly the bundle. The tests pin that order by
 * looking at the folder from inside the listener and after failures. Job and parts must agree,
 * since parts name their sources by number and the job describes those sources.
 */
#include "ov-production/files/exchange_package.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../ov-session/tests/app_fixtures.hpp"
#include "ov-core/hash.hpp"

namespace ov::production {
namespace {

// Binary mode keeps the bytes as they are on disk, which the size and digest checks below depend
// on.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Makes a part with a single source, listed both as primary and among all sources. The face
// sources stay unset, and tests that need them add them afterwards.
ExchangePart part(std::uint64_t source, std::vector<solid::Point3> positions,
                  std::vector<solid::Triangle> triangles) {
  ExchangePart p;
  p.mesh.positions = std::move(positions);
  p.mesh.triangles = std::move(triangles);
  p.provenance.material_name = "Gold";
  p.provenance.primary_sources = {source};
  p.provenance.all_sources = {source};
  return p;
}

// The paths "0", "1" and "2" stand for the source numbers that the parts cite.
ProductionJob grid_job() {
  ProductionJob job;
  job.grid = true;
  for (int i = 0; i < 3; ++i) {
    ExchangeSourcePath path;
    path.path = std::to_string(i);
    job.source_paths.push_back(path);
  }
  return job;
}

// A square, a part of only degenerate triangles, and one triangle.
ExchangePartsSource three_parts() {
  // The parts are built when the export calls the function, so each export gets a fresh set it may
  // consume.
  return [] {
    std::vector<ExchangePart> parts;
    parts.push_back(part(0, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}));
    // Corner 1 is used twice, so the triangle collapses to a line and must not reach the
    // container.
    parts.push_back(part(1, {{0, 0, 0}, {1, 0, 0}}, {{0, 1, 1}}));
    parts.push_back(part(2, {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}}, {{0, 1, 2}}));
    return std::expected<ExchangeEvaluation, session::SessionError>(
        ExchangeEvaluation{std::move(parts), {}});
  };
}

TEST(ExchangePackage, ContainerRecordsSidecarsAndBundle) {
  session::test::ScratchFolder scratch;
  const auto folder = scratch.path() / "exchange";
  session::ProgressHandle progress;
  auto package = export_exchange_package(grid_job(), {folder / "mesh.stl", true}, progress, folder,
                                         three_parts());
  ASSERT_TRUE(package.has_value()) << package.error().message();

  const auto container = read_text(folder / "mesh.stl");
  // A binary STL has an 80-byte header, a 4-byte count and 50 bytes per triangle. The parts give 2
  // + 0 + 1 triangles, so 84 + 150 = 234 bytes.
  EXPECT_EQ(container.size(), 84u + 50u * 3u);
  const auto digest = core::hash::digest_hex(core::hash::sha256(
      std::span(reinterpret_cast<const std::uint8_t*>(container.data()), container.size())));
  const auto& bundle = package->bundle;
  EXPECT_EQ(
      bundle["aggregate_stl"],
      (nlohmann::json{{"bytes", 234}, {"faces", 3}, {"mesh", "mesh.stl"}, {"sha256", digest}}));
  EXPECT_EQ(bundle["mode"], "evaluated");
  EXPECT_EQ(bundle["schema"], "EXCHANGE1");
  EXPECT_EQ(bundle["units"], "mm");
  const auto& objects = bundle["objects"];
  // The degenerate part leaves no record, and the names are numbered without a gap: the third part
  // becomes "Body 0002".
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0]["name"], "Body 0001");
  EXPECT_EQ(objects[1]["name"], "Body 0002");
  EXPECT_EQ(objects[0]["mesh_offset_bytes"], 84);
  // The second range starts after the header and the two triangles of the square, at byte 184.
  EXPECT_EQ(objects[1]["mesh_offset_bytes"], 84 + 50 * 2);
  EXPECT_EQ(objects[1]["triangles"], 1);
  EXPECT_EQ(objects[1]["bytes"], 50);
  // The digest covers the whole container, not the 50 bytes of this object, which is what the
  // scope field tells the reader of the bundle.
  EXPECT_EQ(objects[1]["sha256"], digest);
  EXPECT_EQ(objects[1]["sha256_scope"], "shared_container");
  EXPECT_EQ(objects[1]["mesh_encoding"], "stl_range");
  for (const auto& record : objects) {
    const std::string id = record["id"];
    EXPECT_EQ(id.size(), 27u);
    EXPECT_TRUE(std::filesystem::exists(folder / (id + ".mesh64")));
    EXPECT_EQ(record["render_mesh"]["path"], id + ".mesh64");
  }

  const auto text = read_text(folder / "bundle.json");
  EXPECT_EQ(text, bundle_text(bundle));
  EXPECT_TRUE(text.starts_with("{\n  \"aggregate_stl\": {\n    \"bytes\": 234,"));
  EXPECT_TRUE(text.ends_with("\"units\": \"mm\"\n}"));
  // The export returns with the run still in its committing state, so ending the run is not part
  // of this call.
  EXPECT_EQ(progress.run_state(), session::RunState::Committing);

  // The same job exported again gives the same ids.
  const auto again_folder = scratch.path() / "again";
  // The other folder matters: it shows that the ids do not depend on where the package is written.
  auto again = export_exchange_package(grid_job(), {again_folder / "mesh.stl", true},
                                       session::ProgressHandle{}, again_folder, three_parts());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->bundle["objects"][1]["id"], objects[1]["id"]);
}

// A job whose sources 0..3 have objects (0 and 2 of "Gold", 1 and 3 of "Rose"); 3 is flat.
ProductionJob sourced_job() {
  // The base job has paths for sources 0 to 2, so the fourth is added here. Sources 1 and 3 share
  // a material but differ in flatness, which gives them separate profiles.
  ProductionJob job = grid_job();
  ExchangeSourcePath last;
  last.path = "3";
  last.flat = true;
  job.source_paths.push_back(last);
  for (std::uint64_t i = 0; i < 4; ++i) {
    scene::SceneObject o;
    o.node = i;
    o.kind = 3;
    o.material_name = i % 2 == 0 ? "Gold" : "Rose";
    o.mapping_matrix = geometry::Mat4::identity();
    job.sources.objects.push_back(o);
  }
  return job;
}

// Takes one key per triangle, in the order of the part's triangles.
SharedFaceSources per_face(std::vector<std::uint64_t> keys) {
  return std::make_shared<const FaceSources>(
      FaceSources::PerFace{std::move(keys)});
}

// Parts whose faces carry their sources, as a Boolean's result does: one of one profile, one of
// two (with a face appearance file), one of one profile again. `broken_first` gives the first
// part a face whose normal source does not exist, `broken_second` the second one whose material
// source does not exist.
ExchangePartsSource sourced_parts(bool broken_first = false, bool broken_second = false) {
  // The flags are captured by value because the function runs after this call has returned.
  return [=] {
    constexpr std::uint64_t k = kSingleSourceKeyFactor;
    std::vector<ExchangePart> parts;
    parts.push_back(part(0, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}));
    // A key holds the material source in its upper 32 bits and the normal source in its lower 32.
    // The value 20 therefore means material source 0, which exists, and normal source 20, which
    // does not, as the job has sources 0 to 3.
    const std::uint64_t second_face = broken_first ? 20 : 0;
    parts.back().provenance.face_sources = per_face({0, second_face});
    parts.push_back(part(1, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, {{0, 1, 2}, {0, 2, 3}}));
    // Sources 1 and 3 give this part its two profiles. The broken key keeps normal source 3 and
    // names material source 9, so the material lookup is the one that fails.
    parts.back().provenance.face_sources =
        per_face({1 * k, broken_second ? (9ull << 32) | 3 : 3 * k});
    parts.push_back(part(2, {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}}, {{0, 1, 2}}));
    parts.back().provenance.face_sources = per_face({2 * k});
    return std::expected<ExchangeEvaluation, session::SessionError>(
        ExchangeEvaluation{std::move(parts), {}});
  };
}

// Only the last extension counts, so a lock file beside a mesh file is counted as ".lock" and not
// as ".mesh64".
std::size_t count_with_extension(const std::filesystem::path& folder, const char* extension) {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    n += entry.path().extension() == extension;
  return n;
}

TEST(ExchangePackage, RecordsAreToldOnceTheContainerIsFinalBeforeTheSidecars) {
  session::test::ScratchFolder scratch;
  const auto folder = scratch.path() / "exchange";
  int told = 0;
  nlohmann::json early;
  const PartsRecorded recorded = [&](const nlohmann::json& records) {
    ++told;
    early = records;
    // These checks run inside the callback, so they see the folder as it is at that moment. The
    // container is already complete with 2 + 2 + 1 triangles, or 334 bytes.
    EXPECT_EQ(read_text(folder / "mesh.stl").size(), 84u + 50u * 5u);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const auto name = entry.path().filename().string();
      EXPECT_FALSE(name.ends_with(".mesh64") || name.ends_with(".face64")) << name;
    }
  };
  auto package = export_exchange_package(sourced_job(), {folder / "mesh.stl", true},
                                         session::ProgressHandle{}, folder, sourced_parts(),
                                         recorded);
  ASSERT_TRUE(package.has_value()) << package.error().message();
  EXPECT_EQ(told, 1);

  // The records are the finished ones less what their sidecars add.
  nlohmann::json finished = package->bundle["objects"];
  ASSERT_EQ(finished.size(), 3u);
  EXPECT_EQ(finished[0]["material_name"], "Gold");
  EXPECT_TRUE(finished[1].contains("face_profiles"));
  // Erasing a key that a record does not have does nothing, so one list serves records with and
  // without face profiles.
  for (auto& record : finished)
    for (const char* key :
         {"render_mesh", "face_profiles", "face_appearances", "appearance_partition_policy"})
      record.erase(key);
  EXPECT_EQ(early, finished);

  // The same package as one written without being told.
  const auto plain_folder = scratch.path() / "plain";
  auto plain = export_exchange_package(sourced_job(), {plain_folder / "mesh.stl", true},
                                       session::ProgressHandle{}, plain_folder, sourced_parts());
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(package->bundle, plain->bundle);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(plain_folder)) {
    ++files;
    const auto name = entry.path().filename();
    EXPECT_EQ(read_text(folder / name), read_text(entry.path())) << name;
  }
  // Three parts give three mesh files, and the one part with two profiles adds a face file. With
  // the container and the bundle that makes 6 files, or 12 with the locks.
  EXPECT_EQ(files, std::size_t{2 * (2 + 3 + 1)});  // STL, bundle, 4 sidecars, each with its lock
}

TEST(ExchangePackage, SidecarsFailInTheOrderOfTheirParts) {
  session::test::ScratchFolder scratch;
  const struct {
    bool first, second;
    std::string message;
    std::size_t precise_files;
  } cases[] = {
      // Each part's mesh file is committed before its faces are described.
      {true, true, "生产导出：成品面的法线来源不存在", 1},
      {false, true, "生产导出：成品面的材质来源不存在", 2},
  };
  // The counter gives each case its own folder, since an export refuses a folder that already
  // exists.
  int n = 0;
  for (const auto& c : cases) {
    const auto folder = scratch.path() / std::to_string(n++);
    int told = 0;
    auto package = export_exchange_package(sourced_job(), {folder / "mesh.stl", true},
                                           session::ProgressHandle{}, folder,
                                           sourced_parts(c.first, c.second),
                                           [&](const nlohmann::json&) { ++told; });
    ASSERT_FALSE(package.has_value());
    EXPECT_TRUE(package.error().message().ends_with(c.message)) << package.error().message();
    EXPECT_EQ(count_with_extension(folder, ".mesh64"), c.precise_files);
    // The first part has one profile and needs no face file, and the second fails before its own
    // is written.
    EXPECT_EQ(count_with_extension(folder, ".face64"), 0u);
    EXPECT_FALSE(std::filesystem::exists(folder / "bundle.json"));
    // The listener was told although the export failed later, so being told does not mean that the
    // package is complete.
    EXPECT_EQ(told, 1);
    // Only what the sidecars before the failure made is left: no file made ahead for later ones.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const auto name = entry.path().filename().string();
      EXPECT_FALSE(name.starts_with(".ov-spare-") || name.ends_with(".tmp")) << name;
    }
    // One lock belongs to the container and one to each committed mesh file: 2 in the first case
    // and 3 in the second. The bundle has none, as its writing was not reached.
    EXPECT_EQ(count_with_extension(folder, ".lock"), 1 + c.precise_files);
  }
}

TEST(ExchangePackage, RefusalsBeforeAnythingIsCreated) {
  session::test::ScratchFolder scratch;
  const auto folder = scratch.path() / "exchange";
  // The false flag asks for a text STL. The path through ".." leads to the same place as the
  // second case but gets the message of a target that is not a single file in the folder, as does
  // the folder itself.
  const struct {
    StlTarget target;
    std::string message;
  } cases[] = {
      {{folder / "mesh.stl", false}, "生产导出：模型交换模式只支持二进制 STL"},
      {{scratch.path() / "mesh.stl", true}, "生产导出：打包 STL 容器须位于交换目录内"},
      {{folder / "sub" / "mesh.stl", true}, "生产导出：打包 STL 容器须为交换目录内的单个文件"},
      {{folder / ".." / "mesh.stl", true}, "生产导出：打包 STL 容器须为交换目录内的单个文件"},
      {{folder, true}, "生产导出：打包 STL 容器须为交换目录内的单个文件"},
  };
  for (const auto& c : cases) {
    auto result =
        export_exchange_package(grid_job(), c.target, session::ProgressHandle{}, folder, three_parts());
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(result.error().message(), "command: " + c.message);
  }
  // Not even the exchange folder was made, so a refused call can be repeated with a corrected
  // target.
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));

  // An existing folder, even empty, is refused; an existing container first.
  std::filesystem::create_directory(folder);
  auto existing = export_exchange_package(grid_job(), {folder / "mesh.stl", true}, session::ProgressHandle{},
                                          folder, three_parts());
  ASSERT_FALSE(existing.has_value());
  // This refusal is an I/O error, unlike the command errors above, so callers can tell the two
  // kinds apart.
  EXPECT_TRUE(existing.error().is<session::SessionError::Io>());
  scratch.write("exchange/mesh.stl", "x");
  auto taken = export_exchange_package(grid_job(), {folder / "mesh.stl", true}, session::ProgressHandle{},
                                       folder, three_parts());
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().message(), "command: 生产导出：交换聚合目标须为新的隔离路径");
}

// The parts function succeeds with an empty list, so the error comes from the export itself. An
// empty result must not leave a bundle, because readers would take it for a finished package.
TEST(ExchangePackage, NoTrianglesNoBundle) {
  session::test::ScratchFolder scratch;
  const auto folder = scratch.path() / "exchange";
  auto result = export_exchange_package(
      grid_job(), {folder / "mesh.stl", true}, session::ProgressHandle{}, folder,
      [] { return std::expected<ExchangeEvaluation, session::SessionError>(ExchangeEvaluation{}); });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "command: 生产导出：当前范围没有可导出的三维面");
  EXPECT_FALSE(std::filesystem::exists(folder / "bundle.json"));
}

// Source 0: a triangle in "Gold"; source 1: a collinear triangle in "Silver". One finished part
// holds both, so it splits; the Silver partition stores no triangle and leaves no file.
TEST(ExchangePackage, NativePartSplitsIntoPartitionFiles) {
  session::test::ScratchFolder scratch;
  const auto folder = scratch.path() / "exchange";
  // The shared job is reused for its source paths, and its flags are switched from grid to native.
  auto job = grid_job();
  job.grid = false;
  job.native = true;
  job.sources.nodes.resize(2);
  const std::vector<std::pair<std::string, std::vector<geometry::Point3f>>> sources = {
      {"Gold", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {"Silver", {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}}}};
  for (std::size_t i = 0; i < sources.size(); ++i) {
    scene::SceneObject object;
    object.node = i;
    object.material_name = sources[i].first;
    // Each object is one triangle, with placed and stored points alike, so it can be matched
    // exactly against the triangles of the finished part.
    object.points = object.placed_points = sources[i].second;
    object.facet.emplace();
    object.facet->polygon_sizes = {3};
    object.facet->polygon_indices = {0, 1, 2};
    job.sources.objects.push_back(std::move(object));
  }
  const ExchangePartsSource merged = [] {
    // Vertices 0 to 2 repeat the points of source 0 and vertices 3 to 5 those of source 1. The
    // Silver triangle comes first in the list, so the order of triangles differs from the order of
    // sources.
    auto p = part(0, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {2, 0, 1}},
                  {{3, 4, 5}, {0, 1, 2}});
    // Both sources are named but no face keys are given, so the split has to come from comparing
    // the triangles with those of the sources.
    p.provenance.primary_sources = {0, 1};
    p.provenance.all_sources = {0, 1};
    std::vector<ExchangePart> parts;
    parts.push_back(std::move(p));
    return std::expected<ExchangeEvaluation, session::SessionError>(
        ExchangeEvaluation{std::move(parts), {}});
  };
  auto package =
      export_exchange_package(job, {folder / "mesh.stl", true}, session::ProgressHandle{}, folder, merged);
  ASSERT_TRUE(package.has_value()) << package.error().message();
  EXPECT_EQ(package->bundle["mode"], "native");
  const auto& objects = package->bundle["objects"];
  ASSERT_EQ(objects.size(), 1u);
  const auto& gold = objects[0];
  EXPECT_EQ(gold["material_name"], "Gold");
  EXPECT_EQ(gold["triangles"], 1);
  // A partition is a complete STL file of its own rather than a range in the container: 84 + 50 =
  // 134 bytes.
  EXPECT_EQ(gold["bytes"], 134);
  EXPECT_EQ(gold["appearance_provenance"], "exact oriented source triangles on the output grid");
  EXPECT_FALSE(gold.contains("render_mesh"));
  const std::string file = gold["mesh"];
  EXPECT_EQ(file, gold["id"].get<std::string>() + ".stl");
  std::vector<std::string> names;
  // Writing leaves lock files beside the results, so they are left out of the comparison. The
  // names are sorted because a directory is listed in no fixed order.
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (!e.path().filename().string().ends_with(".ov-write.lock"))
      names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {"bundle.json", "mesh.stl", file};
  std::sort(expected.begin(), expected.end());
  // Comparing the full list also proves that the Silver partition left no empty file behind.
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace ov::production
