/*
 * Tests commit_file, which puts new content in place of a target through a temporary file in the
 * same folder. The order they pin down is: take the target's write lock, choose the temporary
 * name, fill the file by copy or link, run the caller's last check, then rename. Failures at
 * different steps are told apart by the stage in the error. After a failure the tests look at the
 * folder again, since a failed commit must leave the old target and other owners' files as they
 * were.
 */
#include "ov-io/temp_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io_test_support.hpp"

namespace ov::io {
namespace {

using testing::ScratchFolder;

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike here.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The folder's entries other than write-lock files.
std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Lock files stay in the folder after a commit, so they are left out to let the tests compare
    // just the files that matter.
    if (!name.ends_with(".ov-write.lock")) names.push_back(name);
  }
  // Directory iteration has no defined order, so names are sorted to compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// The span only views the string's memory, so the string must outlive it. A temporary made in the
// argument list lasts until the end of the full call expression.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(TempFileCommit, BytesReplaceTheTargetAndLeaveNoTemporary) {
  ScratchFolder folder;
  const auto target = folder.path() / "model.stl";
  folder.write("model.stl", 5);
  const std::string text = "new content";
  ASSERT_TRUE(commit_file(target, as_bytes(text)).has_value());
  EXPECT_EQ(read_all(target), text);
  EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"model.stl"});
}

TEST(TempFileCommit, CopyUsesTheCallersNameAndRunsTheCheckBeforeTheRename) {
  ScratchFolder folder;
  // Three full copy buffers plus 17 bytes make the copy loop run several times and finish with a
  // partial block.
  const auto work = folder.write("work.bin", 3 * kCommitCopyBuffer + 17);
  const auto target = folder.path() / "out.bin";
  int named = 0;
  int checked = 0;
  CommitOptions options;
  // The callback receives the target's bare filename and returns the name to use in the same
  // folder.
  options.temporary_name = [&](const std::string& name) {
    ++named;
    EXPECT_EQ(name, "out.bin");
    return "." + name + ".mine";
  };
  options.last_check = [&]() -> std::optional<std::string> {
    ++checked;
    // Flushed and whole under its temporary name, the target not yet there.
    EXPECT_EQ(std::filesystem::file_size(folder.path() / ".out.bin.mine"),
              3 * kCommitCopyBuffer + 17);
    EXPECT_FALSE(std::filesystem::exists(target));
    return std::nullopt;
  };
  ASSERT_TRUE(commit_file(target, CommitCopy{work, false}, options).has_value());
  EXPECT_EQ(named, 1);
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(read_all(target), read_all(work));
  EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"out.bin", "work.bin"}));
}

TEST(TempFileCommit, ACheckTextRefusesAndRemovesTheTemporary) {
  ScratchFolder folder;
  const auto work = folder.write("work.bin", 100);
  const auto target = folder.write("out.bin", 7);
  CommitOptions options;
  options.temporary_name = [](const std::string& name) { return "." + name + ".t"; };
  // Any text returned by the check stops the commit before the rename and comes back as the
  // refusal; returning nullopt lets it go on.
  options.last_check = [] { return std::optional<std::string>("changed"); };
  const auto done = commit_file(target, CommitCopy{work, false}, options);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().stage, CommitFailure::Stage::Refused);
  EXPECT_EQ(done.error().refusal, "changed");
  // The old 7-byte target is still there, not the 100 bytes of the work file.
  EXPECT_EQ(std::filesystem::file_size(target), 7u);
  EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"out.bin", "work.bin"}));
}

TEST(TempFileCommit, ACancelStopsTheCopyBeforeTheCheckOrRename) {
  ScratchFolder folder;
  const auto work = folder.write("work.bin", 100);
  const auto target = folder.path() / "out.bin";
  core::CancelFlag cancel;
  // Set before the call, so the commit must notice it without any help from timing.
  cancel.cancel();
  bool checked = false;
  CommitOptions options;
  options.cancel = &cancel;
  options.last_check = [&] {
    checked = true;
    return std::optional<std::string>();
  };
  // Linking moves no data, yet it has to honour the cancel just as copying does.
  for (bool may_link : {false, true}) {
    const auto done = commit_file(target, CommitCopy{work, may_link}, options);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().stage, CommitFailure::Stage::Cancelled);
  }
  EXPECT_FALSE(checked);
  EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"work.bin"});
}

TEST(TempFileCommit, ALinkedCommitSharesTheWorkFilesDataWithACopysMode) {
  ScratchFolder folder;
  const auto work = folder.write("work.bin", 100);
  // chmod ignores the umask, so the work file really has mode 0666 and differs from the 0644
  // expected at the end.
  ASSERT_EQ(::chmod(work.c_str(), 0666), 0);
  const auto target = folder.path() / "out.bin";
  CommitOptions options;
  options.temporary_name = [](const std::string& name) { return "." + name + ".t"; };
  ASSERT_TRUE(commit_file(target, CommitCopy{work, true}, options).has_value());
  struct stat from {};
  struct stat to {};
  ASSERT_EQ(::stat(work.c_str(), &from), 0);
  ASSERT_EQ(::stat(target.c_str(), &to), 0);
  // Equal inode numbers in one folder show that the data was linked, not copied. The mode belongs
  // to the inode, so setting it to 0644 changes the work file as well.
  EXPECT_EQ(from.st_ino, to.st_ino);
  EXPECT_EQ(to.st_mode & 07777, 0644u);
}

TEST(TempFileCommit, ATakenTemporaryNameFailsAndIsLeftToItsOwner) {
  ScratchFolder folder;
  const auto work = folder.write("work.bin", 100);
  // Stands for another writer's temporary file; its 3 bytes let the test see later that it was
  // neither overwritten nor removed.
  folder.write(".out.bin.t", 3);
  const auto target = folder.path() / "out.bin";
  CommitOptions options;
  options.temporary_name = [](const std::string& name) { return "." + name + ".t"; };
  for (bool may_link : {false, true}) {
    const auto done = commit_file(target, CommitCopy{work, may_link}, options);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().stage, CommitFailure::Stage::System);
    // EEXIST shows the name is claimed exclusively, both when copying and when linking. Cleanup
    // after a failure may therefore remove only a file that this commit created itself.
    EXPECT_EQ(done.error().error.os_error, EEXIST);
  }
  const auto bytes = commit_file(target, as_bytes("x"), options);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().error.os_error, EEXIST);
  EXPECT_EQ(std::filesystem::file_size(folder.path() / ".out.bin.t"), 3u);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(TempFileCommit, AMissingWorkFileFailsWithItsErrorAndLeavesNothing) {
  ScratchFolder folder;
  const auto target = folder.path() / "out.bin";
  // Runs with both the built-in and the caller's temporary name, because either way the failed
  // commit must clean up after itself.
  for (bool named : {false, true}) {
    CommitOptions options;
    if (named) options.temporary_name = [](const std::string& name) { return "." + name + ".t"; };
    const auto done = commit_file(target, CommitCopy{folder.path() / "gone.bin", false}, options);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().stage, CommitFailure::Stage::System);
    EXPECT_EQ(done.error().error.os_error, ENOENT);
  }
  EXPECT_TRUE(entries(folder.path()).empty());
}

TEST(TempFileCommit, AHeldTargetIsRefusedWithTheLocksRefusal) {
  ScratchFolder folder;
  const auto work = folder.write("work.bin", 100);
  const auto target = folder.path() / "out.bin";
  // The lock lives as long as this variable, so it is still held when commit_file tries to take
  // it.
  auto held = acquire_write_lock(target);
  ASSERT_TRUE(held.has_value());
  bool named = false;
  CommitOptions options;
  options.temporary_name = [&](const std::string& name) {
    named = true;
    return "." + name + ".t";
  };
  const auto done = commit_file(target, CommitCopy{work, false}, options);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().stage, CommitFailure::Stage::Lock);
  EXPECT_EQ(done.error().error.kind, IoErrorKind::WouldBlock);
  EXPECT_FALSE(named);  // no name is taken from the rule before the lock is held
  EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"work.bin"});
}

}  // namespace
}  // namespace ov::io
