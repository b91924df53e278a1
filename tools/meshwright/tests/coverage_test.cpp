/*
 * Tests the rule that the manifest lines of one source name each appearance group of its sidecar
 * exactly once. Each test writes a sidecar file, builds manifest lines with line() and compares
 * the text from fault(), where an empty string means accepted. The sidecar has to be written
 * before fault() runs, because the check reads it from disk.
 */
#include "meshwright/coverage.hpp"

#include <gtest/gtest.h>

#include "test_files.hpp"

namespace ov::meshwright {
namespace {

using testing::kzaf_bytes;

// Bit 63 of a sidecar word is a flag and the ID is the 63 bits below it, so 1 and 1 | k_flag name
// the same group.
constexpr std::uint64_t k_flag = std::uint64_t{1} << 63;

class Coverage : public testing::TempFolder {
 protected:
  // Lines made with the defaults differ in their ID alone, as lines of one source must.
  MeshManifestPart line(std::uint64_t id, std::uint32_t count = 3, const char* mesh = "m.bin",
                        const char* sidecar = "m.af") {
    MeshManifestPart p;
    p.path = dir_ / mesh;
    p.precise_f64 = true;
    p.triangle_count = count;
    p.sidecar_path = dir_ / sidecar;
    p.face_appearance_id = id;
    return p;
  }
  std::string fault(const std::vector<MeshManifestPart>& parts) {
    try {
      check_source_appearance_coverage(parts);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(Coverage, EveryGroupExactlyOnce) {
  file("m.af", kzaf_bytes({1, 1 | k_flag, 2}));
  EXPECT_EQ(fault({line(1), line(2)}), "");
  EXPECT_EQ(fault({line(2), line(1)}), "");
  constexpr const char* omits = "Manifest omits or invents a source appearance group";
  // First a group left without a line, then an ID, 3, that the sidecar does not hold.
  EXPECT_EQ(fault({line(1)}), omits);
  EXPECT_EQ(fault({line(1), line(2), line(3)}), omits);
  constexpr const char* inconsistent = "Duplicate or inconsistent source appearance component";
  EXPECT_EQ(fault({line(1), line(1)}), inconsistent);
  EXPECT_EQ(fault({line(1), line(2, 3, "other.bin")}), inconsistent);
  EXPECT_EQ(fault({line(1), line(2, 4)}), inconsistent);
  // Flag bits do not make IDs distinct.
  file("five.af", kzaf_bytes({5 | k_flag, 5}));
  EXPECT_EQ(fault({line(5, 2, "m.bin", "five.af")}), "");
  // Lines without a sidecar take no part.
  MeshManifestPart stl;
  // No such file is written, so the check has to pass without its contents.
  stl.path = dir_ / "missing.stl";
  EXPECT_EQ(fault({stl}), "");
}

TEST_F(Coverage, SidecarLayoutFaults) {
  const std::string good = kzaf_bytes({1, 1, 2});
  const struct {
    std::string bytes;
    const char* message;
  } cases[] = {
      {good.substr(0, 7), "Invalid source appearance coverage header"},
      {"KZAFV2" + good.substr(6), "Invalid source appearance coverage header"},
      {kzaf_bytes({1, 2}), "Invalid source appearance coverage header"},  // count differs
      {good.substr(0, good.size() - 1), "Truncated appearance coverage"},
      {good + '\0', "Extra source appearance data"},
  };
  for (const auto& c : cases) {
    file("m.af", c.bytes);
    EXPECT_EQ(fault({line(1), line(2)}), c.message) << c.bytes.size();
  }
  // A sidecar that cannot be opened gives the header message too.
  EXPECT_EQ(fault({line(1, 3, "m.bin", "absent.af")}), "Invalid source appearance coverage header");
}

}  // namespace
}  // namespace ov::meshwright
