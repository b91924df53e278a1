/*
 * Checks how a source path becomes the stem of an output name and which outputs are then found in
 * a run folder. sanitize_output_stem cleans the name, output_stem puts the task number in front,
 * and output_file_names looks for that stem on disk, with its first argument choosing the format.
 */
#include "ov-export/job/output_names.hpp"

#include <gtest/gtest.h>

#include "exporter_test_support.hpp"

namespace ov::exporter {
namespace {

TEST(OutputNames, StemsAreSanitized) {
  const std::string letters80(80, 'a');
  // Just the last extension goes, dots and spaces at the ends are trimmed, and a name with nothing
  // left becomes "model". Two limits apply: 80 letters are cut to 70 characters, while 70
  // three-byte characters would take 210 bytes and are cut to 50, which is 150 bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"/p/ring.big.jcd", "ring.big"},
      {"/p/.hidden", "hidden"},
      {"/p/..", "model"},
      {"/p/a|b*c.jcd", "a_b_c"},
      {"/p/" + letters80 + ".jcd", std::string(70, 'a')},
      {"/p/" + std::string(75, 'a') + "?.jcd", std::string(70, 'a')},
      {"/p/  x. .jcd", "x"},
      {"/p/. .. .jcd", "model"},
      {"/p/tab\there.jcd", "tab_here"},
      {"/p/bad\xff.jcd", "bad\xef\xbf\xbd"},
      // 70 characters of three bytes each: cut at 150 bytes, a character boundary.
      {"/p/" +
           [] {
             std::string s;
             for (int i = 0; i < 70; ++i) s += "钻";
             return s;
           }() +
           ".jcd",
       [] {
         std::string s;
         for (int i = 0; i < 50; ++i) s += "钻";
         return s;
       }()},
  };
  for (const auto& [path, stem] : cases) EXPECT_EQ(sanitize_output_stem(path), stem) << path;
  // The index counts from 0 and the printed number from 1. Four digits is a minimum width, so
  // index 9999 grows to five digits.
  EXPECT_EQ(output_stem(0, "/p/ring.jcd"), "0001-ring");
  EXPECT_EQ(output_stem(9999, "/p/ring.jcd"), "10000-ring");
}

TEST(OutputNames, ListsOnlyExistingOutputsOfTheFormat) {
  testing::ScratchFolder run;
  const auto& f = run.path();
  EXPECT_TRUE(output_file_names(0, f, "0001-ring").empty());
  run.write("0001-ring.3dm.json", "{}");
  EXPECT_EQ(output_file_names(2, f, "0001-ring"),
            std::vector<std::filesystem::path>{f / "0001-ring.3dm.json"});
  // An output may be a folder: format 3 is found through this directory.
  std::filesystem::create_directory(f / "0001-ring-GoZ");
  EXPECT_EQ(output_file_names(3, f, "0001-ring").size(), 1u);
  std::filesystem::create_directory(f / "0001-ring.bmp");
  std::filesystem::create_directory(f / "0001-ring.pdf");
  EXPECT_TRUE(output_file_names(1, f, "0001-ring").empty());
  EXPECT_EQ(output_file_names(4, f, "0001-ring").size(), 1u);
  run.write("0001-ring.jpg", "x");
  EXPECT_EQ(output_file_names(5, f, "0001-ring").size(), 1u);
  // A format number past the last one gives an empty list, not a failure.
  EXPECT_TRUE(output_file_names(6, f, "0001-ring").empty());
}

}  // namespace
}  // namespace ov::exporter
