// Places a background picture behind a rendered view: maps frame pixels onto image pixels,
// either fitted to the screen or anchored to a model point with a size in model units.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "ov-views/view_camera.hpp"
#include "ov-geometry/point.hpp"

namespace ov::views::view_background {

// A decoded background picture, 3 bytes per pixel; rows are indexed from the bottom.
struct BackgroundImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint64_t> row_offsets;  // start of each row in `pixels`
  std::vector<std::uint8_t> pixels;
};

// How the picture is mapped onto the frame; values outside 0..5 stretch.
enum class BackgroundFit : std::uint32_t {
  ActualSize = 0,
  FitWidth = 1,
  FitHeight = 2,
  Stretch = 3,
  Cover = 4,
  Anchored = 5,
};

struct ViewBackground {
  std::shared_ptr<const BackgroundImage> image;
  std::uint32_t fit = 0;     // a BackgroundFit value
  geometry::Point3f centre;  // model point the picture is centred on (anchored mode)
  float half_height = 1.0f;  // half the picture height in model units (anchored mode)
};

// Frame pixel (x, y) shows image column column_scale·x + column_offset and image row
// row_offset + row_scale·y.
struct BackgroundPlacement {
  std::shared_ptr<const BackgroundImage> image;
  float column_scale = 0;
  float column_offset = 0;
  float row_scale = 0;
  float row_offset = 0;
};

// The mapping of `background` for `camera`. Errors:
// "背景中心须为有限坐标，图像比例须大于零" for a non-finite centre or a half height that is not
// finite and positive (every mode); "当前相机不能表示背景图像比例" for a malformed image or a
// scale or offset that is zero or not finite (for example an anchored picture whose model axis
// does not move vertically on screen).
std::expected<BackgroundPlacement, std::string> place_background(const ViewBackground& background,
                                                                 const RenderCamera& camera);

}  // namespace ov::views::view_background
