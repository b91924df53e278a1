/*
 * Runs union, intersection and subtraction on pairs of depth-interval lists and compares the
 * printed results. list builds the crossings with an index that tells A from B, and show turns a
 * result back into text, so a case checks both the depths and the surface that bounds them. Depths
 * fall from near to far, in pairs of entry and exit.
 */
#include "ov-raster/csg/csg.hpp"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

namespace ov::raster::csg {
namespace {

// Intervals written near to far; each element's span index names its list and place ("a0" is
// A's first element), so results show which surface bounds them.
CrossingList list(std::uint32_t base, std::initializer_list<float> depths) {
  CrossingList out;
  std::uint32_t i = base;
  for (const float d : depths) out.push_back({d, i++, 1});
  return out;
}

// Indices from 100 up print as 'b', so 101 becomes "b1". Each crossing ends in a space, which is
// why the expected strings do too, and an empty list prints as "".
std::string show(const CrossingList& l) {
  std::string s;
  for (const DepthCrossing& c : l)
    s += fmt::format("{}{}:{} ", c.span_index >= 100 ? 'b' : 'a', c.span_index % 100, c.depth);
  return s;
}

struct Case {
  const char* name;
  std::initializer_list<float> a;
  std::initializer_list<float> b;
  const char* unite;
  const char* intersect;
  const char* subtract;
};

TEST(Csg, IntervalOperations) {
  // Subtracting {8, 4} from {10, 2} leaves 10 to 8 and 4 to 2, with B's own crossings bounding the
  // hole. Where both enter at 10, union keeps A's crossing and intersection takes B's.
  const Case cases[] = {
      {"overlap", {10, 5}, {8, 2}, "a0:10 b1:2 ", "b0:8 a1:5 ", "a0:10 b0:8 "},
      {"touching", {10, 5}, {5, 1}, "a0:10 b1:1 ", "", "a0:10 a1:5 "},
      {"equal entries", {10, 5}, {10, 3}, "a0:10 b1:3 ", "b0:10 a1:5 ", ""},
      {"a inside b, same end", {8, 5}, {10, 5}, "b0:10 b1:5 ", "a0:8 a1:5 ", "b1:5 a1:5 "},
      {"b inside a", {10, 2}, {8, 4}, "a0:10 a1:2 ", "b0:8 b1:4 ", "a0:10 b0:8 b1:4 a1:2 "},
      {"apart", {10, 8}, {5, 3}, "a0:10 a1:8 b0:5 b1:3 ", "", "a0:10 a1:8 "},
      {"b nearer, apart", {5, 3}, {10, 8}, "b0:10 b1:8 a0:5 a1:3 ", "", "a0:5 a1:3 "},
      {"same end", {10, 5}, {7, 5}, "a0:10 a1:5 ", "b0:7 b1:5 ", "a0:10 b0:7 "},
      {"b spans two",
       {10, 8, 6, 4},
       {9, 5},
       "a0:10 a3:4 ",
       "b0:9 a1:8 a2:6 b1:5 ",
       "a0:10 b0:9 b1:5 a3:4 "},
      {"empty b", {10, 5}, {}, "a0:10 a1:5 ", "", "a0:10 a1:5 "},
      {"empty a", {}, {10, 5}, "b0:10 b1:5 ", "", ""},
  };
  for (const Case& c : cases) {
    const CrossingList a = list(0, c.a);
    const CrossingList b = list(100, c.b);
    CrossingList out{{99, 99, 1}};  // cleared first
    // The same list receives all three results, so each operation also has to discard the one
    // before.
    union_spans(a, b, out);
    EXPECT_EQ(show(out), c.unite) << c.name;
    intersect_spans(a, b, out);
    EXPECT_EQ(show(out), c.intersect) << c.name;
    subtract_spans(a, b, out);
    EXPECT_EQ(show(out), c.subtract) << c.name;
  }
}

}  // namespace
}  // namespace ov::raster::csg
