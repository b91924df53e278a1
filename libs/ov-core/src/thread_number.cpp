#include "ov-core/thread_number.hpp"

#include <atomic>

#include <fmt/format.h>

namespace ov::core {
namespace {

std::atomic<std::uint64_t> g_next_thread_number{1};

// Static initialisation runs on the main thread before main(), so it takes number 1 whenever
// this file is linked (it is, as soon as anything asks for a number).
const std::uint64_t g_main_thread_number = current_thread_number();

}  // namespace

std::uint64_t current_thread_number() {
  thread_local const std::uint64_t number =
      g_next_thread_number.fetch_add(1, std::memory_order_relaxed);
  return number;
}

std::string current_thread_id_text() {
  return fmt::format("ThreadId({})", current_thread_number());
}

}  // namespace ov::core
