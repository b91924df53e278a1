/*
 * Checks read_scripted_memory, which reads total and available memory from a text file as two
 * whole numbers of MiB and returns them in bytes, or nothing if the text does not fit.
 */
#include "kz-exporter/ui/shell/scripted_memory.hpp"

#include <gtest/gtest.h>

#include "../../../../../libs/ov-export/tests/exporter_test_support.hpp"

namespace ov::exporter {
namespace {

constexpr std::uint64_t kMib = 1024 * 1024;

TEST(ScriptedMemory, FiguresOfTheFile) {
  testing::ScratchFolder folder;
  struct Case {
    const char* text;
    std::optional<std::array<std::uint64_t, 2>> mib;  // total, available
  };
  // Any whitespace may separate the numbers, and available may equal total but not exceed it. A
  // missing, extra, negative or non-numeric field rejects the whole file.
  const Case cases[] = {
      {"16384 1024\n", std::array<std::uint64_t, 2>{16384, 1024}},
      {"  16384\t8192", std::array<std::uint64_t, 2>{16384, 8192}},
      {"100 100", std::array<std::uint64_t, 2>{100, 100}},
      {"100 101", std::nullopt},  // more available than there is
      {"16384", std::nullopt},
      {"16384 1024 5", std::nullopt},
      {"16384 lots", std::nullopt},
      {"-1 0", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto file = folder.write("memory.txt", c.text);
    const auto status = read_scripted_memory(file);
    ASSERT_EQ(status.has_value(), c.mib.has_value()) << c.text;
    if (!status) continue;
    // For example, 16384 MiB becomes 17179869184 bytes. The available figure also fills
    // available_page_file.
    EXPECT_EQ(status->total_physical, (*c.mib)[0] * kMib) << c.text;
    EXPECT_EQ(status->available_physical, (*c.mib)[1] * kMib) << c.text;
    EXPECT_EQ(status->available_page_file, (*c.mib)[1] * kMib) << c.text;
  }
  EXPECT_EQ(read_scripted_memory(folder.path() / "none.txt"), std::nullopt);
}

}  // namespace
}  // namespace ov::exporter
