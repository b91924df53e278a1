/*
 * Checks a pool of files made ahead of time, from which sidecar writers take their lock file and
 * temporary file. A caller reserves a number of each, settles, and then hands the pool to the
 * writer, which uses a spare if one is ready and otherwise makes its own file. The result on disk
 * must be the same either way. Spares that are never used go away with the pool, and a spare must
 * neither replace an existing lock file nor be taken once another file stands under its name.
 */
#include "../src/files/spare_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "../../ov-session/tests/app_fixtures.hpp"
#include "ov-io/write_lock.hpp"

namespace ov::production {
namespace {

// A file that cannot be opened reads as an empty string, so the tests check existence separately
// where it matters.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Entry {
  std::string bytes;
  mode_t mode;
  bool operator==(const Entry&) const = default;
};

// Every file of the folder by name: its bytes and its permission bits.
std::map<std::string, Entry> listing(const std::filesystem::path& folder) {
  std::map<std::string, Entry> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link would not pass for the file it points
    // to. The mask keeps the permission bits and drops the file type.
    EXPECT_EQ(::lstat(e.path().c_str(), &info), 0);
    files[e.path().filename().string()] = {read_text(e.path()), info.st_mode & 07777};
  }
  return files;
}

// Finds spares of both kinds, as they share one name prefix. A spare that has been taken has a new
// name and is no longer listed.
std::vector<std::filesystem::path> spares_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().starts_with(".ov-spare-")) found.push_back(e.path());
  return found;
}

ExchangePart tetra_part() {
  ExchangePart part;
  part.mesh.positions = {{0.1, 0.2, 0.3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // A closed tetrahedron: each edge is used by two triangles in opposite directions, and all four
  // faces are wound outwards.
  part.mesh.triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  return part;
}

TEST(SpareFiles, SidecarsMadeFromSparesLeaveTheFilesTheyMakeThemselves) {
  session::test::ScratchFolder scratch;
  const auto own = scratch.path() / "own";
  const auto spared = scratch.path() / "spared";
  std::filesystem::create_directory(own);
  std::filesystem::create_directory(spared);
  const ProductionJob job;
  // The writer receives each record as a mutable object, so the two runs need separate but equal
  // copies, which are compared again at the end.
  nlohmann::json own_records[2] = {{{"id", "KZ-a"}}, {{"id", "KZ-b"}}};
  nlohmann::json spared_records[2] = {{{"id", "KZ-a"}}, {{"id", "KZ-b"}}};
  for (auto& record : own_records)
    ASSERT_TRUE(write_precise_mesh_sidecar(job, tetra_part(), record, session::ProgressHandle{},
                                           own, nlohmann::json(nullptr)));
  {
    SpareFiles spares(spared);
    // The lock count comes first, then the temporary count.
    spares.reserve(2, 2);
    // The ready counts are read only after settling; before that, the reserved files need not be
    // there yet.
    spares.settle();
    EXPECT_EQ(spares.ready(SpareFiles::Kind::Lock), 2u);
    EXPECT_EQ(spares.ready(SpareFiles::Kind::Temporary), 2u);
    for (auto& record : spared_records)
      ASSERT_TRUE(write_precise_mesh_sidecar(job, tetra_part(), record, session::ProgressHandle{},
                                             spared, nlohmann::json(nullptr), &spares));
    // Both sidecars took their files from the spares.
    EXPECT_EQ(spares.ready(SpareFiles::Kind::Lock), 0u);
    EXPECT_EQ(spares.ready(SpareFiles::Kind::Temporary), 0u);
    EXPECT_TRUE(spares_in(spared).empty());
  }
  // Compares names, bytes and permission bits, so a spare created with a different mode than the
  // writer's own file would show up here.
  EXPECT_EQ(listing(spared), listing(own));
  EXPECT_EQ(listing(own).size(), 4u);  // two sidecars, each with its lock file
  for (int i = 0; i < 2; ++i) EXPECT_EQ(spared_records[i], own_records[i]);
}

TEST(SpareFiles, SparesNeverTakenAreRemoved) {
  session::test::ScratchFolder scratch;
  {
    // The inner scope ends the pool's life before the folder is checked, because its destructor
    // removes the spares that are left.
    SpareFiles spares(scratch.path());
    spares.reserve(3, 2);
    spares.settle();
    EXPECT_EQ(spares_in(scratch.path()).size(), 5u);
  }
  EXPECT_TRUE(listing(scratch.path()).empty());
}

TEST(SpareFiles, WithNoSpareReadyTheWriterMakesItsOwn) {
  session::test::ScratchFolder scratch;
  const ProductionJob job;
  nlohmann::json record = {{"id", "KZ-a"}};
  SpareFiles spares(scratch.path());  // nothing asked for
  ASSERT_TRUE(write_precise_mesh_sidecar(job, tetra_part(), record, session::ProgressHandle{},
                                         scratch.path(), nlohmann::json(nullptr), &spares));
  EXPECT_TRUE(std::filesystem::exists(scratch.path() / "KZ-a.mesh64"));
  EXPECT_TRUE(std::filesystem::exists(io::write_lock_file(scratch.path() / "KZ-a.mesh64")));
}

TEST(SpareFiles, AFolderThatCannotBeOpenedGivesNoSpares) {
  session::test::ScratchFolder scratch;
  const auto missing = scratch.path() / "missing";
  SpareFiles spares(missing);
  spares.reserve(2, 2);
  // A second request after the folder failed to open must be as harmless as the first.
  spares.reserve(1, 1);
  spares.settle();
  EXPECT_EQ(spares.ready(SpareFiles::Kind::Lock), 0u);
  EXPECT_EQ(spares.ready(SpareFiles::Kind::Temporary), 0u);
  EXPECT_FALSE(spares.place_lock(missing / "KZ-a.mesh64"));
  EXPECT_FALSE(spares.take_temporary(missing / "KZ-a.mesh64").has_value());
}

TEST(SpareFiles, AnExistingLockFileIsLockedNotReplaced) {
  session::test::ScratchFolder scratch;
  const auto target = scratch.path() / "KZ-a.mesh64";
  const auto lock_file = io::write_lock_file(target);
  { std::ofstream(lock_file) << "kept"; }
  // The lock file is in place before the pool exists, as if an earlier writer had left it.
  SpareFiles spares(scratch.path());
  spares.reserve(1, 0);
  spares.settle();
  // Replacing the file would leave a writer that has the old one open with a different file from
  // the one later writers find under that name. So the call reports false and changes nothing.
  EXPECT_FALSE(spares.place_lock(target));
  EXPECT_EQ(read_text(lock_file), "kept");
  // The spare waits for the next writer.
  EXPECT_EQ(spares.ready(SpareFiles::Kind::Lock), 1u);
  // The spare refused for the first target is used here, which leaves no spare in the folder.
  EXPECT_TRUE(spares.place_lock(scratch.path() / "KZ-b.mesh64"));
  EXPECT_TRUE(std::filesystem::exists(io::write_lock_file(scratch.path() / "KZ-b.mesh64")));
  EXPECT_TRUE(spares_in(scratch.path()).empty());
}

TEST(SpareFiles, ASpareThatIsNoLongerTheFileMadeIsNotTaken) {
  session::test::ScratchFolder scratch;
  const auto target = scratch.path() / "KZ-a.mesh64";
  SpareFiles spares(scratch.path());
  spares.reserve(0, 1);
  spares.settle();
  // The spare's path is noted while it is still the pool's own file, so that the file can be
  // swapped below.
  const auto made = spares_in(scratch.path());
  ASSERT_EQ(made.size(), 1u);
  // Another file under the spare's name.
  std::filesystem::remove(made[0]);
  { std::ofstream(made[0]) << "someone else's"; }
  // The name alone is not enough: the pool has to notice that the file behind it has changed, and
  // then neither takes nor alters it.
  EXPECT_FALSE(spares.take_temporary(target).has_value());
  EXPECT_EQ(read_text(made[0]), "someone else's");
  // The writer then makes its own temporary.
  auto temp = create_committed_temp(target, &spares);
  ASSERT_TRUE(temp.has_value());
  // The writer's own temporary must not be the foreign file that still holds the spare's name.
  EXPECT_NE(temp->path(), made[0]);
}

TEST(SpareFiles, ATemporaryFromASpareIsNamedAndOpenedAsAnOwnOne) {
  session::test::ScratchFolder scratch;
  const auto target = scratch.path() / "KZ-a.mesh64";
  SpareFiles spares(scratch.path());
  spares.reserve(0, 1);
  spares.settle();
  auto temp = create_committed_temp(target, &spares);
  ASSERT_TRUE(temp.has_value());
  // Shows that the spare really was used; without this the name checks below would also pass for a
  // file the writer made itself.
  EXPECT_EQ(spares.ready(SpareFiles::Kind::Temporary), 0u);
  const std::string name = temp->path().filename().string();
  // Hidden by the leading dot, then the target's name and the process id. The part after the last
  // dash is left open, as it may differ from one file to the next.
  const std::string prefix = ".KZ-a.mesh64.ov-" + std::to_string(::getpid()) + "-";
  EXPECT_TRUE(name.starts_with(prefix)) << name;
  EXPECT_TRUE(name.ends_with(".tmp")) << name;
  const std::uint8_t bytes[] = {'o', 'k'};
  ASSERT_TRUE(temp->write_all(bytes));
  // Refuse suits this case because the target does not exist yet.
  ASSERT_TRUE(temp->rename_onto(target, CommittedTemp::Existing::Refuse));
  EXPECT_EQ(read_text(target), "ok");
  // Only the target remains: the rename used up the temporary, and this path creates no lock file.
  EXPECT_EQ(listing(scratch.path()).size(), 1u);
}

}  // namespace
}  // namespace ov::production
