/*
 * Checks how leftovers of ended export runs are found and removed. One part asks whether a process
 * id with a given start time may still be running; the other clears run folders, taking that
 * answer from a callback so that the test can decide it per process id.
 */
#include "ov-export/job/stale_temporaries.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "exporter_test_support.hpp"

namespace ov::exporter {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// Milliseconds since the Unix epoch, the unit in which a run's start is compared; 1000 is thus one
// second into 1970.
std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Sorted because directory iteration has no fixed order. Subfolders are listed by name but not
// entered.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StaleTemporaries, ARunIsGoneWhenItsProcessEndedOrItsIdWasReused) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  EXPECT_TRUE(run_process_may_live(self, now_ms()));
  EXPECT_FALSE(run_process_may_live(self, 1000));  // this process did not run in 1970
  const pid_t child = ::fork();
  // _exit leaves without running the exit handlers or flushing the buffers copied from the test
  // process.
  if (child == 0) ::_exit(0);
  // Until it is waited for, an ended child remains as a zombie that still holds its process id.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(run_process_may_live(static_cast<std::uint32_t>(child), now_ms()));
}

TEST(StaleTemporaries, OnlyTheHiddenTemporariesOfGoneRunsAreRemoved) {
  ScratchFolder scratch;
  const fs::path out = scratch.path();
  const std::vector<std::string> temporaries{".work-0",
                                             ".work-12",
                                             ".a.stl.ov-77-3",
                                             ".a.stl.ov-77-0000000000000003.tmp",
                                             ".export-report.json.tmp-0123456789abcdef",
                                             ".a.stl.ov-write.lock"};
  // Near misses that must stay: a work folder without a number, a temporary naming process 78
  // inside the folder of 77, and names of other shapes.
  const std::vector<std::string> others{".work-x", ".a.stl.ov-78-3", ".a.stl.tmp-0123",
                                        ".notes",  "a.stl",          "progress.jsonl"};
  // The callback shows how a name is read: KZ-5-77 gives start 5 and process 77. The last two
  // names do not fit that form.
  for (const char* run : {"KZ-5-77", "KZ-5-99", "KZ-5-42", "KZ-x-77", "other"}) {
    fs::create_directories(out / run);
    for (const auto& name : temporaries) {
      if (name.starts_with(".work-")) {
        // The inner folder makes the removal work on a work folder that is not empty.
        fs::create_directories(out / run / name / "exchange");
      } else {
        std::ofstream(out / run / name) << "x";
      }
    }
    for (const auto& name : others) {
      if (name == ".work-x") {
        fs::create_directories(out / run / name);
      } else {
        std::ofstream(out / run / name) << "x";
      }
    }
  }
  // A link named like a run folder is not followed.
  fs::create_directory_symlink(out / "other", out / "KZ-6-77");
  // Taken before the removal, as the full listing that untouched folders must still match.
  const auto all = names_in(out / "other");

  std::vector<std::uint32_t> asked;
  remove_stale_temporaries(out, 42, [&](std::uint32_t pid, std::uint64_t started) {
    EXPECT_EQ(started, 5u);
    asked.push_back(pid);
    return pid == 99;  // 77 is gone, 99 may still run, 42 is this process
  });
  std::sort(asked.begin(), asked.end());
  // Process 42 is passed in as the caller's own, so it is kept without being asked about. The
  // linked folder is not asked about either, or 77 would appear twice.
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{77, 99}));
  EXPECT_EQ(names_in(out / "KZ-5-77"),
            (std::vector<std::string>{".a.stl.ov-78-3", ".a.stl.tmp-0123", ".notes", ".work-x",
                                      "a.stl", "progress.jsonl"}));
  for (const char* kept : {"KZ-5-99", "KZ-5-42", "KZ-x-77", "other"})
    EXPECT_EQ(names_in(out / kept), all) << kept;
}

}  // namespace
}  // namespace ov::exporter
