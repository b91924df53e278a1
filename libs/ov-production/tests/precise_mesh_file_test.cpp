/*
 * Checks the binary mesh file written beside an exchange record, byte by byte, and the description
 * the writer puts into that record. The layout read back is a 24-byte header (signature, vertex
 * count, triangle count), then three f64 per vertex, then three u32 per triangle. Tests read
 * values at computed offsets, hash the whole file again to compare digests, and confirm that a
 * refused mesh leaves the record unchanged and no file except a lock file. A large mesh repeats
 * this for content that is processed in blocks.
 */
#include "ov-production/files/precise_mesh_file.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "../../ov-session/tests/app_fixtures.hpp"
#include "ov-core/hash.hpp"

namespace ov::production {
namespace {

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

template <class T>
T value_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  // Copied instead of cast, because the byte buffer promises no alignment for T. The offset is not
  // checked: offset + sizeof(T) must lie within the buffer, so tests assert the file size first.
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof(T));
  return v;
}

ExchangePart tetra_part() {
  ExchangePart part;
  // 1.000000001 needs f64: as an f32 it would become 1.0, so the later comparison detects a detour
  // through single precision.
  part.mesh.positions = {{0.1, 0.2, 0.3}, {1.000000001, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  part.mesh.triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  return part;
}

// Lock files remain after a write, successful or not, so they are left out. Temporaries are not
// filtered and would show up as leftovers.
std::vector<std::string> names_besides_locks(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (!e.path().filename().string().ends_with(".ov-write.lock"))
      names.push_back(e.path().filename().string());
  return names;
}

TEST(PreciseMeshFile, WritesTheMeshAndDescribesIt) {
  session::test::ScratchFolder folder;
  ProductionJob job;
  nlohmann::json record = {{"id", "KZ-00ab"}};
  ASSERT_TRUE(
      write_precise_mesh_sidecar(job, tetra_part(), record, session::ProgressHandle{}, folder.path()));
  const auto bytes = read_bytes(folder.path() / "KZ-00ab.mesh64");
  // Header 24, four vertices of 24 bytes and four triangles of 12 bytes: 24 + 96 + 48 = 168, the
  // value also expected under "bytes".
  ASSERT_EQ(bytes.size(), 24u + 24u * 4u + 12u * 4u);
  EXPECT_TRUE(
      std::equal(kPreciseMeshSignature.begin(), kPreciseMeshSignature.end(), bytes.begin()));
  EXPECT_EQ(value_at<std::uint64_t>(bytes, 8), 4u);
  EXPECT_EQ(value_at<std::uint64_t>(bytes, 16), 4u);
  // Offset 48 is x of vertex 1, behind the header and one 24-byte vertex. Offset 124 in the next
  // check is the second index of triangle {0, 2, 1}, hence 2.
  EXPECT_EQ(value_at<double>(bytes, 24 + 24), 1.000000001);
  EXPECT_EQ(value_at<std::uint32_t>(bytes, 24 + 96 + 4), 2u);
  const nlohmann::json expected = {
      {"bytes", 168},
      {"encoding", "KZM64V1"},
      {"path", "KZ-00ab.mesh64"},
      {"precision", "post-CSG f64 coordinates and original indices; no save-grid rounding"},
      {"sha256", core::hash::digest_hex(core::hash::sha256(bytes))},
      {"triangles", 4},
      {"vertices", 4},
  };
  EXPECT_EQ(record["render_mesh"], expected);

  // A second call for the same record: the target must be new.
  auto again =
      write_precise_mesh_sidecar(job, tetra_part(), record, session::ProgressHandle{}, folder.path());
  // The id determines the file name, so repeating it meets the file just written, which must not
  // be replaced.
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "command: 生产导出：双精度交换目标须为新文件");

  // One vertex, no triangle: 48 bytes, not refused here.
  ExchangePart lone;
  lone.mesh.positions = {{1, 2, 3}};
  nlohmann::json small = {{"id", "KZ-1"}};
  ASSERT_TRUE(write_precise_mesh_sidecar(job, lone, small, session::ProgressHandle{}, folder.path()));
  EXPECT_EQ(small["render_mesh"]["bytes"], 48);
  EXPECT_EQ(read_bytes(folder.path() / "KZ-1.mesh64").size(), 48u);
}


TEST(PreciseMeshFile, RefusalsWriteNothing) {
  session::test::ScratchFolder folder;
  ProductionJob job;
  auto last_nan = tetra_part();
  // The bad values sit in the last vertex and the last triangle, so a check that stopped early
  // would miss them. Index 4 is the first one out of range for four vertices.
  last_nan.mesh.positions.back().z = std::numeric_limits<double>::quiet_NaN();
  auto index_v = tetra_part();
  index_v.mesh.triangles.back()[2] = 4;
  const struct {
    ExchangePart part;
    nlohmann::json record;
    std::string message;
  } cases[] = {
      {tetra_part(), {{"name", "x"}}, "command: 生产导出：交换对象缺少身份"},
      {tetra_part(), {{"id", 7}}, "command: 生产导出：交换对象缺少身份"},
      {last_nan, {{"id", "KZ-2"}}, "command: 生产导出：双精度网格坐标非有限数"},
      {index_v, {{"id", "KZ-3"}}, "command: 生产导出：双精度网格索引越界"},
  };
  for (const auto& c : cases) {
    auto record = c.record;
    auto result = write_precise_mesh_sidecar(job, c.part, record, session::ProgressHandle{}, folder.path());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
    // A refused sidecar must not leave a half-filled description in the caller's record.
    EXPECT_EQ(record, c.record);
  }
  EXPECT_TRUE(names_besides_locks(folder.path()).empty());

  ProductionJob native;
  // A native job is a success without a sidecar: no file appears and the record gets no
  // render_mesh entry, so callers must not rely on that key.
  native.native = true;
  nlohmann::json record = {{"id", "KZ-4"}};
  ASSERT_TRUE(
      write_precise_mesh_sidecar(native, tetra_part(), record, session::ProgressHandle{}, folder.path()));
  EXPECT_FALSE(record.contains("render_mesh"));
  EXPECT_TRUE(names_besides_locks(folder.path()).empty());
}

TEST(PreciseMeshFile, LargeMeshesHoldEveryValueInOrderAndFailAtTheFirstBadOne) {
  session::test::ScratchFolder folder;
  ProductionJob job;
  // More than a checkpoint block of vertices and triangles, and past the first disk writes
  // started while the file is written.
  ExchangePart part;
  // The file has 24 + 24 * 400,000 + 12 * 399,998 = 14,400,000 bytes.
  constexpr std::uint32_t kVertices = 400'000;
  // The three coordinates follow different formulas in i, so swapped components, a skipped vertex
  // or a repeated block would all give a wrong value. The triangles run as a strip, which makes
  // corner c of triangle t simply t + c.
  for (std::uint32_t i = 0; i < kVertices; ++i)
    part.mesh.positions.push_back({i + 0.25, -double(i), i * 1e-3});
  for (std::uint32_t i = 0; i + 2 < kVertices; ++i) part.mesh.triangles.push_back({i, i + 1, i + 2});
  nlohmann::json record = {{"id", "KZ-big"}};
  ASSERT_TRUE(write_precise_mesh_sidecar(job, part, record, session::ProgressHandle{}, folder.path()));
  const auto bytes = read_bytes(folder.path() / "KZ-big.mesh64");
  ASSERT_EQ(bytes.size(), precise_mesh_file_bytes(kVertices, kVertices - 2));
  for (std::uint32_t i = 0; i < kVertices; ++i) {
    ASSERT_EQ(value_at<double>(bytes, 24 + 24 * i), i + 0.25);
    ASSERT_EQ(value_at<double>(bytes, 24 + 24 * i + 8), -double(i));
    ASSERT_EQ(value_at<double>(bytes, 24 + 24 * i + 16), i * 1e-3);
  }
  // Start of the index section, 9,600,024; computed in size_t like the offsets added to it.
  const std::size_t indices = 24 + 24 * std::size_t{kVertices};
  for (std::uint32_t t = 0; t + 2 < kVertices; ++t)
    for (std::uint32_t c = 0; c < 3; ++c)
      ASSERT_EQ(value_at<std::uint32_t>(bytes, indices + 12 * t + 4 * c), t + c);
  EXPECT_EQ(record["render_mesh"]["sha256"], core::hash::digest_hex(core::hash::sha256(bytes)));

  // A bad value deep in a later block fails the sidecar as at the start.
  auto nan_late = part;
  // Vertex 9,000 and triangle 30,000 lie far from the start, and index 400,000 is exactly one past
  // the last vertex.
  nan_late.mesh.positions[9'000].y = std::numeric_limits<double>::infinity();
  auto index_late = part;
  index_late.mesh.triangles[30'000][1] = kVertices;
  const struct {
    // A reference, so the large meshes are not copied into the table; nan_late and index_late must
    // outlive it.
    const ExchangePart& part;
    const char* id;
    std::string message;
  } cases[] = {
      {nan_late, "KZ-nan", "command: 生产导出：双精度网格坐标非有限数"},
      {index_late, "KZ-index", "command: 生产导出：双精度网格索引越界"},
  };
  for (const auto& c : cases) {
    nlohmann::json bad = {{"id", c.id}};
    auto result = write_precise_mesh_sidecar(job, c.part, bad, session::ProgressHandle{}, folder.path());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_FALSE(bad.contains("render_mesh"));
  }
  // The sidecar written earlier is untouched, and the two failures left neither a target nor a
  // temporary.
  EXPECT_EQ(names_besides_locks(folder.path()), std::vector<std::string>{"KZ-big.mesh64"});
}

}  // namespace
}  // namespace ov::production
