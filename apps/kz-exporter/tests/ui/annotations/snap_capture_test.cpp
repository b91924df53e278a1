// The snap capture of wire batches (chains, edges, duplicates, display modes, limits,
// withdrawal), its index for a viewport camera, and a capture of the sample ring.
#include "kz-exporter/ui/annotations/snap_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "../../../../../libs/ov-export/tests/sample_ring_session.hpp"

namespace ov::exporter {
namespace {

using geometry::Mat4;
using geometry::Point3f;

// The shared counter and request_generation both hold 3, so this request counts as current. A test
// withdraws it by storing another number in the counter or by cancelling progress or cancel.
PreviewWithdrawal live_request() {
  PreviewWithdrawal w;
  w.generation = std::make_shared<std::atomic<std::uint64_t>>(3);
  w.request_generation = 3;
  return w;
}

// The single identity instance leaves coordinates as written, so the tests can compare captured
// positions exactly.
views::WireBatch batch(std::vector<views::WireSegment> curves, std::vector<views::WireSegment> edges) {
  views::WireBatch b;
  b.lines.curve_lines = std::move(curves);
  b.lines.net_lines = std::move(edges);
  b.instances = {Mat4::identity()};
  return b;
}

// Points come before segments, so one comparison checks both lists: {1, 1, 1, 1} for the square
// means four segments and not a single point ahead of them.
std::vector<std::uint8_t> kinds(const SnapCaptureObject& o) {
  std::vector<std::uint8_t> k;
  for (const SnapPoint& p : o.points) k.push_back(p.kind);
  for (const SnapSegment& s : o.segments) k.push_back(s.kind);
  return k;
}

TEST(SnapCapture, ChainsEdgesAndDuplicates) {
  const auto w = live_request();
  // A closed square: four kind-1 segments and no corner points (no circle either).
  const std::vector<views::WireSegment> square = {{{0, 0, 0}, {1, 0, 0}},
                                                {{1, 0, 0}, {1, 1, 0}},
                                                {{1, 1, 0}, {0, 1, 0}},
                                                {{0, 1, 0}, {0, 0, 0}}};
  auto capture = capture_wire_batches(w, std::vector{batch(square, {})}, 0);
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_EQ(kinds((**capture)[0]), (std::vector<std::uint8_t>{1, 1, 1, 1}));

  // Two open chains meeting in one point intern it once; -0 equals +0; an edge adds its ends.
  const std::vector<views::WireSegment> chains = {{{0, 0, 0}, {1, 0, 0}}, {{5, 5, 5}, {0, -0.0f, 0}}};
  // The first edge starts at (1, 0, 0), already interned by a chain, so it adds only (2, 0, 0).
  // The second has no length but still adds its point (3, 3, 3).
  const std::vector<views::WireSegment> edges = {{{1, 0, 0}, {2, 0, 0}}, {{3, 3, 3}, {3, 3, 3}}};
  capture = capture_wire_batches(w, std::vector{batch(chains, edges)}, 2);
  ASSERT_TRUE(capture);
  // This refers into the result held by capture, so it must not be read once capture is assigned
  // again below.
  const SnapCaptureObject& o = (**capture)[0];
  std::vector<std::array<float, 3>> points;
  for (const SnapPoint& p : o.points) points.push_back({p.position.x, p.position.y, p.position.z});
  EXPECT_EQ(points, (std::vector<std::array<float, 3>>{
                        {0, 0, 0}, {1, 0, 0}, {5, 5, 5}, {2, 0, 0}, {3, 3, 3}}));
  // The comparison above cannot see the sign of a zero, because -0 and +0 compare equal as floats.
  EXPECT_FALSE(std::signbit(o.points[0].position.y));
  EXPECT_EQ(o.segments.size(), 3u);  // the zero-length edge is not stored

  // Display mode 1: no curve items, edges stay.
  capture = capture_wire_batches(w, std::vector{batch(chains, edges)}, 1);
  ASSERT_TRUE(capture);
  // Without the chains the edges bring all their own ends: (1, 0, 0), (2, 0, 0) and (3, 3, 3). The
  // point (1, 0, 0) must not depend on a curve having interned it.
  EXPECT_EQ((**capture)[0].points.size(), 3u);
  EXPECT_EQ((**capture)[0].segments.size(), 1u);

  // A centre at an end point's position is a point of its own.
  SnapPointSet set;
  std::uint64_t counter = 0;
  std::vector<SnapPoint> list;
  // Four calls succeed but leave two points. Kind 0 adds the first and kind 2 a second at the same
  // position; kind 3 there reuses an existing point, and the NaN position is skipped without an
  // error.
  ASSERT_TRUE(snap_capture_intern_point(set, counter, list, {1, 2, 3}, 0));
  ASSERT_TRUE(snap_capture_intern_point(set, counter, list, {1, 2, 3}, 2));
  ASSERT_TRUE(snap_capture_intern_point(set, counter, list, {1, 2, 3}, 3));
  ASSERT_TRUE(snap_capture_intern_point(set, counter, list, {NAN, 2, 3}, 0));
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(surface_capture_error("x"), "曲面捕捉采样失败：x");
}

TEST(SnapCapture, LimitsAndWithdrawal) {
  auto w = live_request();
  views::WireBatch many = batch({}, {});
  // The limit itself is still accepted and one more is refused. The batch has no lines, so
  // instances are limited even when they would yield nothing to snap to.
  many.instances.assign(kSnapInstanceLimit, Mat4::identity());
  EXPECT_TRUE(capture_wire_batches(w, std::vector{many}, 0));
  many.instances.push_back(Mat4::identity());
  EXPECT_EQ(capture_wire_batches(w, std::vector{many}, 0).error(),
            "模型实例过多，无法准备自动捕捉");

  SnapPointSet set;
  // The list is empty while the counter is at its limit, so the refusal must come from the
  // caller's counter and not from the size of the list.
  std::uint64_t counter = kSnapPointLimit;
  std::vector<SnapPoint> points;
  EXPECT_EQ(snap_capture_intern_point(set, counter, points, {1, 2, 3}, 0).error(),
            "模型捕捉点过多");
  // One place is left: the first push takes it and the second is refused, although it repeats the
  // same segment.
  std::uint64_t segments = kSnapSegmentLimit - 1;
  std::vector<SnapSegment> list;
  EXPECT_TRUE(snap_capture_push_segment(segments, list, {0, 0, 0}, {1, 0, 0}, 1));
  EXPECT_EQ(snap_capture_push_segment(segments, list, {0, 0, 0}, {1, 0, 0}, 1).error(),
            "模型捕捉边过多");

  // A newer request, a cancelled progress, the request's flag.
  w.generation->store(4);
  EXPECT_EQ(capture_wire_batches(w, std::vector{batch({}, {})}, 0).error(), "捕捉准备已取消");
  // Each switch gets a fresh request whose generations still match, so only that switch can cause
  // the cancellation.
  auto p = live_request();
  p.progress.cancel();
  EXPECT_TRUE(snap_capture_cancelled(p));
  auto c = live_request();
  c.cancel.cancel();
  EXPECT_TRUE(snap_capture_cancelled(c));
  EXPECT_FALSE(snap_capture_cancelled(live_request()));
}

TEST(SnapCapture, IndexOfTheSampleRing) {
  testing::SampleRingSession ring;
  ASSERT_TRUE(ring.session);
  // The entry belongs to the session, so ring has to stay alive for as long as entry is used.
  const session::DocumentEntry* entry = ring.session->current_document();
  ASSERT_NE(entry, nullptr);
  auto snapshot = entry->render_snapshot(200, 150, 0, {}, 2);
  ASSERT_TRUE(snapshot);
  const auto w = live_request();
  auto capture = prepare_snap_capture(w, *snapshot);
  ASSERT_TRUE(capture) << capture.error();
  ASSERT_FALSE((*capture)->empty());

  const views::Bounds bounds{-10, -10, -10, 10, 10, 10};
  const auto frame =
      views::RenderCamera::for_standard_view(views::StandardView::Front, bounds, 200, 150, 1.0f);
  auto index = index_snap_capture(w, **capture, frame);
  ASSERT_TRUE(index) << index.error();
  EXPECT_GT(index->entries.size(), 0u);
  // 200 pixels plus a margin of 32 on both sides make 264; 264 / 32 rounds up to 9, and one more
  // column gives 10.
  EXPECT_EQ(index->columns, 10u);

  const auto wide =
      views::RenderCamera::for_standard_view(views::StandardView::Front, bounds, 8193, 100, 1.0f);
  EXPECT_EQ(index_snap_capture(w, **capture, wide).error(), "捕捉视口尺寸无效");
  auto withdrawn = live_request();
  withdrawn.cancel.cancel();
  // Capture and camera are the ones that succeeded above. The message names the index, unlike the
  // one a withdrawn capture gives.
  EXPECT_EQ(index_snap_capture(withdrawn, **capture, frame).error(), "捕捉索引已取消");
}

}  // namespace
}  // namespace ov::exporter
