/*
 * Works out how a background image lies behind a camera's frame, as a scale and offset per axis
 * that take a frame pixel to an image pixel. Anchored images follow the camera through a world
 * point and a world height, while the other modes depend on the two pixel sizes alone. Both routes
 * share one check for unusable numbers and one final flip of the rows.
 */
#include "ov-views/view_background.hpp"

#include <algorithm>
#include <cmath>

namespace ov::views::view_background {
namespace {

constexpr const char* kBadInput = "背景中心须为有限坐标，图像比例须大于零";
constexpr const char* kBadScale = "当前相机不能表示背景图像比例";

bool image_is_well_formed(const BackgroundImage* image) {
  if (image == nullptr || image->width <= 0 || image->height <= 0) return false;
  if (image->row_offsets.size() != static_cast<std::size_t>(image->height)) return false;
  const std::uint64_t row_bytes = std::uint64_t(image->width) * 3;
  // Row offsets may come in any order, but three bytes per pixel must fit behind them: a row of
  // width 2 at offset 10 needs a buffer of at least 16 bytes. The checked addition stops a huge
  // offset from wrapping into range.
  return std::all_of(image->row_offsets.begin(), image->row_offsets.end(), [&](std::uint64_t t) {
    std::uint64_t end = 0;
    return !__builtin_add_overflow(t, row_bytes, &end) && end <= image->pixels.size();
  });
}

}  // namespace

std::expected<BackgroundPlacement, std::string> place_background(const ViewBackground& background,
                                                                 const RenderCamera& camera) {
  const geometry::Point3f c = background.centre;
  if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z) ||
      !std::isfinite(background.half_height) || !(background.half_height > 0)) {
    return std::unexpected(kBadInput);
  }
  const BackgroundImage* image = background.image.get();
  if (!image_is_well_formed(image)) return std::unexpected(kBadScale);

  const double image_w = image->width, image_h = image->height;
  const double frame_w = camera.width, frame_h = camera.height;
  float sx = 0, sy = 0, ox = 0, oy = 0;
  if (background.fit == static_cast<std::uint32_t>(BackgroundFit::Anchored)) {
    const unsigned k = camera.view_axis();
    const unsigned j_low = (k + 2) % 3, j_high = (k + 1) % 3;
    // Of the two axes across the view axis, takes the one with the smaller horizontal part, so
    // that v below measures a vertical extent.
    const unsigned j =
        std::fabs(camera.view[4 * j_low]) <= std::fabs(camera.view[4 * j_high]) ? j_low : j_high;
    const geometry::Mat4 m = camera.view_projection();
    const double v = m[4 * j + 1];
    // With half_height 5 and v = 20 the image covers 200 frame pixels; at 400 rows that is 2 image
    // pixels per frame pixel. A zero v gives infinity, which is refused below.
    const float s = static_cast<float>(image_h / std::fabs(2.0 * background.half_height * v));
    sx = sy = s;
    const std::array<float, 2> p = camera.project_point(c);
    ox = static_cast<float>(image_w / 2 - double{s} * p[0]);
    oy = static_cast<float>(image_h / 2 - double{s} * p[1]);
  } else {
    const float rx = static_cast<float>(image->width) / static_cast<float>(camera.width);
    const float ry = static_cast<float>(image->height) / static_cast<float>(camera.height);
    switch (static_cast<BackgroundFit>(background.fit)) {
      case BackgroundFit::ActualSize:
        sx = sy = 1;
        break;
      case BackgroundFit::FitWidth:
        sx = sy = rx;
        break;
      case BackgroundFit::FitHeight:
        sx = sy = ry;
        break;
      case BackgroundFit::Cover:
        // The smaller ratio enlarges the image more. A 200x100 image in a 100x100 frame has ratios
        // 2 and 1; taking 1 fills the height and crops 50 columns on both sides.
        sx = sy = std::min(rx, ry);
        break;
      default:
        sx = rx, sy = ry;
        break;
    }
    ox = static_cast<float>((image_w - frame_w * sx) / 2);
    oy = static_cast<float>((image_h - frame_h * sy) / 2);
  }
  if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(ox) || !std::isfinite(oy) ||
      sx == 0 || sy == 0) {
    return std::unexpected(kBadScale);
  }
  // Counts rows from the other end: row becomes (image_h - 1) - (sy * y + oy), hence the negated
  // scale.
  return BackgroundPlacement{background.image, sx, ox, -sy,
                             static_cast<float>((image_h - 1) - double{oy})};
}

}  // namespace ov::views::view_background
