#pragma once
// The guard around the solid backend's entry points: whatever the kernel throws while it
// works (an internal error, an exhausted allocation, any other exception) becomes one
// ordinary error, and the caller's input, which these operations only read, stays as it was.

#include <cxxabi.h>

#include <expected>
#include <string_view>
#include <type_traits>

#include "ov-solid/solid_error.hpp"

namespace ov::solid {

inline constexpr std::string_view kPanicMessage =
    "solid backend panicked; source geometry was not changed";

// Runs body() and returns its result; an exception escaping it is discarded and reported as
// kPanicMessage. body must return std::expected<T, SolidError>. Thread cancellation unwinding
// is passed on, never swallowed.
template <class Body>
auto run_guarded(Body&& body) -> std::invoke_result_t<Body&> {
  using Result = std::invoke_result_t<Body&>;
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return Result(std::unexpect, SolidError{std::string(kPanicMessage)});
  }
}

}  // namespace ov::solid
