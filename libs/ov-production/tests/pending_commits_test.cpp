/*
 * Checks that files handed over for a delayed flush and commit end up on disk as if each had been
 * committed in turn. Helpers build a locked temporary, a variant whose flush fails, and a
 * name-to-bytes listing of a folder, which the tests compare with the exact expected content, lock
 * files included. Handing over moves the temporary and its lock into the queue, and commit_all
 * finishes what is still waiting; a queue destroyed without it drops the remaining files. Several
 * tests run with different flusher counts, because the result must not depend on when a flush
 * completes.
 */
#include "../src/files/pending_commits.hpp"
#include "../src/files/spare_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "../../ov-session/tests/app_fixtures.hpp"
#include "ov-io/write_lock.hpp"

namespace ov::production {
namespace {

// Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty string, so
// a test that cares about presence has to look at the names in the listing.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file of the folder by name, with its bytes.
std::map<std::string, std::string> listing(const std::filesystem::path& folder) {
  // The map orders by name, so two folders compare equal whatever order the directory iterator
  // returns their entries in.
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    files[e.path().filename().string()] = read_text(e.path());
  return files;
}

std::filesystem::path target_of(const std::filesystem::path& folder, int i) {
  return folder / ("KZ-" + std::to_string(i) + ".mesh64");
}

// What a writer holds once its bytes are written but before the file has its final name. Both
// parts are move-only in use here and go to the queue together, so the target stays locked while
// it waits.
struct Proven {
  CommittedTemp temp;
  io::WriteTargetLock lock;
};

// A file written as a sidecar writes it: locked, under its temporary, its bytes in place.
Proven written(const std::filesystem::path& target, const std::string& bytes) {
  auto lock = io::acquire_write_lock(target);
  EXPECT_TRUE(lock.has_value());
  auto temp = create_committed_temp(target);
  EXPECT_TRUE(temp.has_value());
  EXPECT_TRUE(temp->write_all(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  return {std::move(*temp), std::move(*lock)};
}

// A temporary whose flush fails: its descriptor is made a pipe's (a pipe cannot be flushed).
Proven unflushable(const std::filesystem::path& target) {
  auto file = written(target, "bytes");
  int pipe_fds[2] = {-1, -1};
  EXPECT_EQ(::pipe(pipe_fds), 0);
  // dup2 puts the pipe under the descriptor number the temporary already owns, so the temporary
  // goes on using and closing that number without noticing. The two original pipe descriptors can
  // then be closed, because the duplicate keeps the write end open.
  EXPECT_EQ(::dup2(pipe_fds[1], file.temp.fd()), file.temp.fd());
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  return file;
}

// Errors of another kind give 0, which matches neither EINVAL nor EEXIST, so a test expecting one
// of those fails instead of reading a missing Io value.
int os_error_of(const session::SessionError& error) {
  const auto* io = error.get_if<session::SessionError::Io>();
  return io != nullptr ? io->error.os_error : 0;
}

TEST(PendingCommits, FilesAreCommittedWithTheirBytesAsOneAtATimeOnAnyFlusherCount) {
  session::test::ScratchFolder scratch;
  std::map<std::string, std::string> first;
  // Nine combinations are run, from no flusher with a window of 1 to four flushers with a window
  // of 32. The window sizes 1 and 3 are smaller than the 20 files and 32 is larger, so both a full
  // and a never-filled window occur.
  for (const std::size_t flushers : {0u, 1u, 4u}) {
    for (const std::size_t window : {1u, 3u, 32u}) {
      const auto folder =
          scratch.path() / ("f" + std::to_string(flushers) + "-" + std::to_string(window));
      std::filesystem::create_directory(folder);
      {
        PendingCommits pending(flushers, window);
        for (int i = 0; i < 20; ++i) {
          const auto target = target_of(folder, i);
          // File i holds i * 100 copies of one letter: file 0 is empty and file 19 has 1900 times
          // 't'. Lengths and letters differ between files, so bytes that landed under the wrong
          // name would show.
          auto file = written(target, std::string(static_cast<std::size_t>(i) * 100, static_cast<char>('a' + i % 26)));
          ASSERT_TRUE(pending.add(std::move(file.temp), std::move(file.lock), true, target,
                                  "commit", session::ProgressHandle{}));
        }
        // Has to run before the queue leaves its scope, since destruction drops what is still
        // uncommitted.
        ASSERT_TRUE(pending.commit_all(session::ProgressHandle{}));
      }
      const auto files = listing(folder);
      // Twenty files, each beside its lock file, no temporary left.
      EXPECT_EQ(files.size(), 40u);
      for (const auto& [name, bytes] : files) EXPECT_FALSE(name.ends_with(".tmp")) << name;
      // The first combination becomes the reference, so its own comparison is trivially true; the
      // other eight are held against it.
      if (first.empty()) first = files;
      EXPECT_EQ(files, first);
    }
  }
}

TEST(PendingCommits, AFailedFlushEndsTheSequenceThereAndIsTheError) {
  session::test::ScratchFolder scratch;
  for (const std::size_t flushers : {0u, 1u, 4u}) {
    const auto folder = scratch.path() / std::to_string(flushers);
    std::filesystem::create_directory(folder);
    std::optional<session::SessionError> error;
    {
      PendingCommits pending(flushers, 8);
      // The loop stops at the first refused add. Whether an add sees the failure of file 2 depends
      // on how far the flushers are, so the error may appear here or not before commit_all.
      for (int i = 0; i < 6 && !error; ++i) {
        const auto target = target_of(folder, i);
        // Files 0 and 1 precede the failure and must survive it. Files 3 to 5, as far as they are
        // reached, come after it and must vanish.
        auto file = i == 2 ? unflushable(target) : written(target, "bytes");
        if (auto added = pending.add(std::move(file.temp), std::move(file.lock), true, target,
                                     "commit", session::ProgressHandle{});
            !added)
          error = added.error();
      }
      // Called even after a refused add: it must fail again with the same error, not report
      // success because the queue is already finished.
      auto all = pending.commit_all(session::ProgressHandle{});
      ASSERT_FALSE(all.has_value());
      // Once failed, the failure stays the same one.
      if (error) {
        EXPECT_EQ(all.error().message(), error->message());
      }
      error = all.error();
    }
    // EINVAL is what fsync reports for a descriptor that cannot be synchronised, here the pipe, so
    // the error is the flush's own and not a later consequence.
    EXPECT_EQ(os_error_of(*error), EINVAL) << error->message();
    // The files before the failing one are committed; the failing one leaves its lock file, as
    // its own writer would; nothing of the files after it is left, their lock files included.
    std::map<std::string, std::string> expected;
    // Two data files but three lock files: the additional lock file belongs to file 2, which
    // failed.
    for (int i = 0; i < 2; ++i) expected[target_of(folder, i).filename().string()] = "bytes";
    for (int i = 0; i < 3; ++i)
      expected[io::write_lock_file(target_of(folder, i)).filename().string()] = "";
    EXPECT_EQ(listing(folder), expected);
  }
}

TEST(PendingCommits, ALockFileItsWriterDidNotMakeStaysWhenTheFileIsDropped) {
  session::test::ScratchFolder scratch;
  const auto folder = scratch.path();
  {
    // Without flushers the failed flush is already returned by the first add, which makes the
    // state at the second add certain.
    PendingCommits pending(0, 8);
    auto failing = unflushable(target_of(folder, 0));
    // Written before the failure is known, so its temporary and lock file both exist on disk when
    // it is handed over.
    auto later = written(target_of(folder, 1), "bytes");
    EXPECT_FALSE(pending.add(std::move(failing.temp), std::move(failing.lock), true,
                             target_of(folder, 0), "commit", session::ProgressHandle{}));
    // Handed over after the failure: dropped at once, its lock file (not its writer's) kept.
    EXPECT_FALSE(pending.add(std::move(later.temp), std::move(later.lock), false,
                             target_of(folder, 1), "commit", session::ProgressHandle{}));
  }
  const std::map<std::string, std::string> expected = {
      {io::write_lock_file(target_of(folder, 0)).filename().string(), ""},
      {io::write_lock_file(target_of(folder, 1)).filename().string(), ""}};
  EXPECT_EQ(listing(folder), expected);
}

TEST(PendingCommits, AnExistingTargetIsNeverReplacedAndEndsTheSequence) {
  session::test::ScratchFolder scratch;
  const auto folder = scratch.path();
  {
    // The stream is a temporary object and is closed at the end of the statement, so the bytes are
    // on disk before the queue starts.
    std::ofstream(target_of(folder, 1)) << "theirs";
  }
  std::expected<void, session::SessionError> all;
  {
    PendingCommits pending(2, 8);
    for (int i = 0; i < 3; ++i) {
      // File 1 gets a lock and a temporary as usual although its target exists; the collision is
      // met when the temporary is to take its final name.
      auto file = written(target_of(folder, i), "ours");
      (void)pending.add(std::move(file.temp), std::move(file.lock), i != 1, target_of(folder, i),
                        "commit", session::ProgressHandle{});
    }
    // The results of add are ignored above because the collision may surface in an add or here; in
    // both cases this call has to return it.
    all = pending.commit_all(session::ProgressHandle{});
  }
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(os_error_of(all.error()), EEXIST) << all.error().message();
  // File 0 was committed before the collision and file 1 keeps its foreign bytes and its lock
  // file. File 2 came later, so neither its data nor its lock file is listed.
  const std::map<std::string, std::string> expected = {
      {target_of(folder, 0).filename().string(), "ours"},
      {target_of(folder, 1).filename().string(), "theirs"},
      {io::write_lock_file(target_of(folder, 0)).filename().string(), ""},
      {io::write_lock_file(target_of(folder, 1)).filename().string(), ""}};
  EXPECT_EQ(listing(folder), expected);
}

// The queue is destroyed without commit_all. How many files were committed by then is left open,
// so the checks hold for any number of them: no temporaries, and a lock file beside each data
// file.
TEST(PendingCommits, FilesNeverCommittedAreDroppedWithTheirTemporaries) {
  session::test::ScratchFolder scratch;
  const auto folder = scratch.path();
  {
    PendingCommits pending(2, 8);
    for (int i = 0; i < 4; ++i) {
      auto file = written(target_of(folder, i), "bytes");
      // The window holds them all: nothing waits to be committed yet.
      ASSERT_TRUE(pending.add(std::move(file.temp), std::move(file.lock), true,
                              target_of(folder, i), "commit", session::ProgressHandle{}));
    }
  }
  // Whatever was committed while adding stays, each beside its lock file; no temporary is left.
  for (const auto& [name, bytes] : listing(folder)) {
    EXPECT_FALSE(name.ends_with(".tmp")) << name;
    if (name.ends_with(".mesh64")) {
      EXPECT_TRUE(std::filesystem::exists(io::write_lock_file(folder / name))) << name;
    }
  }
}

// A mesh large enough to be read back behind its writes.
ExchangePart large_part() {
  ExchangePart part;
  // 450 x 450 gives 202,500 vertices and 2 x 449 x 449 = 403,202 triangles. With a 24-byte header,
  // 24 bytes per vertex and 12 per triangle that is 9,698,448 bytes.
  constexpr std::uint32_t kSide = 450;
  for (std::uint32_t y = 0; y < kSide; ++y)
    for (std::uint32_t x = 0; x < kSide; ++x)
      part.mesh.positions.push_back({0.001 * x, 0.002 * y, 1e-7 * x * y});
  // Written as y + 1 < kSide so that the last row, which has no row after it, starts no cells.
  for (std::uint32_t y = 0; y + 1 < kSide; ++y)
    for (std::uint32_t x = 0; x + 1 < kSide; ++x) {
      // Index of the cell's first corner. For i = 0 the two triangles are {0, 1, 450} and {1, 451,
      // 450}, sharing the diagonal between 1 and 450.
      const std::uint32_t i = y * kSide + x;
      part.mesh.triangles.push_back({i, i + 1, i + kSide});
      part.mesh.triangles.push_back({i + 1, i + kSide + 1, i + kSide});
    }
  return part;
}

TEST(PendingCommits, SidecarsHandedOverAreTheFilesAndRecordsOfSidecarsCommittedInTurn) {
  session::test::ScratchFolder scratch;
  const auto own = scratch.path() / "own";
  const auto handed = scratch.path() / "handed";
  std::filesystem::create_directory(own);
  std::filesystem::create_directory(handed);
  const ProductionJob job;
  const ExchangePart large = large_part();
  // Guards the test's purpose: if the large mesh fell below this threshold, both ways of writing
  // could agree without the large-file path having run.
  ASSERT_GE(precise_mesh_file_bytes(large.mesh.positions.size(), large.mesh.triangles.size()),
            kTrailingDigestFrom);
  ExchangePart small;
  small.mesh.positions = {{0.1, 0.2, 0.3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  small.mesh.triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  // The large file sits between two small ones, so a slow flush in the middle must not change what
  // is written for its neighbours.
  const ExchangePart* parts[] = {&small, &large, &small};
  // Both lists start with equal ids, so a later difference between them can only come from what
  // the writer added to a record.
  std::vector<nlohmann::json> own_records, handed_records;
  for (int i = 0; i < 3; ++i) {
    own_records.push_back({{"id", "KZ-" + std::to_string(i)}});
    handed_records.push_back({{"id", "KZ-" + std::to_string(i)}});
  }
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(write_precise_mesh_sidecar(job, *parts[i], own_records[i],
                                           session::ProgressHandle{}, own,
                                           nlohmann::json(nullptr)));
  {
    // Three files against a window of two, so the queue is filled beyond its window while sidecars
    // are still being handed over.
    PendingCommits pending(2, 2);
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(write_precise_mesh_sidecar(job, *parts[i], handed_records[i],
                                             session::ProgressHandle{}, handed,
                                             nlohmann::json(nullptr), nullptr, &pending));
    ASSERT_TRUE(pending.commit_all(session::ProgressHandle{}));
  }
  // Compares names and bytes of the whole folders; the count of 6 is three mesh files and their
  // three lock files, which rules out two equally empty folders.
  EXPECT_EQ(listing(handed), listing(own));
  EXPECT_EQ(listing(own).size(), 6u);
  EXPECT_EQ(handed_records, own_records);
}

TEST(PendingCommits, AWriterFailingAfterAnEarlierFailedFlushLeavesNothingOfItsOwn) {
  session::test::ScratchFolder scratch;
  for (const std::size_t flushers : {0u, 1u}) {
    const auto folder = scratch.path() / std::to_string(flushers);
    std::filesystem::create_directory(folder);
    const ProductionJob job;
    ExchangePart bad;
    // The infinite coordinate gives the writer an error of its own, which would be returned if the
    // earlier failure did not take precedence.
    bad.mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, std::numeric_limits<double>::infinity(), 0}};
    bad.mesh.triangles = {{0, 1, 2}};
    nlohmann::json record = {{"id", "KZ-1"}};
    std::expected<void, session::SessionError> written_bad;
    {
      // With no flusher the failure is known at the add, with one it may still be under way when
      // the next writer starts. Ignoring the result of add lets both cases reach the writer.
      PendingCommits pending(flushers, 8);
      auto failing = unflushable(target_of(folder, 0));
      (void)pending.add(std::move(failing.temp), std::move(failing.lock), true,
                        target_of(folder, 0), "commit", session::ProgressHandle{});
      written_bad = write_precise_mesh_sidecar(job, bad, record, session::ProgressHandle{},
                                               folder, nlohmann::json(nullptr), nullptr,
                                               &pending);
    }
    // The earlier file's failed flush is the error, and the failing writer's lock file is gone
    // as the files after a failure go: only the lock file of the file that failed first stays.
    ASSERT_FALSE(written_bad.has_value());
    EXPECT_EQ(os_error_of(written_bad.error()), EINVAL) << written_bad.error().message();
    const std::map<std::string, std::string> expected = {
        {io::write_lock_file(target_of(folder, 0)).filename().string(), ""}};
    EXPECT_EQ(listing(folder), expected);
  }
}

TEST(PendingCommits, AWriterFailingOnItsOwnCommitsTheFilesBeforeItAndKeepsItsLockFile) {
  session::test::ScratchFolder scratch;
  const auto folder = scratch.path();
  const ProductionJob job;
  ExchangePart bad;
  bad.mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // Index 3 is one past the last of the three vertices, so the writer fails on its own while the
  // file before it is healthy.
  bad.mesh.triangles = {{0, 1, 3}};
  nlohmann::json record = {{"id", "KZ-1"}};
  std::expected<void, session::SessionError> written_bad;
  {
    PendingCommits pending(1, 8);
    auto file = written(target_of(folder, 0), "bytes");
    ASSERT_TRUE(pending.add(std::move(file.temp), std::move(file.lock), true, target_of(folder, 0),
                            "commit", session::ProgressHandle{}));
    // The queue reaches the writer as the last argument, so the writer can settle the files before
    // it when it fails. The existence check stands inside the scope and without commit_all, so the
    // commit cannot be credited to anything later.
    written_bad = write_precise_mesh_sidecar(job, bad, record, session::ProgressHandle{}, folder,
                                             nlohmann::json(nullptr), nullptr, &pending);
    // Committed before the writer's own error was returned.
    EXPECT_TRUE(std::filesystem::exists(target_of(folder, 0)));
  }
  ASSERT_FALSE(written_bad.has_value());
  EXPECT_TRUE(written_bad.error().message().ends_with("双精度网格索引越界"))
      << written_bad.error().message();
  // The writer's lock file for KZ-1 stays here, unlike after an earlier file's failure, because
  // this writer is itself the first to fail.
  const std::map<std::string, std::string> expected = {
      {target_of(folder, 0).filename().string(), "bytes"},
      {io::write_lock_file(target_of(folder, 0)).filename().string(), ""},
      {io::write_lock_file(target_of(folder, 1)).filename().string(), ""}};
  EXPECT_EQ(listing(folder), expected);
}

}  // namespace
}  // namespace ov::production
