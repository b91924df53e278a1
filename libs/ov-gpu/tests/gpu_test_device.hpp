// The headless device of the GPU tests: software adapters allowed, skipped where no OpenGL 4.5
// context can be made.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ov-gpu/device.hpp"

namespace ov::gpu::testing {

inline std::shared_ptr<Device> open_test_device(std::string& why) {
  auto device = Device::open_headless(true);
  if (!device) {
    why = "no headless OpenGL 4.5 context: " + device.error();
    return nullptr;
  }
  return *device;
}

}  // namespace ov::gpu::testing

// Declares `device` in the test body, or skips the test.
#define OV_GPU_TEST_DEVICE(device)                                  \
  std::string device##_why;                                         \
  auto device = ::ov::gpu::testing::open_test_device(device##_why); \
  if (device == nullptr) GTEST_SKIP() << device##_why
