/*
 * Blocks and wakes threads on a 32-bit atomic through the raw futex system call, using its
 * process-private operations on both sides so that waits and wakes match.
 */
#include "ov-platform/address_wait.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace ov::platform {
namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

long futex(const std::atomic<std::uint32_t>& word, int op, std::uint32_t value,
           const struct timespec* timeout) {
  return ::syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), op, value, timeout,
                   nullptr, 0);
}

}  // namespace

void wait_for_change(const std::atomic<std::uint32_t>& word, std::uint32_t old,
                     std::chrono::milliseconds timeout) {
  if (word.load(std::memory_order_acquire) != old) return;
  // A negative limit becomes 0, since the kernel rejects negative times; 1500 ms becomes 1 s and
  // 500,000,000 ns.
  const auto ms = timeout.count() < 0 ? 0 : timeout.count();
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  ts.tv_nsec = static_cast<long>((ms % 1000) * 1'000'000);
  // The kernel compares the word with old again before sleeping, so a change after the load is not
  // missed.
  futex(word, FUTEX_WAIT_PRIVATE, old, &ts);
}

void wake_one(std::atomic<std::uint32_t>& word) { futex(word, FUTEX_WAKE_PRIVATE, 1, nullptr); }

void wake_all(std::atomic<std::uint32_t>& word) {
  futex(word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

}  // namespace ov::platform
