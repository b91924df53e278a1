// Stroked paths of a vector page: duplicates dropped, segments joined end to end, every
// distinct segment drawn exactly once, and the page operators' text.
#include "ov-export/document/vector_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace ov::exporter {
namespace {

using Segment = std::pair<FramePoint, FramePoint>;

Segment unordered(FramePoint a, FramePoint b) { return a < b ? Segment{a, b} : Segment{b, a}; }

// Every segment of the polylines, counted.
std::map<Segment, int> drawn(const VectorPathSet& set) {
  std::map<Segment, int> out;
  for (const auto& line : set.polylines()) {
    EXPECT_GE(line.size(), 2u);
    for (std::size_t i = 1; i < line.size(); ++i)
      ++out[unordered(set.points()[line[i - 1]], set.points()[line[i]])];
  }
  return out;
}

TEST(VectorPaths, DuplicatesAndReversedSegmentsAreDrawnOnce) {
  VectorPathSet set;
  const FramePoint a{0.1, 0.2}, b{0.3, 0.4};
  set.add_polyline(std::vector<FramePoint>{a, b});
  set.add_polyline(std::vector<FramePoint>{b, a});
  set.add_polyline(std::vector<FramePoint>{a, b});
  ASSERT_EQ(set.polylines().size(), 1u);
  EXPECT_EQ(set.polylines()[0].size(), 2u);
  EXPECT_EQ(set.points().size(), 2u);
}

TEST(VectorPaths, SegmentsMeetingEndToEndBecomeOnePolyline) {
  VectorPathSet set;
  const FramePoint p[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Added out of order and in both directions.
  set.add_polyline(std::vector<FramePoint>{p[2], p[1]});
  set.add_polyline(std::vector<FramePoint>{p[0], p[1]});
  set.add_polyline(std::vector<FramePoint>{p[2], p[3]});
  const auto lines = set.polylines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 4u);
  EXPECT_EQ(drawn(set).size(), 3u);
}

TEST(VectorPaths, ZeroLengthSegmentsStayAndSignedZerosAreOnePoint) {
  VectorPathSet set;
  set.add_polyline(std::vector<FramePoint>{{0.5, 0.5}, {0.5, 0.5}});
  set.add_polyline(std::vector<FramePoint>{{0.0, 0.25}, {0.5, 0.0}});
  set.add_polyline(std::vector<FramePoint>{{-0.0, 0.25}, {0.5, -0.0}});
  set.add_polyline(std::vector<FramePoint>{{0.5}});  // one point: nothing
  EXPECT_EQ(set.points().size(), 3u);
  const auto counts = drawn(set);
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts.at(unordered({0.5, 0.5}, {0.5, 0.5})), 1);
}

TEST(VectorPaths, AMeshNetDrawsEveryDistinctEdgeExactlyOnce) {
  // The facet edges of a 6 × 5 grid of split quads, each triangle giving its three edges, so
  // inner edges come twice; a polyline crossing the grid adds the row once more.
  VectorPathSet set;
  std::set<Segment> want;
  auto at = [](int i, int j) { return FramePoint{i * 0.125, j * 0.0625}; };
  auto triangle = [&](FramePoint a, FramePoint b, FramePoint c) {
    for (const auto& [p, q] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
      set.add_polyline(std::vector<FramePoint>{p, q});
      want.insert(unordered(p, q));
    }
  };
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 5; ++j) {
      triangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      triangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  }
  std::vector<FramePoint> row;
  for (int i = 0; i <= 6; ++i) row.push_back(at(i, 2));
  set.add_polyline(row);
  const auto counts = drawn(set);
  EXPECT_EQ(counts.size(), want.size());
  for (const Segment& s : want) EXPECT_EQ(counts.count(s) ? counts.at(s) : 0, 1);
  EXPECT_LT(set.polylines().size(), want.size() / 4);
}

TEST(VectorPaths, PageOperatorsTextWithLoneLevelAndPlumbSegments) {
  VectorPathSet set;
  set.add_polyline(std::vector<FramePoint>{{0.1, 0.2}, {0.3, 0.6}, {0.5, 0.2}});
  set.add_polyline(std::vector<FramePoint>{{0.25, 0.5}, {0.75, 0.5}});
  set.add_polyline(std::vector<FramePoint>{{0.75, 0.5}, {0.75, 1.0}});
  set.add_polyline(std::vector<FramePoint>{{0.1, 0.1}, {0.1, 0.1}});
  auto text = set.page_operators(100.0, 50.0);
  ASSERT_TRUE(text) << text.error();
  // The zero-length, the level and the plumb segment are paths of their own, first.
  EXPECT_EQ(*text,
            "10 45 m 10 45 l S\n25 25 m 75 25 l S\n75 0 m 75 25 l S\n"
            "10 40 m 30 20 l 50 40 l S\n");
  EXPECT_EQ(VectorPathSet{}.page_operators(100.0, 50.0).value(), "");
}

TEST(VectorPaths, StepsInsideLongerPolylinesAreDrawnAsInsideAPath) {
  VectorPathSet set;
  // A step that stays on its point inside a longer polyline adds nothing; a level step of a
  // longer polyline is joined, and drawn once more alone when a lone line also has it; a
  // polyline that never leaves its point is a dot.
  set.add_polyline(std::vector<FramePoint>{{0.1, 0.2}, {0.1, 0.2}, {0.3, 0.2}, {0.5, 0.6}});
  set.add_polyline(std::vector<FramePoint>{{0.3, 0.2}, {0.1, 0.2}});
  set.add_polyline(std::vector<FramePoint>{{0.9, 0.9}, {0.9, 0.9}, {0.9, 0.9}});
  auto text = set.page_operators(100.0, 50.0);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "90 5 m 90 5 l S\n10 40 m 30 40 l S\n10 40 m 30 40 l 50 20 l S\n");
}

TEST(VectorPaths, EndsThatPrintAlikeMakeALoneSegment) {
  // Different doubles whose page numbers print the same: the viewer sees a level line.
  VectorPathSet set;
  set.add_polyline(std::vector<FramePoint>{{0.1, 0.2}, {0.3, 0.6}});
  set.add_polyline(std::vector<FramePoint>{{0.3, 0.6}, {0.5, 0.6000000001}});
  auto text = set.page_operators(100.0, 50.0);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "30 20 m 50 20 l S\n10 40 m 30 20 l S\n");
}

TEST(VectorPaths, APageCoordinateBeyondDoublesIsRefused) {
  VectorPathSet set;
  set.add_polyline(std::vector<FramePoint>{{0.25, 0.5}, {1e300, 0.5}});
  EXPECT_EQ(set.page_operators(1e10, 50.0).error(), "PDF 线图坐标无效");
}

}  // namespace
}  // namespace ov::exporter
