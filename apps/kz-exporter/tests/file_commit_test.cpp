/*
 * Checks copying a finished work file over its target under guard of the source document, and
 * overwriting a file from memory. Success is std::nullopt, a refusal is the exact message text.
 * The copy gets the source's path with a hash taken beforehand, so a later edit of the source
 * shows as a mismatch. Old target content and a count of folder entries show what a refused copy
 * left alone.
 */
#include "kz-exporter/file_commit.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "exporter_test_support.hpp"
#include "ov-core/hash.hpp"
#include "ov-io/write_lock.hpp"

namespace ov::exporter {
namespace {

using testing::read_all;
using testing::ScratchFolder;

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
  const std::string sha = *core::hash::sha256_file(source);
  std::filesystem::create_directory(folder.path() / "run");
  const auto target = folder.path() / "run" / "0001-ring.pdf";
  core::CancelFlag cancel;
  EXPECT_EQ(copy_file_atomically(folder.write("work.pdf", "first"), target, source, sha, cancel),
            std::nullopt);
  EXPECT_EQ(read_all(target), "first");
  EXPECT_EQ(copy_file_atomically(folder.write("work.pdf", "second"), target, source, sha, cancel),
            std::nullopt);
  EXPECT_EQ(read_all(target), "second");
  // An empty work file is a valid result and is committed as a target of zero bytes.
  EXPECT_EQ(copy_file_atomically(folder.write("empty", ""), folder.path() / "run" / "e.stl", source,
                                 sha, cancel),
            std::nullopt);
  EXPECT_EQ(std::filesystem::file_size(folder.path() / "run" / "e.stl"), 0u);
  EXPECT_EQ(entries(folder.path() / "run"), 4u);  // two targets and their lock files
  EXPECT_EQ(commit_temporary_name("0001-ring.pdf", 1),
            ".0001-ring.pdf.ov-" + std::to_string(::getpid()) + "-1");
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
  // Restoring the hashed content leaves the expected hash as the one wrong input of the next call.
  folder.write("ring.jcd", "document");
  EXPECT_EQ(copy_file_atomically(work, target, source, "", cancel),
            "来源 JCD 已被外部修改，本次输出未提交");
  {
    // The lock lives to the end of this block, so the later cases meet their own refusals.
    auto held = io::acquire_write_lock(target);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(copy_file_atomically(work, target, source, sha, cancel),
              "another Kelvo writer is committing this target: " + target.string());
  }
  EXPECT_EQ(copy_file_atomically(folder.path() / "missing", target, source, sha, cancel),
            "No such file or directory (os error 2)");
  // Cancelled last, because every call in this test shares the flag.
  cancel.cancel();
  EXPECT_EQ(copy_file_atomically(work, target, source, sha, cancel), "已取消");
  EXPECT_EQ(read_all(target), "old");
  // Source, target, work file and the target's lock file: no temporary is left behind.
  EXPECT_EQ(entries(folder.path()), 4u);
}

TEST(FileCommit, WriteFileBytesReplacesContent) {
  ScratchFolder folder;
  const auto path = folder.write("report.json", "a much longer old content");
  const std::string text = "{}";
  EXPECT_EQ(write_file_bytes(
                path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
            std::nullopt);
  // Nothing of the 25 old bytes may remain behind the two new ones.
  EXPECT_EQ(read_all(path), "{}");
  // A missing parent folder is reported, not created.
  EXPECT_EQ(write_file_bytes(folder.path() / "none" / "x", {}),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace ov::exporter
