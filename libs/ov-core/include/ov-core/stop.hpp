#pragma once
// The one way a broken promise between our own functions stops the program. Bad bytes and bad
// user parameters are never stopped on: they return an error value (std::expected) instead.
// Active in every build type.

#include <expected>
#include <optional>
#include <string_view>
#include <utility>

namespace ov::core {

// The text written before every stop message, e.g. "ov: broken precondition: block shorter
// than 64 bytes".
inline constexpr std::string_view k_stop_prefix = "ov: broken precondition: ";

// Writes k_stop_prefix, `what` and a newline to standard error (a failed write is ignored)
// and aborts. Never returns, never throws.
[[noreturn]] void stop(std::string_view what) noexcept;

// Stops with `what` unless `holds`.
inline void require(bool holds, std::string_view what) {
  if (!holds) [[unlikely]]
    stop(what);
}

// The value of `result`, or a stop with `what` when it holds an error: for results whose
// success the caller has already guaranteed (a gcd divides, a validated coordinate converts).
template <class T, class E>
T value_or_stop(std::expected<T, E>&& result, std::string_view what) {
  if (!result) [[unlikely]]
    stop(what);
  return std::move(*result);
}

// The value of `result`, or a stop with `what` when it is empty.
template <class T>
T value_or_stop(std::optional<T>&& result, std::string_view what) {
  if (!result) [[unlikely]]
    stop(what);
  return std::move(*result);
}

}  // namespace ov::core
