#include "ov-io/write_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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
    EXPECT_EQ(lock->target(), std::filesystem::canonical(folder.path() / "out") / "model.stl");
    EXPECT_TRUE(std::filesystem::is_regular_file(lock_file));
    EXPECT_EQ(std::filesystem::file_size(lock_file), 0u);
  }
  EXPECT_TRUE(std::filesystem::exists(lock_file));
  EXPECT_TRUE(acquire_write_lock(target).has_value());
  EXPECT_EQ(write_lock_file(target), lock_file);
  EXPECT_EQ(write_lock_file("model.stl"), "./.model.stl.ov-write.lock");
  EXPECT_EQ(write_lock_file("/"), "");
}

TEST(WriteLock, SecondHolderFailsAtOnceInThisProcessAndInAChild) {
  ScratchFolder folder;
  const auto target = folder.path() / "model.stl";
  auto held = acquire_write_lock(target);
  ASSERT_TRUE(held.has_value());

  const auto second = acquire_write_lock(target);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, IoErrorKind::WouldBlock);
  EXPECT_EQ(second.error().message,
            "another Kelvo writer is committing this target: " + target.string());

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

TEST(WriteLock, RefusedTargets) {
  ScratchFolder folder;
  struct Case {
    std::filesystem::path target;
    const char* message;
  };
  for (const Case& c :
       {Case{folder.path() / "notes.OV-WRITE.LOCK", "coordination filenames are reserved"},
        Case{folder.path() / ".ov-write.lock", "coordination filenames are reserved"},
        Case{"/", "write target has no filename"},
        Case{folder.path() / "sub" / "..", "write target has no filename"}}) {
    std::filesystem::create_directories(folder.path() / "sub");
    const auto lock = acquire_write_lock(c.target);
    ASSERT_FALSE(lock.has_value()) << c.target;
    EXPECT_EQ(lock.error().kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(lock.error().message, c.message);
  }
  EXPECT_TRUE(acquire_write_lock(folder.path() / "ov-write.lock").has_value());

  const auto missing = acquire_write_lock(folder.path() / "absent" / "model.stl");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "absent"));
}

TEST(WriteLock, BareNameLocksInTheCurrentFolder) {
  ScratchFolder folder;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  {
    auto lock = acquire_write_lock("model.stl");
    ASSERT_TRUE(lock.has_value());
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
    const auto path = temp->path();
    temp = std::unexpected(IoError{});
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

}  // namespace
}  // namespace ov::io
