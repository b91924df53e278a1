/*
 * Tests how failures are reported: stop, require and value_or_stop end the process with a prefixed
 * message, internal_error throws, and CancelFlag passes a stop request between threads. The fatal
 * cases use death tests, which run the statement in a child process and match its stderr against a
 * pattern.
 */
#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>
#include <thread>

#include "ov-core/cancel.hpp"
#include "ov-core/internal_error.hpp"
#include "ov-core/stop.hpp"

namespace ov::core {
namespace {

TEST(Stop, WritesThePrefixedMessageAndAborts) {
  EXPECT_DEATH(stop("block shorter than 64 bytes"),
               "^ov: broken precondition: block shorter than 64 bytes\n");
  EXPECT_DEATH(require(false, "index outside the table"),
               "ov: broken precondition: index outside the table");
  // A condition that holds must let execution continue in this process.
  require(true, "never printed");
}

TEST(Stop, ValueOrStopPassesValuesOnAndStopsOnAnEmptyResult) {
  EXPECT_EQ(value_or_stop(std::expected<int, char>(7), "never printed"), 7);
  EXPECT_EQ(value_or_stop(std::optional<std::string>("kept"), "never printed"), "kept");
  EXPECT_DEATH(
      value_or_stop(std::expected<int, char>(std::unexpected('x')), "gcd divides numerator"),
      "^ov: broken precondition: gcd divides numerator\n");
  EXPECT_DEATH(value_or_stop(std::optional<int>(), "surface control-grid allocation failed"),
               "ov: broken precondition: surface control-grid allocation failed");
}

TEST(CancelFlag, CopiesShareOneFlagAcrossThreads) {
  CancelFlag flag;
  const CancelFlag copy = flag;
  EXPECT_FALSE(is_cancelled(&copy));
  // A null flag pointer counts as not cancelled.
  EXPECT_FALSE(is_cancelled(nullptr));
  // The thread cancels through its own copy; join() ensures that has happened before the checks.
  std::thread([flag] { flag.cancel(); }).join();
  EXPECT_TRUE(copy.is_cancelled());
  EXPECT_TRUE(is_cancelled(&flag));
}

TEST(InternalError, CarriesTheMessageWordForWord) {
  try {
    internal_error("robust engine: division by zero");
    // Reached only if internal_error returns, which it must not.
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "robust engine: division by zero");
  }
}

}  // namespace
}  // namespace ov::core
