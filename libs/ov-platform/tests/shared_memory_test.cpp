/*
 * Exercises named shared memory and a named robust mutex against real POSIX objects. Some tests
 * build an object with raw shm_open calls to set up a state that a plain open would not give, then
 * check how the library treats it. Names for real objects come from the fixture, which removes
 * them afterwards.
 */
#include "ov-platform/shared_memory.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace ov::platform {
namespace {

// A name of this test process's own, removed again at the end of each test.
class SharedMemoryTest : public ::testing::Test {
 protected:
  std::string name(const char* suffix) {
    // The process id keeps test runs going on at the same time apart; suffixes must differ only
    // within one test.
    std::string n = "/ov-platform-test." + std::to_string(::getpid()) + "." + suffix;
    names_.push_back(n);
    return n;
  }
  void TearDown() override {
    // Runs after a failed ASSERT too, so no object outlives its test.
    for (const auto& n : names_) unlink_shared_memory(n);
  }
  std::vector<std::string> names_;
};

TEST_F(SharedMemoryTest, CreatesPrivateZeroedObjectAndReopensIt) {
  const auto n = name("a");
  const mode_t old_mask = ::umask(0);  // a wide umask must not widen the object
  auto first = SharedMemory::open(n, 100);
  ::umask(old_mask);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->created());
  for (std::byte b : first->bytes()) ASSERT_EQ(b, std::byte{0});
  first->bytes()[7] = std::byte{42};

  const int fd = ::shm_open(n.c_str(), O_RDONLY, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  ::close(fd);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = SharedMemory::open(n, 100);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->created());
  EXPECT_EQ(second->bytes()[7], std::byte{42});
}

TEST_F(SharedMemoryTest, RefusesObjectsItCannotTrust) {
  const auto wrong_size = name("size");
  // The handle is gone at the end of this statement, but the object keeps its name and its 100
  // bytes, so the next open meets an existing object of another size.
  ASSERT_TRUE(SharedMemory::open(wrong_size, 100).has_value());
  EXPECT_EQ(SharedMemory::open(wrong_size, 200).error(), SharedMemoryError::size_mismatch);

  const auto too_open = name("mode");
  const int fd = ::shm_open(too_open.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // Unlike the mode given to shm_open, fchmod is not filtered by the umask. The size is then set
  // to match, leaving the mode as the reason for refusal.
  ASSERT_EQ(::fchmod(fd, 0644), 0);
  ASSERT_EQ(::ftruncate(fd, 100), 0);
  ::close(fd);
  EXPECT_EQ(SharedMemory::open(too_open, 100).error(), SharedMemoryError::foreign_object);

  for (const char* bad : {"", "/", "no-slash", "/a/b"})
    EXPECT_EQ(SharedMemory::open(bad, 100).error(), SharedMemoryError::name_invalid) << bad;
}

TEST_F(SharedMemoryTest, EmptyObjectLeftByADeadCreatorIsSized) {
  const auto n = name("empty");
  // Without ftruncate the object stays at zero bytes, like one whose creator died between creating
  // and sizing it.
  const int fd = ::shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  auto sized = SharedMemory::open(n, 64, /*size_empty_object=*/true);
  ASSERT_TRUE(sized.has_value());
  EXPECT_EQ(sized->bytes().size(), 64u);
}

TEST_F(SharedMemoryTest, HolderKilledWhileLockedDoesNotWedgeOthers) {
  const auto n = name("mutex");
  auto mutex = SharedRobustMutex::open(n);
  ASSERT_TRUE(mutex.has_value());

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto own = SharedRobustMutex::open(n);
    if (!own || own->lock() != RobustLockResult::acquired) ::_exit(1);
    char c = 1;
    // Sent only once the lock is held, so the parent's kill cannot come before the child owns the
    // mutex.
    [[maybe_unused]] auto w = ::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);

  // The owner's death is reported to the first locker only; after its unlock the mutex works
  // normally again.
  EXPECT_EQ(mutex->lock(), RobustLockResult::acquired_owner_dead);
  mutex->unlock();
  EXPECT_EQ(mutex->lock(), RobustLockResult::acquired);
  mutex->unlock();
}

}  // namespace
}  // namespace ov::platform
