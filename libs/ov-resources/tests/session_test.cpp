// Coordination between real processes through the session's shared objects. Every test uses a
// session name of its own and removes its objects afterwards.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "ov-platform/shared_memory.hpp"
#include "ov-resources/budget.hpp"
#include "ov-resources/coordinator.hpp"
#include "ov-resources/memory_reservation.hpp"

namespace ov::resources {
namespace {

// The machine, with the shared tick moved forward at will (refreshes are 1000 ms apart).
class ShiftedProbe final : public SystemProbe {
 public:
  std::uint32_t current_process_id() override { return machine_probe().current_process_id(); }
  platform::ProcessQuery query_process(std::uint32_t pid) override {
    return machine_probe().query_process(pid);
  }
  std::optional<platform::MemoryStatus> query_memory() override {
    return machine_probe().query_memory();
  }
  std::optional<platform::SystemTimes> query_system_times() override {
    return machine_probe().query_system_times();
  }
  std::uint64_t tick_ms() override { return machine_probe().tick_ms() + shift; }
  std::uint64_t monotonic_ms() override { return machine_probe().monotonic_ms() + shift; }
  std::uint32_t processor_count() override { return machine_probe().processor_count(); }
  // Milliseconds added to both clocks. Raising it by 1000 makes a refresh due without sleeping.
  std::uint64_t shift = 0;
};

// Hands out session names and remembers them, because POSIX shared memory objects outlive the
// processes that made them until they are unlinked.
class SessionTest : public ::testing::Test {
 protected:
  std::string session(const char* tag) {
    // The process id keeps simultaneous runs of this test program out of each other's sessions.
    std::string s = fmt::format("ov-resources-test-{}-{}", ::getpid(), tag);
    sessions_.push_back(s);
    return s;
  }
  // Runs even when an ASSERT ends a test early. A forked peer never gets here, since it parks
  // until it is killed.
  void TearDown() override {
    for (const auto& s : sessions_) {
      platform::unlink_shared_memory(coordinator_object_name(s, "lock"));
      platform::unlink_shared_memory(coordinator_object_name(s, "ledger"));
    }
  }
  // Runs `child` in a forked process that reports readiness and then waits to be killed.
  template <class F>
  pid_t start_peer(F child) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      // The result travels as a byte through the pipe, because a failed expectation in the child
      // would not reach the parent's test result.
      const char ok = child() ? 1 : 0;
      [[maybe_unused]] auto w = ::write(ready[1], &ok, 1);
      // The child must not return into the test framework, or it would run the rest of the tests a
      // second time. pause() comes back after a handled signal, hence the loop.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    // Blocks until the child has finished its setup. As the parent has closed its own write end, a
    // child that dies early yields end of file and a failed expectation, not a hang.
    EXPECT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 1);
    ::close(ready[0]);
    return pid;
  }
  // SIGKILL runs no destructors, so whatever the peer charged stays in the ledger. Waiting for it
  // also reaps it; until then its id would linger as a zombie.
  static void kill_peer(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  std::vector<std::string> sessions_;
};

TEST(SessionNames, EncodeTheSessionSoNoValueMovesTheObject) {
  const std::string prefix = fmt::format("/OrvaCad.Resources.3.{}.", ::geteuid());
  EXPECT_EQ(coordinator_object_name("desktop", "lock"), prefix + "desktop.lock");
  EXPECT_EQ(coordinator_object_name("", "ledger"), prefix + ".ledger");
  // Dots and slashes become %2E and %2F, so the text cannot add path components to the object
  // name.
  EXPECT_EQ(coordinator_object_name("../a/b", "lock"), prefix + "%2E%2E%2Fa%2Fb.lock");
  EXPECT_EQ(coordinator_object_name("批", "lock"), prefix + "%E6%89%B9.lock");
  // If the percent sign passed through unencoded, both names would contain a%2E and two sessions
  // would share one object.
  EXPECT_NE(coordinator_object_name("a.", "lock"), coordinator_object_name("a%2E", "lock"));
  const std::string hashed = coordinator_object_name(std::string(200, 'x'), "lock");
  // The 65 characters are the tilde and 64 more that stand in for the long session name; the 5 are
  // ".lock".
  EXPECT_EQ(hashed.size(), prefix.size() + 65 + 5);
  EXPECT_EQ(hashed[prefix.size()], '~');
  // Long names that differ only in length must stay apart, so cutting them short would not do.
  EXPECT_NE(hashed, coordinator_object_name(std::string(201, 'x'), "lock"));

  struct Row {
    const char* value;  // null: unset
    const char* session;
  };
  // A variable that is set but empty names the empty session, unlike an unset one. The bytes ff fe
  // and the encoded surrogate ed a0 80 are both ill-formed UTF-8 and fall back to "desktop".
  for (const Row& row : {Row{nullptr, "desktop"}, Row{"", ""}, Row{"\xff\xfe", "desktop"},
                         Row{"\xed\xa0\x80", "desktop"}, Row{"batch 2", "batch 2"}}) {
    if (row.value == nullptr)
      ::unsetenv("OV_RESOURCE_SESSION");
    else
      ::setenv("OV_RESOURCE_SESSION", row.value, 1);
    EXPECT_EQ(session_name(), row.session) << (row.value ? row.value : "(unset)");
  }
  ::unsetenv("OV_RESOURCE_SESSION");
}

TEST_F(SessionTest, ProcessesOfOneSessionShareAndADeadPeersChargeIsFreed) {
  const std::string name = session("share");
  // The peer is forked before this process opens its own coordinator, so it inherits none and
  // registers under its own process id.
  const pid_t a = start_peer([&] {
    // Both are kept (never destroyed) while the peer waits to be killed.
    auto* coordinator = Coordinator::open(name, machine_probe()).release();
    auto* reservation = new MemoryReservation(*coordinator);
    return coordinator->shared() && reservation->try_resize(10 * k_mib, 0, /*force=*/true) &&
           coordinator->admit_workers(1, false).admitted;
  });
  ShiftedProbe probe;
  auto b = Coordinator::open(name, probe);
  ASSERT_TRUE(b->shared());
  ResourceStatus seen = b->resource_status();
  // The two are the parked peer and this process.
  EXPECT_EQ(seen.live_processes, 2u);
  EXPECT_EQ(seen.reserved, 10 * k_mib);
  EXPECT_EQ(seen.workers_in_use, 1u);

  // The same process in a second session sees only itself, since each session has its own ledger.
  auto other = Coordinator::open(session("other"), probe);
  ASSERT_TRUE(other->shared());
  EXPECT_EQ(other->resource_status().reserved, 0u);
  EXPECT_EQ(other->resource_status().live_processes, 1u);

  kill_peer(a);
  // The dead peer's slot is cleared by a refresh, and refreshes are throttled; 1000 ms is exactly
  // when the next one is due.
  probe.shift += 1000;
  seen = b->resource_status();
  EXPECT_EQ(seen.live_processes, 1u);
  EXPECT_EQ(seen.reserved, 0u);
  EXPECT_EQ(seen.workers_in_use, 0u);
}

TEST_F(SessionTest, PeerKilledWhileHoldingTheLockDoesNotWedgeTheSession) {
  const std::string name = session("wedge");
  const pid_t holder = start_peer([&] {
    auto store = open_session_store(name);
    if (!store) return false;
    (void)store->lock();
    (void)new std::shared_ptr<LedgerStore>(store);  // keep it mapped while parked
    // The child reports success without having called unlock, so the kill finds it still inside
    // the locked section.
    return true;
  });
  kill_peer(holder);
  auto coordinator = Coordinator::open(name, machine_probe());
  ASSERT_TRUE(coordinator->shared());
  EXPECT_EQ(coordinator->resource_status().live_processes, 1u);
  // Asking a second time shows that the lock can be taken again after its first use following the
  // peer's death.
  EXPECT_EQ(coordinator->resource_status().live_processes, 1u);
}

TEST_F(SessionTest, CorruptHeaderIsResetAndUntrustedObjectsAreNotUsed) {
  const std::string name = session("header");
  auto coordinator = Coordinator::open(name, machine_probe());
  ASSERT_TRUE(coordinator->shared());
  (void)coordinator->resource_status();
  {
    // Maps the coordinator's ledger a second time by name, so the writes below land in the memory
    // it is using. The mapping goes away with the scope.
    auto raw = platform::SharedMemory::open(coordinator_object_name(name, "ledger"),
                                            sizeof(ResourceLedger));
    ASSERT_TRUE(raw.has_value());
    auto& ledger = *reinterpret_cast<ResourceLedger*>(raw->bytes().data());
    ledger.header.magic = 0xdeadbeef;
    ledger.slots[100].process_id = 1;  // would count as live (init) if kept
  }
  // The wrong magic makes this call reset the ledger, which also wipes this process's own slot;
  // the count of 1 shows that it was claimed again.
  const ResourceStatus status = coordinator->resource_status();
  EXPECT_EQ(status.live_processes, 1u);
  EXPECT_EQ(coordinator->ledger_copy().header.magic, k_ledger_magic);

  // A lock object anyone may open is not trusted: the process coordinates only with itself.
  const std::string open_name = session("too-open");
  const std::string lock = coordinator_object_name(open_name, "lock");
  const int fd = ::shm_open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // The mode given to shm_open is filtered by the umask, for example 0666 with umask 022 gives
  // 0644. fchmod sets the bits exactly.
  ASSERT_EQ(::fchmod(fd, 0666), 0);
  // Given the size of a real lock object, so that a wrong size cannot be what turns it down.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(platform::SharedRobustMutex::object_size())), 0);
  ::close(fd);
  // Opening still yields a working coordinator whose status can be read; only sharing is off.
  auto fallback = Coordinator::open(open_name, machine_probe());
  EXPECT_FALSE(fallback->shared());
  EXPECT_FALSE(fallback->resource_status().shared);
}

}  // namespace
}  // namespace ov::resources
