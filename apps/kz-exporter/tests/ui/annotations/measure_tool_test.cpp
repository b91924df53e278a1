// Measuring: pending points, completed measurements and their label size, and free points on
// the work plane of a view.
#include "kz-exporter/ui/annotations/measure_tool.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ov::exporter {
namespace {

using measure_tool::push_point;

TEST(MeasureTool, PointsPairIntoMeasurements) {
  MeasureState state;
  state.color = views::Rgb{1, 2, 3};
  EXPECT_FALSE(push_point(state, 0, 0, {NAN, 0, 0}, 0, 0, 14, 600));
  EXPECT_FALSE(state.pending);
  EXPECT_TRUE(push_point(state, 0, 6, {1, 2, 3}, 0, 0, 14, 600));
  EXPECT_TRUE(push_point(state, 0, 6, {4, 5, 6}, 0, 0, 14, 700));
  ASSERT_EQ(state.measurements.size(), 1u);
  const Measurement& m = state.measurements[0];
  EXPECT_EQ(m.slot, 0u);
  EXPECT_EQ(m.view_index, 6u);
  EXPECT_EQ(m.first, (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(m.second, (std::array<float, 3>{4, 5, 6}));
  EXPECT_FLOAT_EQ(m.size, 14.0f / 700.0f);
  EXPECT_EQ(m.color, (views::Rgb{1, 2, 3}));
  EXPECT_FALSE(state.pending);

  // Another slot replaces the pending point instead of completing it.
  EXPECT_TRUE(push_point(state, 0, 6, {1, 1, 1}, 0, 0, 14, 600));
  EXPECT_TRUE(push_point(state, 1, 6, {2, 2, 2}, 0, 0, 14, 600));
  EXPECT_EQ(state.measurements.size(), 1u);
  EXPECT_EQ(state.pending->slot, 1u);

  // Free points on different planes start again; a snapped point completes.
  state.pending.reset();
  EXPECT_TRUE(push_point(state, 2, 0, {1, 0, 0}, 1, 2, 14, 600));
  EXPECT_TRUE(push_point(state, 2, 0, {2, 0, 0}, 1, 1, 14, 600));
  EXPECT_EQ(state.measurements.size(), 1u);
  EXPECT_EQ(state.pending->axis, 1u);
  EXPECT_TRUE(push_point(state, 2, 0, {3, 0, 0}, 0, 0, 14, 600));
  EXPECT_EQ(state.measurements.size(), 2u);

  // Label size: font 200 counts as 96, an infinite font as 14, a non-finite scale as 600.
  const std::tuple<float, float, float> cases[] = {
      {200, 1000, 0.096f}, {INFINITY, 1000, 0.014f}, {14, NAN, 14.0f / 600}, {14, 0.5f, 1.0f}};
  for (const auto& [font, scale, size] : cases) {
    MeasureState s;
    push_point(s, 0, 0, {0, 0, 0}, 0, 0, font, scale);
    push_point(s, 0, 0, {1, 0, 0}, 0, 0, font, scale);
    ASSERT_EQ(s.measurements.size(), 1u);
    EXPECT_FLOAT_EQ(s.measurements[0].size, size) << font << " " << scale;
  }
}

TEST(MeasureTool, FreePointsOnTheWorkPlane) {
  const views::Bounds bounds{-10, -10, -10, 10, 10, 10};
  MeasureState state;
  EXPECT_FALSE(measure_tool::free_point_on_work_plane(state, 0, 7, {}, bounds, {100, 100}, {50, 50},
                                                      14, 600));
  EXPECT_FALSE(
      measure_tool::free_point_on_work_plane(state, 0, 0, {}, bounds, {1, 100}, {50, 50}, 14, 600));
  EXPECT_FALSE(state.pending);
  // The top view (index 4) looks along z: the point lies in z = 0.
  ASSERT_TRUE(measure_tool::free_point_on_work_plane(state, 1, 4, {}, bounds, {101, 101}, {50, 50},
                                                     14, 600));
  ASSERT_TRUE(state.pending);
  EXPECT_EQ(state.pending->kind, 1u);
  EXPECT_EQ(state.pending->axis, 2u);
  EXPECT_EQ(state.pending->point[2], 0.0f);
  EXPECT_NEAR(state.pending->point[0], 0.0f, 1e-4);  // the frame centre is the model centre
  // The front view (index 0) looks along another axis: a new pending point, not a measurement.
  ASSERT_TRUE(measure_tool::free_point_on_work_plane(state, 1, 0, {}, bounds, {101, 101}, {60, 50},
                                                     14, 600));
  EXPECT_TRUE(state.measurements.empty());
  EXPECT_EQ(state.pending->view, 0u);
}

}  // namespace
}  // namespace ov::exporter
