/*
 * Pins down what the planar description parser accepts and the exact message for each refusal. The
 * helpers assemble a small description with one face and turn the parser's outcome into a string,
 * so that accepted and refused texts can sit in one table. Further tests cover number formats,
 * loop orientation, the point budget over the whole file and the size limit of the file reader.
 */
#include "brepwright/planar_brep_input.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace ov::brepwright {
namespace {

// One face header: flag, domain 0..10 x 0..10, the square patch in z = 0.
const std::string k_face = "0 0 10 0 10  0 0 0  10 0 0  0 10 0  10 10 0\n";
// Holds the point count and the points of one loop but no loop count, so callers put "1 " in
// front. It runs counter-clockwise along the border of the domain, which shows that border points
// are inside.
const std::string k_square = "4  0 0  10 0  10 10  0 10\n";

// The caller supplies everything from the loop count on. A single face encloses nothing, yet the
// parser accepts it with a volume of 1000, because it does not compare the volume with the
// geometry.
std::string one_face(const std::string& loops) {
  return "KZ_PLANAR_BREP_1\n1 1000 0.001\n" + k_face + loops;
}

// Gives the exception's text, or "accepted" if there was none. An exception that is not a
// runtime_error passes through and fails the test.
std::string message_of(const std::string& text) {
  try {
    parse_planar_brep_input(text);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "accepted";
}

// The cases follow the order in which the parser reads its fields. Several texts stop right after
// the bad field, which shows that it is refused before anything later is read.
TEST(PlanarBrepInput, FieldChecksInOrder) {
  const std::string head = "KZ_PLANAR_BREP_1 1 1000 0.001 ";
  struct Case {
    std::string text;
    std::string message;
  };
  // Some cases sit just beside a limit. The corner (10, 10, 0.001) breaks the parallelogram rule
  // by its z alone. The corners at x = 0, 1, 2, 3 do satisfy it, as 3 = 1 + 2, and fail only on
  // the zero cross product. The loop (0,0), (1,1), (2,2) has distinct neighbours but adds up to an
  // area of 0.
  const Case cases[] = {
      {"\n\n" + one_face("1 " + k_square), "accepted"},
      {"\xEF\xBB\xBF" + one_face("1 " + k_square), "Invalid planar Brep schema"},
      {"KZ_PLANAR_BREP_1x 1 1000 0.001", "Invalid planar Brep schema"},
      {"kz_planar_brep_1 1 1000 0.001", "Invalid planar Brep schema"},
      {"", "Invalid planar Brep schema"},
      {"KZ_PLANAR_BREP_1 0 1000 0.001", "Invalid count or orientation flag"},
      {"KZ_PLANAR_BREP_1 4097 1000 0.001", "Invalid count or orientation flag"},
      {"KZ_PLANAR_BREP_1 99999999999 1000 0.001", "Invalid count or orientation flag"},
      {"KZ_PLANAR_BREP_1 1", "Invalid finite numeric value"},
      {"KZ_PLANAR_BREP_1 1 inf 0.001", "Invalid finite numeric value"},
      {"KZ_PLANAR_BREP_1 1 1e400 0.001", "Invalid finite numeric value"},
      {"KZ_PLANAR_BREP_1 1 1.0000001e12 0.001", "Invalid finite numeric value"},
      {"KZ_PLANAR_BREP_1 1 0 0.001", "Invalid volume or modeling tolerance"},
      {"KZ_PLANAR_BREP_1 1 -5 0.001", "Invalid volume or modeling tolerance"},
      {"KZ_PLANAR_BREP_1 1 1000 0.0000009", "Invalid volume or modeling tolerance"},
      {"KZ_PLANAR_BREP_1 1 1000 1.5", "Invalid volume or modeling tolerance"},
      {"KZ_PLANAR_BREP_1 1 1e12 1e-6 " + k_face + "1 " + k_square, "accepted"},
      {"KZ_PLANAR_BREP_1 1 1e-12 1 " + k_face + "1 " + k_square, "accepted"},
      {head + "2 0 10 0 10", "Invalid count or orientation flag"},
      {head + "-1 0 10 0 10", "Invalid count or orientation flag"},
      {head + "0 5 5 0 10", "Invalid plane parameter domain"},
      {head + "0 0 10 3 2", "Invalid plane parameter domain"},
      {head + "0 0 10 0 10  0 0 0  10 0 0  0 10 0  10 10 0.001",
       "Only nondegenerate affine planar patches are supported"},
      {head + "0 0 10 0 10  0 0 0  1 0 0  2 0 0  3 0 0",
       "Only nondegenerate affine planar patches are supported"},
      {one_face("0"), "Invalid count or orientation flag"},
      {one_face("130"), "Invalid count or orientation flag"},
      {one_face("1 2 0 0 1 1"), "Invalid count or orientation flag"},
      {one_face("1 8193"), "Invalid count or orientation flag"},
      {one_face("1 4 0 0 10 0 10 10 0 10.0000001"), "Trim leaves surface parameter domain"},
      {one_face("1 4 0 0 10 0 10 10 0 nan"), "Invalid finite numeric value"},
      {one_face("1 4 0 0 10 0 10 10 0 0"), "Duplicate adjacent trim point"},
      {one_face("1 3 0 0 1 1 2 2"), "Degenerate trim loop"},
      {one_face("1 " + k_square + "\n \t\r\n"), "accepted"},
      {one_face("1 " + k_square + " 0"), "Unexpected trailing Brep data"},
      // An integer ends where a digit does not follow: "1.5" is 1 and then ".5".
      {one_face("1.5 " + k_square), "Invalid count or orientation flag"},
  };
  // The text is added to the failure output because many cases share a message and could not be
  // told apart by it.
  for (const auto& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;
}

// Covers a leading plus sign, a missing digit before or after the point, and both letters for the
// exponent. The four corners form an exact 1 by 10 rectangle and the loop has three points, so
// nothing but the number formats is on trial.
TEST(PlanarBrepInput, RealsInEveryDecimalForm) {
  const auto input = parse_planar_brep_input(
      "KZ_PLANAR_BREP_1 1 +5. 2.5e-3 0 -0.5 .5 0 1E1  -0.5 0 0  .5 0 0  -0.5 10 0  .5 10 0\n"
      "1 3  -0.5 0  .5 0  .5 10");
  // Exact equality is meant: text and literal must both give the nearest double.
  EXPECT_EQ(input.volume, 5.0);
  EXPECT_EQ(input.tolerance, 2.5e-3);
  EXPECT_EQ(input.faces[0].umin, -0.5);
  EXPECT_EQ(input.faces[0].umax, .5);
  EXPECT_EQ(input.faces[0].vmax, 10.0);
}

// In twice the signed area the outer loop comes in at -200 and the hole at +72, each the wrong
// sign for its place.
TEST(PlanarBrepInput, LoopsAreOriented) {
  // An outer loop given clockwise and a hole given counter-clockwise both come out reversed.
  const auto input =
      parse_planar_brep_input(one_face("2  4 0 0 0 10 10 10 10 0   4 2 2 8 2 8 8 2 8"));
  // The expected lists are the input read backwards, so each starts with the point that was given
  // last; a rotated list would fail although it describes the same loop.
  const auto& outer = input.faces[0].loops[0];
  const auto& hole = input.faces[0].loops[1];
  EXPECT_EQ(outer, (std::vector<UvPoint>{{10, 0}, {10, 10}, {0, 10}, {0, 0}}));
  EXPECT_EQ(hole, (std::vector<UvPoint>{{2, 8}, {8, 8}, {8, 2}, {2, 2}}));
}

TEST(PlanarBrepInput, TrimPointBudgetCountsTheWholeFile) {
  // 61 loops of 8192 points hold 499,712; a 62nd of 300 passes 500,000 and is refused as soon
  // as its count is read, before its points. A 62nd of 288 reaches exactly 500,000 and is
  // accepted (its missing points then fail, which shows the count passed).
  std::string big = " 8192 0 0";
  // The points climb the border u = 10 from v = 0 to 8.19. With (0,0) in front they form a
  // triangle, so the loop has an area, no equal neighbours and no point outside the domain, and
  // only the budget can stop it. The six decimals of to_string keep steps of 0.001 apart.
  for (int k = 0; k < 8191; ++k) big += " 10 " + std::to_string(k * 0.001);
  std::string loops = "62";
  for (int l = 0; l < 61; ++l) loops += big;
  EXPECT_EQ(message_of(one_face(loops + " 300")), "Trim storage budget exceeded");
  EXPECT_EQ(message_of(one_face(loops + " 288")), "Invalid finite numeric value");
}

TEST(PlanarBrepInput, FileSizeLimit) {
  // The process id keeps test runs that share a temporary directory out of each other's files.
  const std::string dir = ::testing::TempDir() + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string at_limit = dir + "/brep_at_limit.txt";
  const std::string over = dir + "/brep_over_limit.txt";
  std::string text = one_face("1 " + k_square);
  // Spaces after the last field are allowed, so the padded text reaches exactly the limit and
  // still parses; the second file is the same text with one byte more.
  text.resize(k_max_input_bytes, ' ');
  std::ofstream(at_limit, std::ios::binary) << text;
  std::ofstream(over, std::ios::binary) << text << ' ';
  EXPECT_EQ(read_planar_brep_input(at_limit).faces.size(), 1U);
  EXPECT_THROW(
      {
        try {
          // The inner catch checks the message and throws the exception on, so that EXPECT_THROW
          // still sees its type.
          read_planar_brep_input(over);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Brep input exceeds 64 MiB");
          throw;
        }
      },
      std::runtime_error);
  // A size that cannot be taken is the file-system error of the size query.
  EXPECT_THROW(read_planar_brep_input(dir + "/no_such_brep_input.txt"),
               std::filesystem::filesystem_error);
  ::unlink(at_limit.c_str());
  ::unlink(over.c_str());
}

}  // namespace
}  // namespace ov::brepwright
