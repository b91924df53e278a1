/*
 * Tests for output files that are written to a temporary sibling and then renamed onto their
 * target, and for the digests read back from such files. The commit tests check the target's
 * content, the error and the names left in the folder, so a forgotten temporary shows up. The
 * digest tests compare with a hash computed in memory, both for a plain read from a descriptor and
 * for TrailingDigest, which follows a file while it is being written.
 */
#include "ov-production/files/committed_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../ov-session/tests/app_fixtures.hpp"
#include "ov-io/write_lock.hpp"

namespace ov::production {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every name in the folder except the lock files, which may stay behind.
std::vector<std::string> names_besides_locks(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    auto name = entry.path().filename().string();
    if (!name.ends_with(".ov-write.lock")) names.push_back(name);
  }
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CommittedFile, TemporarySiblingNames) {
  const struct {
    std::filesystem::path target;
    std::uint64_t pid, counter;
    std::filesystem::path expected;
  } cases[] = {
      {"bundle.json", 4242, 7, "./.bundle.json.ov-4242-0000000000000007.tmp"},
      {"/out/x/part.stl", 1, 12345678901234567ull, "/out/x/.part.stl.ov-1-12345678901234567.tmp"},
      {"/out/x/", 9, 0, "/out/x/.document.ov-9-0000000000000000.tmp"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(temp_sibling_path(c.target, c.pid, c.counter), c.expected) << c.target;
}

TEST(CommittedFile, TemporariesTakeConsecutiveCountersAndSkipTakenNames) {
  session::test::ScratchFolder folder;
  const auto target = folder.path() / "a.stl";
  const auto pid = static_cast<std::uint64_t>(::getpid());
  // Taking a counter here uses up n, so the next temporary would get n + 1. This holds only while
  // nothing else in the process takes counters.
  const std::uint64_t n = next_temp_counter();
  // Leftovers with the next two names: creation moves on instead of reusing them.
  folder.write(temp_sibling_path(target, pid, n + 1).filename().string(), "old");
  // The link points to a file that does not exist. Its name must still count as taken, and the
  // last check of the test shows that nothing was created through it.
  std::filesystem::create_symlink(folder.path() / "elsewhere",
                                  temp_sibling_path(target, pid, n + 2));
  auto first = create_committed_temp(target);
  ASSERT_TRUE(first.has_value());
  // n + 1 and n + 2 are occupied, which leaves n + 3 for the first temporary.
  EXPECT_EQ(first->path(), temp_sibling_path(target, pid, n + 3));
  auto second = create_committed_temp(target);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->path(), temp_sibling_path(target, pid, n + 4));
  EXPECT_EQ(read_text(temp_sibling_path(target, pid, n + 1)), "old");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "elsewhere"));
}

TEST(CommittedFile, CommitReplacesTargetOnceAndLeavesNoTemporary) {
  session::test::ScratchFolder folder;
  const auto target = folder.path() / "bundle.json";
  folder.write("bundle.json", "old");
  session::ProgressHandle progress;
  // Every field gets a value other than the expected one, so the snapshot check below proves that
  // the commit replaces the whole snapshot and not just the stage.
  progress.replace({"earlier", "detail", 3, 9});
  ASSERT_TRUE(write_committed_file(target, bytes_of("{\n  \"a\": 1\n}"), progress).has_value());
  EXPECT_EQ(read_text(target), "{\n  \"a\": 1\n}");
  EXPECT_EQ(progress.snapshot(), (session::ProgressSnapshot{"正在提交输出文件", "", 0, 0}));
  EXPECT_EQ(progress.run_state(), session::RunState::Committing);

  // The run is committed: a second commit is refused and changes nothing.
  auto again = write_committed_file(target, bytes_of("new"), progress);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "command: 操作已取消或已提交");
  EXPECT_EQ(read_text(target), "{\n  \"a\": 1\n}");
  EXPECT_EQ(names_besides_locks(folder.path()), std::vector<std::string>{"bundle.json"});
  // The lock was released: a new run commits the same target.
  EXPECT_TRUE(write_committed_file(target, bytes_of("x"), session::ProgressHandle{}).has_value());
}

TEST(CommittedFile, CancelledOrLockedCommitLeavesNothing) {
  session::test::ScratchFolder folder;
  const auto target = folder.path() / "bundle.json";
  session::ProgressHandle cancelled;
  cancelled.cancel();
  auto refused = write_committed_file(target, bytes_of("x"), cancelled);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "command: 操作已取消或已提交");

  // The lock is held until the end of the test. The commit must fail with WouldBlock instead of
  // waiting for it, since waiting would hang the test.
  auto lock = io::acquire_write_lock(target);
  ASSERT_TRUE(lock.has_value());
  auto locked = write_committed_file(target, bytes_of("x"), session::ProgressHandle{});
  ASSERT_FALSE(locked.has_value());
  ASSERT_TRUE(locked.error().is<session::SessionError::Io>());
  EXPECT_EQ(locked.error().get_if<session::SessionError::Io>()->error.kind, io::IoErrorKind::WouldBlock);
  EXPECT_TRUE(names_besides_locks(folder.path()).empty());
}

TEST(CommittedFile, RefusingRenameNeverOverwrites) {
  session::test::ScratchFolder folder;
  const auto target = folder.path() / "p.mesh64";
  folder.write("p.mesh64", "kept");
  {
    auto temp = create_committed_temp(target);
    ASSERT_TRUE(temp.has_value());
    ASSERT_TRUE(temp->write_all(bytes_of("new")).has_value());
    auto renamed = temp->rename_onto(target, CommittedTemp::Existing::Refuse);
    ASSERT_FALSE(renamed.has_value());
    // The existing target is reported through the system error EEXIST, and its content is checked
    // below.
    EXPECT_EQ(renamed.error().get_if<session::SessionError::Io>()->error.os_error, EEXIST);
  }
  EXPECT_EQ(read_text(target), "kept");
  EXPECT_EQ(names_besides_locks(folder.path()), std::vector<std::string>{"p.mesh64"});

  const auto fresh = folder.path() / "q.mesh64";
  auto temp = create_committed_temp(fresh);
  ASSERT_TRUE(temp.has_value());
  ASSERT_TRUE(temp->write_all(bytes_of("new")).has_value());
  ASSERT_TRUE(temp->rename_onto(fresh, CommittedTemp::Existing::Refuse).has_value());
  EXPECT_EQ(read_text(fresh), "new");
}

TEST(CommittedFile, ReadBackDigestFromCurrentPosition) {
  session::test::ScratchFolder folder;
  // The sizes lie around the 64-byte block of SHA-256 and around 65536 bytes, where block and
  // buffer handling could go wrong. Size 0 leaves nothing to read behind the five skipped bytes.
  for (const std::size_t size : {0u, 1u, 63u, 64u, 65u, 65536u, 2u * 65536u + 3u}) {
    std::vector<std::uint8_t> content(size + 5);
    for (std::size_t i = 0; i < content.size(); ++i)
      content[i] = static_cast<std::uint8_t>(i * 131u + 7u);
    const auto path = folder.write("f.bin", content);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The digest must start at the descriptor's current position, so the five leading bytes are
    // missing from the expected hash too.
    ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
    session::ProgressHandle progress;
    auto digest = sha256_file_with_progress(progress, fd);
    ::close(fd);
    ASSERT_TRUE(digest.has_value()) << size;
    EXPECT_EQ(*digest, core::hash::sha256(std::span(content).subspan(5))) << size;
    EXPECT_EQ(progress.snapshot().stage, "正在校验模型交换 STL");
  }
}

TEST(CommittedFile, CancelledReadBackFailsEvenAtTheFinalRead) {
  session::test::ScratchFolder folder;
  // In an empty file the very first read already reports the end. The cancellation has to be
  // noticed there, although no data is ever processed.
  const auto path = folder.write("empty.bin", "");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  session::ProgressHandle progress;
  progress.cancel();
  auto digest = sha256_file_with_progress(progress, fd);
  ::close(fd);
  ASSERT_FALSE(digest.has_value());
  const auto* io = digest.error().get_if<session::SessionError::Io>();
  ASSERT_NE(io, nullptr);
  // The cancellation arrives wrapped as an I/O error of kind Other, with the usual text as its
  // message.
  EXPECT_EQ(io->error.kind, io::IoErrorKind::Other);
  EXPECT_EQ(io->error.message, "command: 操作已取消");
}

// A file written in pieces while a trailing reader hashes it: the digest is of the whole file as
// it reads back, bytes written past the last announcement and the file's own later growth included.
TEST(TrailingDigest, HashesTheWholeFileAsItReadsBackWhileItIsWritten) {
  session::test::ScratchFolder folder;
  for (const std::size_t size : {0u, 1u, 84u, 65536u, 3u * 262144u + 17u}) {
    auto temp = create_committed_temp(folder.path() / "out.stl");
    ASSERT_TRUE(temp.has_value());
    std::vector<std::uint8_t> content(size);
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<std::uint8_t>(i * 131u + 7u);
    session::ProgressHandle progress;
    TrailingDigest reader(temp->fd());
    std::size_t at = 0;
    for (const std::size_t piece : {1u, 83u, 4000u, 262144u, 600000u}) {
      // Pieces are cut to what is left. With size 84 the first two write 1 and 83 bytes, and the
      // remaining ones write nothing and announce the same total again.
      const std::size_t n = std::min(piece, size - at);
      ASSERT_TRUE(temp->write_all(std::span(content).subspan(at, n)).has_value());
      at += n;
      // The argument is the total written so far, not the length of the last piece.
      reader.written(at);
    }
    // The rest is written without being announced: the final read still finds it.
    ASSERT_TRUE(temp->write_all(std::span(content).subspan(at)).has_value());
    // The pieces add up to 866,228 bytes, more than the largest size of 786,449, so the content
    // has been announced in full by now. These eight extra bytes are the ones that finish must
    // discover by itself.
    const std::vector<std::uint8_t> more = bytes_of("and more");
    ASSERT_TRUE(temp->write_all(more).has_value());
    content.insert(content.end(), more.begin(), more.end());
    auto digest = reader.finish(progress);
    ASSERT_TRUE(digest.has_value()) << size;
    EXPECT_EQ(*digest, core::hash::sha256(content)) << size;
    EXPECT_EQ(progress.snapshot().stage, "正在校验模型交换 STL");
  }
}

TEST(TrailingDigest, CancelledOrDroppedUnfinished) {
  session::test::ScratchFolder folder;
  auto temp = create_committed_temp(folder.path() / "out.stl");
  ASSERT_TRUE(temp.has_value());
  ASSERT_TRUE(temp->write_all(bytes_of("records")).has_value());
  {
    // No call to finish follows, so leaving the scope must be enough to end the reader; if it kept
    // waiting for more data, the test would hang.
    TrailingDigest reader(temp->fd());
    reader.written(3);  // dropped with the writer still going: the reader stops
  }
  // The second reader uses the same descriptor and gets no announcement, so the cancelled handle
  // is met in finish.
  TrailingDigest reader(temp->fd());
  session::ProgressHandle progress;
  progress.cancel();
  auto digest = reader.finish(progress);
  ASSERT_FALSE(digest.has_value());
  const auto* io = digest.error().get_if<session::SessionError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->error.kind, io::IoErrorKind::Other);
  EXPECT_EQ(io->error.message, "command: 操作已取消");
}

TEST(TrailingDigest, AReadErrorIsTheDigestsError) {
  // The constructor has no way to return an error, so the invalid descriptor shows up only in the
  // result of finish.
  TrailingDigest reader(-1);
  // Announcing bytes gives the reader a reason to read before finish is called.
  reader.written(10);
  session::ProgressHandle progress;
  auto digest = reader.finish(progress);
  ASSERT_FALSE(digest.has_value());
  const auto* io = digest.error().get_if<session::SessionError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->error.os_error, EBADF);
}

}  // namespace
}  // namespace ov::production
