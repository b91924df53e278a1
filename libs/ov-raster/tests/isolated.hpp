#pragma once
// The raster pool and the CPU image budget are process-wide and set once: each case runs in a
// fresh child process. The body returns "" on success or a description of the failure, which
// the child prints before exiting with 1.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#define EXPECT_ISOLATED(...)                                        \
  do {                                                              \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                 \
    EXPECT_EXIT(                                                    \
        {                                                           \
          const std::string isolated_failure_ = (__VA_ARGS__)();    \
          if (!isolated_failure_.empty()) {                         \
            std::fputs((isolated_failure_ + "\n").c_str(), stderr); \
            std::_Exit(1);                                          \
          }                                                         \
          std::_Exit(0);                                            \
        },                                                          \
        ::testing::ExitedWithCode(0), "");                          \
  } while (false)

// "" when `actual == expected`, else a line naming what differed.
template <class A, class B>
std::string check_eq(const char* what, const A& actual, const B& expected) {
  if (actual == expected) return {};
  return fmt::format("{}: got {}, expected {}\n", what, actual, expected);
}
