#pragma once
// Stops the program when a promise between our own functions is broken.
//
// Only impossible states reach these helpers: each call site names the guarantee that failed
// ("gcd divides numerator", "validated finite coordinate", ...), which is printed to standard
// error before the process aborts. Recoverable failures are error values, never routed here.

#include <expected>
#include <utility>

namespace ov::exact {

// Prints "internal error: <what>" to standard error and aborts.
[[noreturn]] void fatal(const char* what) noexcept;

// The value of `result`, or a fatal stop with `what` when it holds an error.
template <class T, class E>
T value_or_fatal(std::expected<T, E>&& result, const char* what) {
  if (!result) fatal(what);
  return std::move(*result);
}

}  // namespace ov::exact
