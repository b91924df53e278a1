// The build's diagnostic lines, read through a timing sink.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "graph_fixtures.hpp"
#include "mesh-kernel/robust/intersection_graph_build.hpp"
#include "mesh-kernel/testing/timing_capture.hpp"

namespace ov::kernel::robust {
namespace {

// Splits on newlines and drops the terminator, so empty text gives no lines and a trailing newline
// adds no empty last entry. The size check in LinesInOrder depends on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(IntersectionGraphBuildTiming, LinesInOrder) {
  const auto p = test::cube_soup();
  const auto q = test::cube_soup(0, 0, 0.5);  // coplanar side faces overlap
  const std::string t = R"(: [0-9.e+-]+ sec)";
  // The pattern accepts either mesh index, so the same strings can be pushed once for each of the
  // two soups.
  const std::string mesh = R"(robust: self-cut mesh [01])";
  // Entry 0 is expected once per build and the entries after it once per soup, so the pair narrow
  // phase pattern has to stay first.
  const std::vector<std::string> common_head = {
      "robust: pair narrow phase" + t,
      mesh + R"(: \d+ box pairs, \d+ cutting)",
      mesh +
          R"( tri_tri exits: plane-reject \d+ \(\d+\.\d{3}s signs\), coplanar \d+ \(sat \d+, \d+\.\d{3}s of which clip )"
          R"(\d+\.\d{3}s\), sat-reject \d+, interval \d+ \(\d+\.\d{3}s\))",
      mesh +
          R"( paths: identical \d+, edge-benign \d+, vert-benign \d+, full \d+ \(\d+\.\d{3}s: none \d+, point \d+, )"
          R"(seg-benign \d+\))",
  };
  // A count written [1-9]\d* must be nonzero for these overlapping cubes, while \d+ also accepts
  // zero.
  const std::vector<std::string> tail = {
      "robust: coplanar cross-copy" + t,
      "robust: candidate points" + t,
      R"(robust: candidate points: [1-9]\d* total, [1-9]\d* interned \(incl\. segment endpoints\), [1-9]\d* segment instances)",
      "robust: split registries" + t,
      R"(robust: split registries: \d+ edge hits over \d+ edges, \d+ segment hits over \d+ segments)",
      "robust: arrangements" + t,
      R"(robust: arrangement phases: setup \d+\.\d{3}s \(norm \d+\.\d{3}s\), crossings \d+\.\d{3}s, on-seg \d+\.\d{3}s, )"
      R"(cdt \d+\.\d{3}s \([1-9]\d* calls, \d+ segs, \d+ pts\))",
  };
  // With face_sources off a build writes 15 lines: 1 head line, 3 for each of 2 soups, 1 for the
  // self-intersection cuts and 7 in the tail. Switching it on adds 4 KZ lines, one before the head
  // and three between the cuts line and the tail, which makes 19.
  for (const bool face_sources : {false, true}) {
    std::vector<std::string> want;
    if (face_sources) want.push_back(R"(KZ robust graph input: 12 P triangles, 12 Q triangles)");
    want.push_back(common_head[0]);
    for (int soup = 0; soup < 2; ++soup)
      for (std::size_t k = 1; k < common_head.size(); ++k) want.push_back(common_head[k]);
    want.push_back("robust: self-intersection cuts" + t);
    if (face_sources) {
      want.push_back(
          R"(KZ prepared coplanar clips: [1-9]\d* regions, 12 P triangles, 12 Q triangles)");
      want.push_back(
          R"(KZ geometry memo: segment calls \d+ misses \d+, point calls \d+ misses \d+)");
      want.push_back(
          R"(KZ coplanar detail: snapshots \d+\.\d{6}s \(\d+ primitives\), copy-processing \d+\.\d{6}s )"
          R"(\(includes prepared polygon, memo, exact clipping and deduplication\))");
    }
    want.insert(want.end(), tail.begin(), tail.end());

    // Declared inside the loop and before the build, so that the text compared below holds the
    // lines of this iteration alone.
    ov::kernel::test::TimingCapture capture;
    ASSERT_TRUE(intersection_graph::build(p, q, nullptr, nullptr, face_sources));
    const std::vector<std::string> got = lines_of(capture.text());
    // This has to be an ASSERT: the loop below indexes got up to want.size(), which would run past
    // the end if lines were missing. On failure it prints the captured lines.
    ASSERT_EQ(got.size(), want.size()) << testing::PrintToString(got);
    for (std::size_t k = 0; k < want.size(); ++k)
      EXPECT_TRUE(std::regex_match(got[k], std::regex(want[k])))
          << got[k] << "\n  against " << want[k];
  }
}

// The counts in the diagnostic lines belong to one build: a second build of the same operands,
// also after a build without a sink, writes the same counts.
TEST(IntersectionGraphBuildTiming, CountsBelongToOneBuild) {
  const auto p = test::cube_soup();
  const auto q = test::cube_soup(0.5, 0.25, 0.5);
  // Each call captures one build and replaces numbers that have a decimal point, so 0.012s becomes
  // T while an integer count such as 12 stays. It uses EXPECT_TRUE because ASSERT macros need a
  // function that returns void.
  auto counts_of = [&] {
    ov::kernel::test::TimingCapture capture;
    EXPECT_TRUE(intersection_graph::build(p, q, nullptr, nullptr, false));
    // Durations differ from run to run; the counts must not.
    return std::regex_replace(capture.text(), std::regex(R"([0-9]+\.[0-9]+(e[-+]?[0-9]+)?s?)"),
                              "T");
  };
  const std::string first = counts_of();
  // The capture inside counts_of is destroyed when the lambda returns, so this build runs without
  // one.
  ASSERT_TRUE(intersection_graph::build(p, q, nullptr, nullptr, false));
  EXPECT_EQ(counts_of(), first);
  // Guards against two empty captures comparing equal.
  EXPECT_NE(first.find("candidate points: "), std::string::npos) << first;
}

}  // namespace
}  // namespace ov::kernel::robust
