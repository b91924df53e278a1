/*
 * Tests the write lock that keeps two writers from committing the same target at once, in one
 * process or several. The lock is held on an open sibling file, not expressed by that file's
 * existence, so the file may remain after the lock is dropped. That makes removal delicate: a lock
 * on a file whose name is gone excludes nobody, and the race test has several processes lock and
 * clean up at the same time to look for that. Other tests cover which targets are refused and how
 * different paths to one target lead to the same lock. The last test commits a file and checks
 * what remains in the folder.
 */
#include "ov-io/write_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>
#include <fstream>
#include <string>
#include <vector>

#include "io_test_support.hpp"
#include "ov-io/temp_file.hpp"

namespace ov::io {
namespace {

using testing::ScratchFolder;

TEST(WriteLock, LockFileIsCreatedKeptAndReused) {
  ScratchFolder folder;
  std::filesystem::create_directory(folder.path() / "out");
  const auto target = folder.path() / "out" / "model.stl";
  const auto lock_file = folder.path() / "out" / ".model.stl.ov-write.lock";
  {
    auto lock = acquire_write_lock(target);
    ASSERT_TRUE(lock.has_value()) << lock.error().message;
    // The folder part is compared in canonical form because the lock resolves links in it.
    EXPECT_EQ(lock->target(), std::filesystem::canonical(folder.path() / "out") / "model.stl");
    EXPECT_TRUE(std::filesystem::is_regular_file(lock_file));
    EXPECT_EQ(std::filesystem::file_size(lock_file), 0u);
  }
  // The lock was dropped at the end of the block, but its file stays. Finding the file therefore
  // says nothing about whether the target is held.
  EXPECT_TRUE(std::filesystem::exists(lock_file));
  // The temporary result is destroyed at the end of the statement, so this lock is released at
  // once.
  EXPECT_TRUE(acquire_write_lock(target).has_value());
  EXPECT_EQ(write_lock_file(target), lock_file);
  // These calls only compute a path. A bare name gets the current folder in front, and a target
  // without a filename gives an empty path.
  EXPECT_EQ(write_lock_file("model.stl"), "./.model.stl.ov-write.lock");
  EXPECT_EQ(write_lock_file("/"), "");
}

TEST(WriteLock, SecondHolderFailsAtOnceInThisProcessAndInAChild) {
  ScratchFolder folder;
  const auto target = folder.path() / "model.stl";
  auto held = acquire_write_lock(target);
  ASSERT_TRUE(held.has_value());

  // The lock must conflict between two opens inside one process too, which POSIX record locks,
  // being owned by the process, would not do.
  const auto second = acquire_write_lock(target);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, IoErrorKind::WouldBlock);
  EXPECT_EQ(second.error().message,
            "another Kelvo writer is committing this target: " + target.string());

  // The child inherits the parent's open descriptors, yet a fresh attempt must still be refused.
  // It leaves through _exit so that the inherited test objects and exit handlers do not run a
  // second time.
  const pid_t child = ::fork();
  if (child == 0) {
    const auto in_child = acquire_write_lock(target);
    ::_exit(!in_child.has_value() && in_child.error().kind == IoErrorKind::WouldBlock ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  held = std::unexpected(IoError{});  // drop the lock
  EXPECT_TRUE(acquire_write_lock(target).has_value());
}

TEST(WriteLock, OnlyTheHolderRemovesTheLockFileAndOnlyTheFileItHolds) {
  ScratchFolder folder;
  const auto target = folder.path() / "model.stl";
  const auto lock_file = folder.path() / ".model.stl.ov-write.lock";
  {
    auto held = acquire_write_lock(target);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->lock_file(), std::filesystem::canonical(folder.path()) / lock_file.filename());
    EXPECT_TRUE(held->names_held_file());
    remove_free_write_lock(target);  // held: left alone
    EXPECT_TRUE(std::filesystem::exists(lock_file));
    // Takes over the lock and removes its file, unlike simply destroying the lock, which leaves
    // the file in place.
    release_write_lock(std::move(*held));
  }
  EXPECT_FALSE(std::filesystem::exists(lock_file));
  remove_free_write_lock(target);  // nothing to remove, and nothing created
  EXPECT_FALSE(std::filesystem::exists(lock_file));

  // A path that names another file than the held one keeps that file.
  auto held = acquire_write_lock(target);
  ASSERT_TRUE(held.has_value());
  // The held file moves away under another name and a new empty file takes its old path. The lock
  // now belongs to a file that the path no longer names, so release must not delete what it finds
  // there.
  std::filesystem::rename(lock_file, folder.path() / "moved");
  folder.write(lock_file.filename().string(), 0);
  EXPECT_FALSE(held->names_held_file());
  release_write_lock(std::move(*held));
  EXPECT_TRUE(std::filesystem::exists(lock_file));
  remove_free_write_lock(target);  // free now: removed
  EXPECT_FALSE(std::filesystem::exists(lock_file));
}

// Whether this process has a lock file open whose name is gone (the lock then guards nothing).
bool holds_unlinked_lock_file() {
  // Linux shows each open descriptor as a link in this folder and adds " (deleted)" to the path
  // once the file's name has been removed. A link that cannot be read is skipped through the error
  // code.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string link = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && link.ends_with(".ov-write.lock (deleted)")) return true;
  }
  return false;
}

// One racing writer: lock, mark the commit with a folder only one holder can create, unmark,
// drop the lock, then clean up as the batch run does after a format. 0 when every round held.
int race_rounds(const std::filesystem::path& target, const std::filesystem::path& marker,
                int rounds) {
  // Result codes: 2 for a lock on an unlinked file, 3 for two holders at once, 4 for an unexpected
  // lock error. Losing the race with WouldBlock is normal and just ends the round.
  for (int round = 0; round < rounds; ++round) {
    {
      auto lock = acquire_write_lock(target);
      if (lock) {
        if (holds_unlinked_lock_file()) return 2;
        // mkdir either creates the folder or fails, in one step, so it detects a second holder
        // without relying on the lock under test.
        if (::mkdir(marker.c_str(), 0700) != 0) return 3;  // a second holder is committing
        // Gives the other processes a chance to run while the lock is held; the check after it
        // catches a cleanup that removed the file in that time.
        for (int spin = 0; spin < 8; ++spin) ::sched_yield();
        if (holds_unlinked_lock_file()) return 2;
        ::rmdir(marker.c_str());
      } else if (lock.error().kind != IoErrorKind::WouldBlock) {
        return 4;
      }
    }
    // Runs after the block so that this writer's own lock is already gone; while held, the file
    // would be left alone. Losing writers call it as well, which adds to the race.
    remove_free_write_lock(target);
  }
  return 0;
}

TEST(WriteLock, RacingWritersNeverShareTheLockNorHoldAnUnlinkedLockFile) {
  ScratchFolder folder;
  const auto target = folder.path() / "model.stl";
  const auto marker = folder.path() / "committing";
  std::vector<pid_t> children;
  for (int i = 0; i < 4; ++i) {
    const pid_t child = ::fork();
    // Four processes of 400 rounds give 1600 attempts on one target. The result code becomes the
    // exit status that the parent reads below.
    if (child == 0) ::_exit(race_rounds(target, marker, 400));
    ASSERT_GT(child, 0);
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a lock on an unlinked file, 3: two holders";
  }
}

TEST(WriteLock, RefusedTargets) {
  ScratchFolder folder;
  struct Case {
    std::filesystem::path target;
    const char* message;
  };
  // The reserved ending is matched without regard to case and includes the bare ".ov-write.lock".
  // Without its leading dot the name is an ordinary target, as the check after the loop shows.
  for (const Case& c :
       {Case{folder.path() / "notes.OV-WRITE.LOCK", "coordination filenames are reserved"},
        Case{folder.path() / ".ov-write.lock", "coordination filenames are reserved"},
        Case{"/", "write target has no filename"},
        Case{folder.path() / "sub" / "..", "write target has no filename"}}) {
    // The folder exists so that "sub/.." could be resolved; the refusal then comes from ".." not
    // being a filename.
    std::filesystem::create_directories(folder.path() / "sub");
    const auto lock = acquire_write_lock(c.target);
    ASSERT_FALSE(lock.has_value()) << c.target;
    EXPECT_EQ(lock.error().kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(lock.error().message, c.message);
  }
  EXPECT_TRUE(acquire_write_lock(folder.path() / "ov-write.lock").has_value());

  // A missing folder is an error and is not created on the way.
  const auto missing = acquire_write_lock(folder.path() / "absent" / "model.stl");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "absent"));
}

TEST(WriteLock, FolderIsResolvedThroughLinksDotsAndDotDots) {
  ScratchFolder folder;
  const auto real = folder.path() / "real" / "deep";
  std::filesystem::create_directories(real);
  std::filesystem::create_directories(folder.path() / "other");
  std::filesystem::create_directory_symlink(real, folder.path() / "via");
  std::filesystem::create_symlink(folder.path() / "gone", folder.path() / "dangling");
  const auto expected = std::filesystem::canonical(real) / "model.stl";
  // The last path shows that links are followed before ".." is applied: via leads to real/deep,
  // its parent is real, and deep below that is the expected folder. Shortening the text alone
  // would give a deep folder next to via, which does not exist.
  for (const auto& target :
       {real / "model.stl", folder.path() / "via" / "model.stl",
        folder.path() / "other" / ".." / "via" / "." / "model.stl",
        folder.path() / "via" / ".." / "deep" / "model.stl"}) {
    // Held for one pass of the loop only, so the next spelling of the path finds the target free
    // again.
    auto lock = acquire_write_lock(target);
    ASSERT_TRUE(lock.has_value()) << target;
    EXPECT_EQ(lock->target(), expected) << target;
    EXPECT_EQ(lock->lock_file(), std::filesystem::canonical(real) / ".model.stl.ov-write.lock");
    // The same target reached another way is held already.
    const auto second = acquire_write_lock(real / "model.stl");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, IoErrorKind::WouldBlock);
  }
  const auto dangling = acquire_write_lock(folder.path() / "dangling" / "model.stl");
  ASSERT_FALSE(dangling.has_value());
  EXPECT_EQ(dangling.error().kind, IoErrorKind::NotFound);
  // A file in place of the folder passes the resolution; the name checks and the lock file's
  // own creation decide, as for any folder.
  { std::ofstream(folder.path() / "plain") << "x"; }
  const auto reserved = acquire_write_lock(folder.path() / "plain" / "a.ov-write.lock");
  ASSERT_FALSE(reserved.has_value());
  EXPECT_EQ(reserved.error().message, "coordination filenames are reserved");
  EXPECT_FALSE(acquire_write_lock(folder.path() / "plain" / "model.stl").has_value());
}

TEST(WriteLock, BareNameLocksInTheCurrentFolder) {
  ScratchFolder folder;
  const auto previous = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is put back below for the tests that
  // follow.
  std::filesystem::current_path(folder.path());
  {
    auto lock = acquire_write_lock("model.stl");
    ASSERT_TRUE(lock.has_value());
    // A relative target is stored as an absolute path.
    EXPECT_EQ(lock->target(), std::filesystem::canonical(folder.path()) / "model.stl");
  }
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::exists(folder.path() / ".model.stl.ov-write.lock"));
}

TEST(CommitFile, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  ScratchFolder folder;
  const auto target = folder.path() / "model.stl";
  folder.write("model.stl", 7);
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  ASSERT_TRUE(commit_file(target, bytes).has_value());
  // The old file had 7 bytes, so a size of 3 shows it was replaced, not written over from the
  // start.
  EXPECT_EQ(std::filesystem::file_size(target), 3u);
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2u);  // the target and its lock file

  // A writer that fails before committing leaves no temporary file behind.
  {
    auto temp = create_temp_sibling(target);
    ASSERT_TRUE(temp.has_value());
    EXPECT_TRUE(std::filesystem::exists(temp->path()));
    // Copied because the next assignment destroys the object that owns the temporary file, and the
    // file is removed with it.
    const auto path = temp->path();
    temp = std::unexpected(IoError{});
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

}  // namespace
}  // namespace ov::io
