#pragma once
// Waiting on a 32-bit word until its value changes, with a time limit (a futex wait; the
// standard's atomic wait has no time limit).

#include <atomic>
#include <chrono>
#include <cstdint>

namespace ov::platform {

// Returns when `word` may differ from `old`, when woken, or after about `timeout`; callers
// re-check the word (wake-ups may be spurious). Only waiters of this process are woken.
void wait_for_change(const std::atomic<std::uint32_t>& word, std::uint32_t old,
                     std::chrono::milliseconds timeout);

// Wakes one or all waiters of `word` (std::atomic::notify_* would do for waits without a
// limit; this pairs with wait_for_change).
void wake_one(std::atomic<std::uint32_t>& word);
void wake_all(std::atomic<std::uint32_t>& word);

}  // namespace ov::platform
