#pragma once
// The CPU image budget: how many threads the rasteriser's pool may use, fixed at most once
// per process and only before the pool exists; and the thread-count variables read when no
// budget is fixed.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace ov::raster {

enum class CpuImagePoolError {
  already_initialized,  // "CPU image pool already initialized"
  already_configured    // "CPU image budget already configured"
};

std::string_view to_string(CpuImagePoolError error);

// Fixes the CPU image budget to `threads` clamped to 1..processor count (0 gives 1). Refused,
// changing nothing, once the pool exists or when a budget was fixed before (the first stays).
// Serialised with the pool's creation.
std::expected<void, CpuImagePoolError> configure_cpu_image_pool(std::uint64_t threads);

// The fixed budget, or nothing when none was configured.
std::optional<std::uint64_t> cpu_image_budget();

// A thread count from the environment: an optional single leading '+' and decimal digits that
// fit in 64 bits; anything else (unset, not UTF-8, empty, a sign alone, '-', spaces, exponents,
// overflow) gives `fallback`. A result of 0 (also a fallback of 0) becomes 1. Read afresh at
// every call.
std::uint64_t read_thread_count_env(const char* name, std::uint64_t fallback);

// The parsing step of read_thread_count_env, without the raising to 1: nothing when invalid.
std::optional<std::uint64_t> parse_thread_count(std::string_view text);

}  // namespace ov::raster
