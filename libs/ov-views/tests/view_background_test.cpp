/*
 * Checks how place_background turns an image, a fit mode, a centre and a scale into a linear map
 * from frame pixels to image columns and rows. The screen modes are compared with worked scales
 * and offsets, mode 5 is tied to a projected model point, and unusable arguments must yield one of
 * two messages. image_of and frame build the inputs the tests start from.
 */
#include "ov-views/view_background.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ov::views::view_background {
namespace {

constexpr const char* kBadInput = "背景中心须为有限坐标，图像比例须大于零";
constexpr const char* kBadScale = "当前相机不能表示背景图像比例";

// Rows are packed without padding at 3 bytes a pixel, so for a width of 200 row 1 starts at byte
// 600. Error cases below start from this consistent layout and break one part of it.
std::shared_ptr<BackgroundImage> image_of(std::int32_t w, std::int32_t h) {
  auto image = std::make_shared<BackgroundImage>();
  image->width = w;
  image->height = h;
  for (std::int32_t r = 0; r < h; ++r) image->row_offsets.push_back(std::uint64_t(r) * w * 3);
  image->pixels.assign(std::size_t(w) * h * 3, 0);
  return image;
}

RenderCamera frame(std::uint32_t w, std::uint32_t h) {
  const Bounds box = {-1, -1, -1, 1, 1, 1};
  return RenderCamera::for_standard_view(StandardView::Front, box, w, h, 1);
}

TEST(PlaceBackground, ScreenFitModes) {
  struct Case {
    std::uint32_t fit;
    std::int32_t image_w, image_h;
    std::uint32_t frame_w, frame_h;
    float sx, sy, ox, oy;
  };
  // Scales are image pixels per frame pixel and offsets centre the rest. Mode 1 fits the width:
  // 200 / 400 = 0.5, and the row offset is (100 - 400 * 0.5) / 2 = -50. The unknown mode 77
  // expects the same stretch as mode 3.
  const Case cases[] = {
      {0, 200, 100, 400, 300, 1, 1, -100, -100},    {1, 200, 100, 400, 400, 0.5f, 0.5f, 0, -50},
      {2, 200, 100, 400, 400, 0.25f, 0.25f, 50, 0}, {3, 200, 100, 400, 400, 0.5f, 0.25f, 0, 0},
      {4, 200, 100, 400, 400, 0.25f, 0.25f, 50, 0}, {77, 200, 100, 400, 400, 0.5f, 0.25f, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fit);
    auto image = image_of(c.image_w, c.image_h);
    const auto placed = place_background({image, c.fit, {}, 1}, frame(c.frame_w, c.frame_h));
    ASSERT_TRUE(placed) << placed.error();
    EXPECT_EQ(placed->image, image);
    EXPECT_EQ(placed->column_scale, c.sx);
    EXPECT_EQ(placed->column_offset, c.ox);
    EXPECT_EQ(placed->row_scale, -c.sy);
    // Rows run against frame y, so frame row 0 reads from the last image row when the offset is 0.
    EXPECT_EQ(placed->row_offset, static_cast<float>(c.image_h - 1) - c.oy);
  }
  // Actual size: frame pixel (100, 100) shows image column 0.
  const auto actual = place_background({image_of(200, 100), 0, {}, 1}, frame(400, 300));
  EXPECT_EQ(actual->column_scale * 100 + actual->column_offset, 0);
}

TEST(PlaceBackground, AnchoredToTheModel) {
  ViewCameraParams params;
  params.fixed_scale = 5;  // 5 pixels per model unit
  const Bounds box = {-1, -1, -1, 1, 1, 1};
  const RenderCamera camera =
      RenderCamera::from_view_camera(StandardView::Front, box, 101, 81, params);
  const auto placed = place_background({image_of(60, 40), 5, {0, 0, 0}, 10}, camera);
  ASSERT_TRUE(placed) << placed.error();
  // 40 image rows cover 100 frame pixels: the size 10 counts to both sides of the centre, giving
  // 20 units at 5 pixels each.
  EXPECT_FLOAT_EQ(placed->column_scale, 40.0f / 100);
  EXPECT_EQ(placed->row_scale, -placed->column_scale);
  // The projected centre (50, 40) shows the image centre.
  EXPECT_FLOAT_EQ(placed->column_scale * 50 + placed->column_offset, 30);
  EXPECT_FLOAT_EQ(placed->row_offset + placed->row_scale * 40, 39 - 20);
}

TEST(PlaceBackground, Errors) {
  const RenderCamera camera = frame(100, 100);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(place_background({image_of(4, 4), 0, {nan, 0, 0}, 1}, camera).error(), kBadInput);
  EXPECT_EQ(place_background({image_of(4, 4), 0, {}, 0}, camera).error(), kBadInput);
  EXPECT_EQ(place_background({image_of(4, 4), 5, {}, nan}, camera).error(), kBadInput);

  auto short_pixels = image_of(4, 4);
  short_pixels->pixels.pop_back();
  EXPECT_EQ(place_background({short_pixels, 0, {}, 1}, camera).error(), kBadScale);
  auto missing_row = image_of(4, 4);
  missing_row->row_offsets.pop_back();
  EXPECT_EQ(place_background({missing_row, 0, {}, 1}, camera).error(), kBadScale);
  auto wrapping = image_of(4, 4);
  // Adding the 12 bytes of a row to this offset wraps to 6, which would pass a plain end check
  // against the 48 bytes.
  wrapping->row_offsets[1] = std::numeric_limits<std::uint64_t>::max() - 5;
  EXPECT_EQ(place_background({wrapping, 0, {}, 1}, camera).error(), kBadScale);
  EXPECT_EQ(place_background({nullptr, 0, {}, 1}, camera).error(), kBadScale);
  EXPECT_EQ(place_background({image_of(4, 4), 1, {}, 1}, frame(0, 10)).error(), kBadScale);

  // Anchored in a top view seen edge-on: the chosen axis does not move vertically on screen.
  RenderCamera edge_on = camera;
  edge_on.view = geometry::Mat4::identity();
  edge_on.view[5] = 0;
  EXPECT_EQ(place_background({image_of(4, 4), 5, {}, 1}, edge_on).error(), kBadScale);
}

}  // namespace
}  // namespace ov::views::view_background
