/*
 * Exercises the last step of an export, where a finished work file becomes the output without a
 * half-written target ever showing. A commit checks the cancel flag, the write lock and the source
 * model's digest, and returns nullopt on success or the error text. Counting folder entries after
 * each scenario reveals leftover temporaries, and lock files are expected to stay. The source
 * check is also tested alone, with file stamps that let it skip reading the model.
 */
#include "ov-export/job/file_commit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "exporter_test_support.hpp"
#include "ov-export/job/io_error_text.hpp"
#include "ov-core/hash.hpp"
#include "ov-io/write_lock.hpp"

namespace ov::exporter {
namespace {

using testing::read_all;
using testing::ScratchFolder;

// Counts hidden names too, so a leftover temporary, whose name starts with a dot, would raise the
// number.
std::size_t entries(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    (void)e;
    ++n;
  }
  return n;
}

TEST(FileCommit, CommitsReplacesAndLeavesNoTemporary) {
  ScratchFolder folder;
  const auto source = folder.write("ring.jcd", "document");
  // The digest records the model as it was when the export began. Every commit compares the source
  // with it, so an output is not delivered for a model that was edited meanwhile.
  const std::string sha = *core::hash::sha256_file(source);
  std::filesystem::create_directory(folder.path() / "run");
  const auto target = folder.path() / "run" / "0001-ring.pdf";
  core::CancelFlag cancel;
  EXPECT_EQ(copy_file_atomically(folder.write("work.pdf", "first"), target, source, sha, cancel),
            std::nullopt);
  EXPECT_EQ(read_all(target), "first");
  // The target already exists now, and a second commit has to replace it rather than refuse.
  EXPECT_EQ(copy_file_atomically(folder.write("work.pdf", "second"), target, source, sha, cancel),
            std::nullopt);
  EXPECT_EQ(read_all(target), "second");
  // An empty work file is a valid output and is committed with zero bytes.
  EXPECT_EQ(copy_file_atomically(folder.write("empty", ""), folder.path() / "run" / "e.stl", source,
                                 sha, cancel),
            std::nullopt);
  EXPECT_EQ(std::filesystem::file_size(folder.path() / "run" / "e.stl"), 0u);
  EXPECT_EQ(entries(folder.path() / "run"), 4u);  // two targets and their lock files
  // The process id and the counter keep temporaries apart when several processes or commits work
  // on the same target name.
  EXPECT_EQ(commit_temporary_name("0001-ring.pdf", 1),
            ".0001-ring.pdf.ov-" + std::to_string(::getpid()) + "-1");
}

TEST(FileCommit, SharedWorkFileCommitsLikeACopyAndOutlivesTheWorkFile) {
  ScratchFolder folder;
  const auto source = folder.write("ring.jcd", "document");
  const std::string sha = *core::hash::sha256_file(source);
  std::filesystem::create_directory(folder.path() / "run");
  core::CancelFlag cancel;
  const auto copied = folder.path() / "run" / "copied.stl";
  const auto shared = folder.path() / "run" / "shared.stl";
  const auto work = folder.write("mesh.stl", "solid");
  // A common umask gives new files a narrower mode than 0666. A shared output that kept the work
  // file's own mode would then differ from the copied one in the comparison below.
  ASSERT_EQ(::chmod(work.c_str(), 0666), 0);
  EXPECT_EQ(copy_file_atomically(work, copied, source, sha, cancel), std::nullopt);
  EXPECT_EQ(
      copy_file_atomically(work, shared, source, sha, cancel, nullptr, WorkFile::ReplacedOnly),
      std::nullopt);
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat(copied.c_str(), &a), 0);
  ASSERT_EQ(::stat(shared.c_str(), &b), 0);
  EXPECT_EQ(a.st_mode, b.st_mode);
  // The work file replaced by a rename, then removed: the output keeps what was committed.
  const auto next = folder.write("next.stl", "other");
  // A rename puts a new file at the path and leaves the old bytes alone. Writing into the work
  // file in place could change an output that shares its storage, which is why this mode suits
  // only work files that are replaced.
  std::filesystem::rename(next, work);
  EXPECT_EQ(read_all(shared), "solid");
  std::filesystem::remove(work);
  EXPECT_EQ(read_all(shared), "solid");
  EXPECT_EQ(read_all(copied), "solid");
  // A refused commit leaves neither the target nor a temporary behind.
  const auto refused = folder.path() / "run" / "refused.stl";
  const auto again = folder.write("mesh.stl", "solid");
  // "0" can never equal a SHA-256 digest, so the source check refuses this commit.
  EXPECT_NE(
      copy_file_atomically(again, refused, source, "0", cancel, nullptr, WorkFile::ReplacedOnly),
      std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(refused));
  // The refused commit took its lock before it failed, so its lock file remains although its
  // target does not exist.
  EXPECT_EQ(entries(folder.path() / "run"), 5u);  // two targets, three lock files
}

TEST(FileCommit, RefusalsLeaveTheTargetUntouched) {
  ScratchFolder folder;
  const auto source = folder.write("ring.jcd", "document");
  const std::string sha = *core::hash::sha256_file(source);
  const auto target = folder.write("0001-ring.stl", "old");
  const auto work = folder.write("work.stl", "new");
  core::CancelFlag cancel;

  folder.write("ring.jcd", "edited");
  EXPECT_EQ(copy_file_atomically(work, target, source, sha, cancel),
            "来源 JCD 已被外部修改，本次输出未提交");
  // The original bytes are restored, so the next refusal comes from the empty digest alone: no
  // recorded digest counts as a mismatch, not as permission.
  folder.write("ring.jcd", "document");
  EXPECT_EQ(copy_file_atomically(work, target, source, "", cancel),
            "来源 JCD 已被外部修改，本次输出未提交");
  {
    // The lock is held only inside this block. It has to be released before the next cases, or
    // they would report the lock instead of their own errors.
    auto held = io::acquire_write_lock(target);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(copy_file_atomically(work, target, source, sha, cancel),
              "another Kelvo writer is committing this target: " + target.string());
  }
  EXPECT_EQ(copy_file_atomically(folder.path() / "missing", target, source, sha, cancel),
            "No such file or directory (os error 2)");
  // The flag stays raised from here on, so the cancelled case has to come last.
  cancel.cancel();
  EXPECT_EQ(copy_file_atomically(work, target, source, sha, cancel), "已取消");
  EXPECT_EQ(read_all(target), "old");
  // Source, target, work file and the target's lock file: no temporary is left behind.
  EXPECT_EQ(entries(folder.path()), 4u);
}

// The stamp of the file as a check made `seconds` later would see it.
io::FileStamp stamp_later(const std::filesystem::path& path, std::int64_t seconds) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  // Passing a later clock time makes the file look older without sleeping: 10 seconds adds
  // 10,000,000,000 ns to now.
  return io::stamp_of(st, io::wall_clock_ns() + seconds * 1'000'000'000);
}

TEST(FileCommit, SourceCheckTrustsOnlyASettledStampTheFileStillShows) {
  ScratchFolder folder;
  const auto source = folder.write("ring.jcd", "document");
  const std::string sha = *core::hash::sha256_file(source);
  // The wrong digest works as a probe. If the check reads the file it reports a change, so a pass
  // with this digest proves that the stamp was accepted and the bytes were not read.
  const std::string other = *core::hash::sha256_file(folder.write("other", "other"));
  const std::string changed = "来源 JCD 已被外部修改，本次输出未提交";
  const io::FileStamp settled = stamp_later(source, 10);
  const io::FileStamp fresh = stamp_later(source, 0);
  ASSERT_TRUE(settled.settled);
  ASSERT_FALSE(fresh.settled);

  // Read again: no stamp, a fresh one, or the digest recorded as none.
  EXPECT_EQ(ensure_source_unchanged(source, sha), std::nullopt);
  EXPECT_EQ(ensure_source_unchanged(source, other), changed);
  EXPECT_EQ(ensure_source_unchanged(source, other, &fresh), changed);
  // An empty digest is refused even with a settled stamp, so the stamp cannot stand in for a
  // digest that was never recorded.
  EXPECT_EQ(ensure_source_unchanged(source, "", &settled), changed);
  // A settled stamp the file still shows vouches for the bytes it was taken for: not read.
  EXPECT_EQ(ensure_source_unchanged(source, other, &settled), std::nullopt);
  EXPECT_EQ(ensure_source_unchanged(source, sha, &settled), std::nullopt);
  // Any change of the file (same size, other bytes) means reading it again.
  folder.write("ring.jcd", "doc-ment");
  // "doc-ment" and "document" both have eight bytes, so the size alone would not give the edit
  // away.
  EXPECT_EQ(ensure_source_unchanged(source, sha, &settled), changed);
  folder.write("ring.jcd", "document");
  // The right bytes are back, so the digest matches again although the file was rewritten after
  // the stamp was taken.
  EXPECT_EQ(ensure_source_unchanged(source, sha, &settled), std::nullopt);
  std::filesystem::remove(source);
  // A stamp does not vouch for a file that is gone; the system's error is returned.
  EXPECT_EQ(ensure_source_unchanged(source, sha, &settled),
            "No such file or directory (os error 2)");
}

TEST(FileCommit, WriteFileBytesReplacesContent) {
  ScratchFolder folder;
  const auto path = folder.write("report.json", "a much longer old content");
  const std::string text = "{}";
  // The new text is much shorter than the old, so a write that did not truncate would leave a
  // visible remainder.
  EXPECT_EQ(write_file_bytes(
                path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
            std::nullopt);
  EXPECT_EQ(read_all(path), "{}");
  // A missing parent folder is an error and is not created.
  EXPECT_EQ(write_file_bytes(folder.path() / "none" / "x", {}),
            "No such file or directory (os error 2)");
}

TEST(FileCommit, ErrorNumbersAndFileErrorsReadAsTheSystemSaysThem) {
  EXPECT_EQ(errno_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(io_error_text(io::IoError::from_errno(EACCES)), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace ov::exporter
