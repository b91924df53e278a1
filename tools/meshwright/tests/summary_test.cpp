/*
 * Checks the text a mesh run reports, character for character, and the cap on the combined
 * triangle count. The tests share no state. The longest one fills a single report and renders it
 * once per mode, changing only the fields that should alter the tail of the line, so a renamed or
 * reordered JSON member fails it.
 */
#include "meshwright/summary.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ov::meshwright {
namespace {

// Nine significant digits with trailing zeros dropped. The exponent decides the form: 123456789
// (exponent 8) stays plain while 1234567890.5 (exponent 9) turns scientific, and 0.0001 stays
// plain while 0.0000123 does not.
TEST(Summary, DurationsInTheNineDigitGeneralForm) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0.0, "0"},
               {0.5, "0.5"},
               {0.0000123, "1.23e-05"},
               {1.234567891, "1.23456789"},
               {12.0000000001, "12"},
               {1234567890.5, "1.23456789e+09"},
               {0.0001, "0.0001"},
               {123456789.0, "123456789"}};
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.seconds), c.text);
}

TEST(Summary, TwentyMillionTrianglesInTotal) {
  std::uint64_t total = 0;
  add_part_triangles(total, 19'999'999);
  add_part_triangles(total, 1);
  // The limit is inclusive: 19,999,999 + 1 passes, and one more triangle throws.
  EXPECT_EQ(total, 20'000'000u);
  EXPECT_THROW(
      {
        try {
          add_part_triangles(total, 1);
        } catch (const std::runtime_error& e) {
          // The message is checked here, then the exception is rethrown so that EXPECT_THROW still
          // sees its type.
          EXPECT_STREQ(e.what(), "Combined mesh triangle count exceeds 20 million");
          throw;
        }
      },
      std::runtime_error);
}

TEST(Summary, MembersInOrderPerMode) {
  MeshRunReport r;
  r.vertices = 9;
  r.triangles = 3;
  r.normal_seconds = 0.5;
  MeshPartSummary p;
  p.final_object_index = 7;
  p.vertices = 9;
  p.triangles = 3;
  p.closed = false;
  // Three different values show which count lands under which JSON name.
  p.counts = {1, 2, 3};
  r.parts = {p, p};
  // The parts now differ, which proves that part_index is the position in the vector (0, 1) while
  // final_object_index is the stored value (7, 2).
  r.parts[1].final_object_index = 2;
  r.parts[1].precise_f64 = true;
  r.parts[1].source_component_closed = true;
  const std::string objects =
      "\"objects\":[{\"part_index\":0,\"final_object_index\":7,\"vertices\":9,\"triangles\":3,"
      "\"precise_f64\":false,\"closed\":false,\"source_component_closed\":false,"
      "\"normal_recovered_faces\":1,\"collinear_faces_preserved\":2,"
      "\"collapsed_zero_area_faces_omitted\":3},{\"part_index\":1,\"final_object_index\":2,"
      "\"vertices\":9,\"triangles\":3,\"precise_f64\":true,\"closed\":false,"
      "\"source_component_closed\":true,\"normal_recovered_faces\":1,"
      "\"collinear_faces_preserved\":2,\"collapsed_zero_area_faces_omitted\":3}]";
  const std::string head =
      "{\"schema\":\"KZ-NATIVE-MESH-3DM-1\",\"mode\":\"write\",\"object_count\":2,\"vertices\":9,"
      "\"triangles\":3,\"units\":\"mm\",\"official_readback\":true,"
      "\"coordinates_topology_exact\":true,\"vertex_normals_exact\":true,\"construct_seconds\":0,"
      "\"normal_seconds\":0.5,\"write_seconds\":0,\"read_seconds\":0,\"verify_seconds\":0,"
      "\"total_seconds\":0,";
  EXPECT_EQ(summary_line(r), head + objects + ",\"buffer_compression\":true}\n");

  // Verify mode leaves out buffer_compression altogether, so the line closes right after the
  // objects.
  r.mode = MeshMode::verify;
  auto verify = summary_line(r);
  EXPECT_EQ(verify.find("buffer_compression"), std::string::npos);
  EXPECT_TRUE(verify.ends_with(objects + "}\n"));

  r.mode = MeshMode::assemble;
  r.buffer_compression = false;
  // The appearance goes in as raw JSON, not as a quoted string, so it must already be valid JSON.
  r.appearance = "{\"mappings\":0}";
  EXPECT_TRUE(summary_line(r).ends_with(
      objects + ",\"buffer_compression\":false,\"appearance\":{\"mappings\":0}}\n"));
}

}  // namespace
}  // namespace ov::meshwright
