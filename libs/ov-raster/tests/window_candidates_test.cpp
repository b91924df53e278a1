/*
 * Checks which object windows the preparation step computes and which row ranges they are taken to
 * meet. The first test feeds hand-made windows to the overlap predicate. The second builds one
 * scene in shading modes 0 and 1 and reads back one window per object, in the order the objects
 * were added.
 */
#include "ov-raster/prepare/banded_prepare.hpp"

#include <gtest/gtest.h>

#include "ov-raster/prepare/object_prepare.hpp"
#include "scene_fixture.hpp"

namespace ov::raster {
namespace {

using fixture::SceneBuilder;
using Mode = ObjectWindow::Mode;

// A row range ending at 20 still meets a range starting at 22 but not 23, a margin of two rows.
// The box, ending at 9.5, reaches row 10 but not 11.
TEST(WindowCandidates, OverlapMargins) {
  ObjectWindow rows;
  rows.mode = Mode::RowRange;
  rows.first_row = 10;
  rows.last_row = 20;
  EXPECT_TRUE(window_overlaps(rows, 22, 40));
  EXPECT_FALSE(window_overlaps(rows, 23, 40));
  ObjectWindow box;
  box.mode = Mode::ScreenBox;
  box.min_x = 0;
  box.max_x = 5;
  box.min_y = 2;
  box.max_y = 9.5f;
  box.width = 64;
  EXPECT_TRUE(window_overlaps(box, 10, 20));
  EXPECT_FALSE(window_overlaps(box, 11, 20));
  // A default window overlaps even here, where subtracting a margin from the lowest int would
  // overflow.
  EXPECT_TRUE(window_overlaps(ObjectWindow{}, INT32_MIN, INT32_MIN));
}

TEST(WindowCandidates, WindowsByKindAndShading) {
  for (std::uint32_t shading : {0u, 1u}) {
    SceneBuilder sb(64, 64, shading);
    sb.square(3, 4, 5);
    const auto points = fixture::flat_grid(4, 4, 10, 20, 1, 2);
    SurfaceDescription s;
    s.points = points;
    s.u_count = s.v_count = 4;
    s.u_subdivisions = s.v_subdivisions = 1;
    s.u_start = s.u_end = s.v_start = s.v_end = 1;
    sb.surface(s);
    BlockPayloadInput block;
    BlockSurface side;
    side.pu = side.pv = 4;
    for (int k = 0; k < 16; ++k) side.points.push_back({float(k % 4), float(k / 4), 0});
    block.surfaces.push_back(side);
    sb.block(block);
    sb.facet({{0, 0, 0}, {1e30f, 0, 0}, {0, 1, 0}}, {3}, {0, 1, 2});
    const auto b = sb.build();
    const auto state = compute_window_candidates(b.view);
    // The indexing below relies on this count, so a mismatch must end the test.
    ASSERT_EQ(state.windows.size(), 4u);
    const ObjectWindow& facet = state.windows[0];
    if (shading == 0) {
      EXPECT_EQ(facet.mode, Mode::Unbounded);
    } else {
      ASSERT_EQ(facet.mode, Mode::ScreenBox);
      // The square at (3, 4) with side 5 spans y up to 4 + 5 = 9.
      EXPECT_EQ(facet.min_x, 3);
      EXPECT_EQ(facet.max_y, 9);
      EXPECT_EQ(facet.width, 64);
    }
    ASSERT_EQ(state.windows[1].mode, Mode::RowRange);
    // Four grid rows start at 20 and step by 2, so the last lies at 20 + 3 * 2 = 26.
    EXPECT_EQ(state.windows[1].first_row, 20);
    EXPECT_EQ(state.windows[1].last_row, 26);
    EXPECT_EQ(state.windows[2].mode, Mode::Unbounded);  // Blocks
    // 1e30 as f32 is finite; the box is bounded only in mode 1.
    EXPECT_EQ(state.windows[3].mode, shading == 1 ? Mode::ScreenBox : Mode::Unbounded);
    EXPECT_EQ(state.scene.materials.size(), 1u);
    EXPECT_TRUE(state.candidates.empty());
    EXPECT_GE(state.worker_cap, 1u);
  }
}

}  // namespace
}  // namespace ov::raster
