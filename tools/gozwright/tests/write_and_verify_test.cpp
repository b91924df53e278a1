/*
 * Exercises WriteAndVerifyGoz end to end on a small cube read from an STL container in a temporary
 * folder. CubeMesh builds the input, the call under test writes a temporary file and reads it back
 * before that file takes the output name, and the tests then look at the result, the folder's
 * entries and the file's contents. Failures are compared by exact message through ErrorOf. The
 * optional callback receives the temporary file's path between the write and the readback, which
 * lets a test observe or alter that file at the one moment it matters.
 */
#include "gozwright/write_and_verify.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "gozwright/errors.hpp"
#include "stl_fixture.hpp"

namespace ov::gozwright {
namespace {

using testing::TempFolder;

// A mesh of the cube container with a colour and a group.
CombinedMesh CubeMesh(const TempFolder& folder, bool colored = true) {
  // Calling this again with the same folder writes the same cube.stl path, so a test may build
  // several meshes and still expect a single STL entry in the folder.
  GozPart part;
  part.stl_path = testing::WriteStl(folder / "cube.stl", testing::CubeFacets());
  part.has_color = part.has_group = colored;
  part.color = 0x102030;
  part.group = 9;
  CombinedMesh mesh(MakeStlFileCache());
  ReadStlRanges(mesh, part);
  return mesh;
}

// Turns a thrown failure into its text so that a test can compare the whole message. Only
// exceptions derived from std::exception are caught; others pass on to the test.
std::string ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& error) {
    // The conversion to std::string copies the text before the exception object is destroyed.
    return error.what();
  }
  return "";
}

TEST(WriteAndVerify, WritesAndReportsWhatTheFileHolds) {
  TempFolder folder;
  CombinedMesh mesh = CubeMesh(folder);
  // A weak pointer watches the cache without owning it; a shared copy here would keep it alive and
  // the expired() check below could not hold.
  const std::weak_ptr<StlFileCache> cache = mesh.stl_cache;
  const GozVerifyResult result = WriteAndVerifyGoz(mesh, "Ring", folder / "model.GoZ");
  EXPECT_EQ(result.vertex_count, 8);
  EXPECT_EQ(result.triangle_count, 12);
  EXPECT_TRUE(result.has_colors);
  EXPECT_TRUE(result.has_groups);
  // The mesh is consumed and its containers closed.
  EXPECT_EQ(mesh.vertex_count(), 0u);
  EXPECT_EQ(mesh.triangle_count(), 0u);
  EXPECT_TRUE(cache.expired());
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"cube.stl", "model.GoZ"}));

  // Reads the file again independently, so the contents are checked apart from what the call
  // reported about them.
  GozMesh read;
  ASSERT_TRUE(ReadGozFile(read, folder / "model.GoZ"));
  EXPECT_EQ(read.name, "Ring");
  EXPECT_EQ(read.face_tag, 20001u);
  EXPECT_EQ(read.tag5001_word, 0u);
  // Colours are held per vertex and groups per triangle, hence 8 of one and 12 of the other for
  // the same cube.
  EXPECT_EQ(read.vertex_colors, std::vector<std::uint32_t>(8, 0x102030));
  EXPECT_EQ(read.polygroups, std::vector<std::uint16_t>(12, 9));
  EXPECT_FALSE(read.tag2_text || read.face_attrs || read.tag30002_values || read.tag40002_values ||
               read.tag45001_text || read.tag50001_text || read.tag55001_text);
}

TEST(WriteAndVerify, WithoutColoursAndGroupsNeitherChunkIsWritten) {
  TempFolder folder;
  CombinedMesh mesh = CubeMesh(folder, false);
  const GozVerifyResult result = WriteAndVerifyGoz(mesh, "KZ_Model", folder / "plain.GoZ");
  EXPECT_FALSE(result.has_colors);
  EXPECT_FALSE(result.has_groups);
  GozMesh read;
  ASSERT_TRUE(ReadGozFile(read, folder / "plain.GoZ"));
  // Absence is an unset optional, which differs from a chunk that is present with no entries.
  EXPECT_FALSE(read.vertex_colors.has_value());
  EXPECT_FALSE(read.polygroups.has_value());
}

TEST(WriteAndVerify, MismatchedColoursOrGroupsWriteNothing) {
  TempFolder folder;
  CombinedMesh colors = CubeMesh(folder);
  // Leaves 7 colours for 8 vertices.
  colors.colors.pop_back();
  EXPECT_EQ(ErrorOf([&] { WriteAndVerifyGoz(colors, "a", folder / "a.GoZ"); }),
            "Vertex color count mismatch");
  CombinedMesh groups = CubeMesh(folder);
  // Makes 13 groups for 12 triangles.
  groups.groups.push_back(1);
  EXPECT_EQ(ErrorOf([&] { WriteAndVerifyGoz(groups, "a", folder / "a.GoZ"); }),
            "Face group count mismatch");
  // Neither the output nor a temporary file may remain after the two refusals.
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"cube.stl"}));
}

TEST(WriteAndVerify, ReplacesAnExistingFileOnlyAfterTheReadback) {
  TempFolder folder;
  testing::WriteFileBytes(folder / "model.GoZ", "old");
  CombinedMesh mesh = CubeMesh(folder);
  // The callback runs while the output name still belongs to the earlier file, so the old bytes
  // must be intact at that point.
  WriteAndVerifyGoz(mesh, "new", folder / "model.GoZ", [&](const std::filesystem::path&) {
    EXPECT_EQ(testing::ReadFileBytes(folder / "model.GoZ"), "old");
  });
  GozMesh read;
  ASSERT_TRUE(ReadGozFile(read, folder / "model.GoZ"));
  EXPECT_EQ(read.name, "new");
}

TEST(WriteAndVerify, OutputFolderAndRenameFailures) {
  TempFolder folder;
  CombinedMesh missing = CubeMesh(folder);
  EXPECT_EQ(
      ErrorOf([&] { WriteAndVerifyGoz(missing, "a", folder / "no" / "a.GoZ"); }),
      "current_path(const path&): No such file or directory: \"" + (folder / "no").string() + "\"");
  CombinedMesh file_as_folder = CubeMesh(folder);
  EXPECT_EQ(
      ErrorOf([&] { WriteAndVerifyGoz(file_as_folder, "a", folder / "cube.stl" / "a.GoZ"); }),
      "current_path(const path&): Not a directory: \"" + (folder / "cube.stl").string() + "\"");

  // The output names a folder: the verified file cannot take its name and is removed.
  std::filesystem::create_directory(folder / "taken");
  CombinedMesh mesh = CubeMesh(folder);
  // The temporary name is chosen inside the call, so the callback captures it for the expected
  // rename message.
  std::filesystem::path temporary;
  const std::string error = ErrorOf([&] {
    WriteAndVerifyGoz(mesh, "a", folder / "taken",
                      [&](const std::filesystem::path& path) { temporary = path; });
  });
  // The temporary file sits beside the output, which keeps the rename within one folder.
  EXPECT_EQ(temporary.parent_path(), folder.path());
  EXPECT_EQ(error, "rename: Is a directory: \"" + temporary.string() + "\", \"" +
                       (folder / "taken").string() + "\"");
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"cube.stl", "taken"}));
}

TEST(WriteAndVerify, FolderThatTakesNoFilesFailsTheWrite) {
  // /proc can be entered but holds no new files, whoever runs the test.
  TempFolder folder;
  CombinedMesh mesh = CubeMesh(folder);
  // Entering the folder succeeds here, so the failure is the write's own message and not the
  // current_path error of the missing-folder case.
  EXPECT_EQ(ErrorOf([&] { WriteAndVerifyGoz(mesh, "a", "/proc/a.GoZ"); }),
            "Official GoZ write failed");
}

TEST(WriteAndVerify, TamperedReadbackIsRefusedAndNothingIsLeft) {
  using Tamper = std::function<void(GozMesh&)>;
  struct Row {
    std::string_view error;
    Tamper tamper;
  };
  // Rows follow the groups of checks: counts and face tag, geometry, name, colours, polygroups.
  // Dropping an optional value is reported with the same message as changing it.
  const Row rows[] = {
      {"Official GoZ readback counts differ",
       [](GozMesh& m) {
         // Removes the last vertex consistently: the count goes from 8 to 7, the coordinates from
         // 24 to 21 floats and the colours from 8 to 7. The file then agrees with itself on these
         // sizes and differs from the mesh that was written.
         m.vertex_count -= 1;
         m.vertices->resize(m.vertices->size() - 3);
         m.vertex_colors->pop_back();
       }},
      {"Official GoZ readback counts differ", [](GozMesh& m) { m.face_tag = 20002; }},
      {"Official GoZ readback geometry differs", [](GozMesh& m) { (*m.vertices)[4] = 10.5f; }},
      {"Official GoZ readback geometry differs", [](GozMesh& m) { (*m.faces)[3] = 0; }},
      {"Official GoZ readback object name differs", [](GozMesh& m) { m.name = "other"; }},
      {"Official GoZ readback object name differs", [](GozMesh& m) { m.name.reset(); }},
      {"Official GoZ readback vertex colors differ", [](GozMesh& m) { m.vertex_colors.reset(); }},
      {"Official GoZ readback vertex colors differ", [](GozMesh& m) { (*m.vertex_colors)[7] = 0; }},
      {"Official GoZ readback polygroups differ", [](GozMesh& m) { (*m.polygroups)[0] = 2; }},
      {"Official GoZ readback polygroups differ", [](GozMesh& m) { m.polygroups.reset(); }},
  };
  for (const Row& row : rows) {
    // The folder and mesh are made anew for every row, because the call consumes the mesh and the
    // folder's entries are compared exactly.
    TempFolder folder;
    testing::WriteFileBytes(folder / "model.GoZ", "old");
    CombinedMesh mesh = CubeMesh(folder);
    const std::string error = ErrorOf([&] {
      WriteAndVerifyGoz(mesh, "Ring", folder / "model.GoZ", [&](const std::filesystem::path& p) {
        GozMesh file;
        // A failed ASSERT inside this lambda returns from the lambda only; the outer call carries
        // on and the message comparison below still runs.
        ASSERT_TRUE(ReadGozFile(file, p));
        row.tamper(file);
        // The altered mesh goes back under the same path, so the readback that follows meets the
        // tampered file.
        std::filesystem::remove(p);
        ASSERT_TRUE(WriteGozFile(file, p));
      });
    });
    EXPECT_EQ(error, row.error);
    // The row's expected message is added to the output to show which group of rows failed.
    EXPECT_EQ(testing::ReadFileBytes(folder / "model.GoZ"), "old") << row.error;
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"cube.stl", "model.GoZ"}));
  }

  // A file that cannot be read back at all counts as differing counts.
  TempFolder folder;
  CombinedMesh mesh = CubeMesh(folder);
  // Cutting the file to 100 bytes makes it unreadable. No earlier output exists in this folder, so
  // afterwards only the STL file may be left.
  EXPECT_EQ(ErrorOf([&] {
              WriteAndVerifyGoz(
                  mesh, "Ring", folder / "model.GoZ",
                  [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 100); });
            }),
            "Official GoZ readback counts differ");
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"cube.stl"}));
}

}  // namespace
}  // namespace ov::gozwright
