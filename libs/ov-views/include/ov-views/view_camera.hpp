// The seven standard views and the orthographic cameras every rendered picture of a model is
// seen through: fitting a view to a model box, orbit and custom orientations, projection of
// points into the frame and back onto a coordinate plane.
//
// Matrices are ov::geometry::Mat4 (row-major, points are row vectors). Pixel centres lie at
// integer coordinates 0 .. width - 1 and 0 .. height - 1, x grows to the right and y downwards;
// the view origin projects to ((width - 1)/2, (height - 1)/2) and the projected depth is
// s·view.z (larger is nearer the viewer). Every function here is pure and never fails:
// degenerate input yields the documented fallback values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ov-geometry/point.hpp"
#include "ov-geometry/transform.hpp"

namespace ov::views {

// One-byte view code. Codes outside 0..6 are a caller error.
enum class StandardView : std::uint8_t {
  Front = 0,
  Top = 1,
  Right = 2,
  ThreeD = 3,
  Back = 4,
  Left = 5,
  Bottom = 6,
};

// The views in the order in which exports walk them: front, back, left, right, top, bottom, 3d.
inline constexpr std::array<StandardView, 7> kStandardViewOrder = {
    StandardView::Front, StandardView::Back,   StandardView::Left,  StandardView::Right,
    StandardView::Top,   StandardView::Bottom, StandardView::ThreeD};

// "front", "top", ... for the view; "3d" for the oblique view.
std::string_view view_id(StandardView view);
// The Chinese label of the view ("正视", ...).
std::string_view view_label(StandardView view);
// The world-to-view rotation of the view (translation zero, element 15 one). For ThreeD the
// look-at rotation from the direction (1, -1, 0.8) with world +Z as up hint. Stops the program
// for a code outside 0..6.
geometry::Mat4 standard_rotation(StandardView view);

// Axis-aligned box: minimum x, y, z then maximum x, y, z.
using Bounds = std::array<float, 6>;

// Camera parameters of one rendered view.
struct ViewCameraParams {
  std::optional<geometry::Mat4> orientation;  // replaces the standard rotation when present
  std::optional<float> fixed_scale;           // pixels per model unit, replaces the fitted scale
  float zoom = 1.0f;                          // multiplier of the scale
  std::array<float, 2> pan{};                 // model units: +x moves right, +y moves down
  float yaw = 0.0f;                           // radians about world Z (3d view)
  float pitch = 0.0f;                         // radians of elevation (3d view)

  // Copy with every field brought into its valid range: zoom into 0.05..40 (else 1), an
  // orientation that is not a proper rotation dropped, an unusable fixed scale dropped, pan
  // finite within ±100000, yaw in [0, 2π), pitch within -1.9648061 .. 0.9351941.
  ViewCameraParams normalized() const;
  // The camera turned by `angle` radians about view axis `axis` (0 screen right, 1 screen up,
  // 2 towards the viewer), as a custom orientation. Axis > 2 or an angle that is ±0 or not
  // finite returns *this unchanged (not normalised).
  ViewCameraParams rotated(StandardView view, unsigned axis, float angle) const;

  bool operator==(const ViewCameraParams&) const = default;
};

// An orthographic camera: world to view, view to pixels.
struct RenderCamera {
  geometry::Mat4 view;             // rotation plus translation (model centre to origin, plus pan)
  geometry::Mat4 projection;       // m0 = s, m5 = -s, m10 = s, m12/m13 the frame centre
  geometry::Mat4 extra_transform;  // the identity in every camera built here
  float scale = 1.0f;              // s, pixels per model unit
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // Fits rotation R (translation ignored) to the box: the box centre goes to the view origin
  // and the projected box spans at most fill·(size - 1) pixels per axis. Extents under 1e-6
  // count as 1e-6; a scale not above 1e-6 (a 1-pixel frame, a NaN box) becomes 1e-6.
  static RenderCamera fit_to_bounds(const geometry::Mat4& rotation, const Bounds& box,
                                    std::uint32_t width, std::uint32_t height, float fill);
  // The standard view fitted with fill 0.85 (0.8 for 3d); a finite zoom above 0 other than
  // exactly 1 multiplies the scale by the zoom clamped to 0.05..40.
  static RenderCamera for_standard_view(StandardView view, const Bounds& box, std::uint32_t width,
                                        std::uint32_t height, float zoom);
  // The camera of `params` (normalised first): the standard fit, then fixed scale,
  // orientation or orbit, then pan.
  static RenderCamera from_view_camera(StandardView view, const Bounds& box, std::uint32_t width,
                                       std::uint32_t height, const ViewCameraParams& params);

  // view·projection (view applied first).
  geometry::Mat4 view_projection() const;
  // Pixel coordinates of a world point.
  std::array<float, 2> project_point(geometry::Point3f p) const;
  // The world point under pixel (x, y) on the coordinate plane of the world axis most aligned
  // with the view direction, at coordinate `value` on that axis. A degenerate projection
  // (|det| < 1e-9) gives 0 on the two other axes.
  geometry::Point3f unproject_to_axis_plane(float x, float y, float value) const;
  // The world axis (0, 1, 2) most aligned with the view direction, as unproject uses it.
  unsigned view_axis() const;

  bool operator==(const RenderCamera&) const = default;
};

// The camera of one preview viewport or document view as the user moves it, read relative to
// the StandardView the viewport shows. Every operation works on a normalised copy (pan set
// aside) and on the clamped pan: each component within -1000..1000, a non-finite one as 0.
struct ViewCamera {
  std::optional<geometry::Mat4> orientation;  // replaces the standard view's own rotation
  float zoom = 1.0f;
  std::array<float, 2> pan{};  // fractions of the viewport at zoom 1
  float yaw = 0.0f;
  float pitch = 0.0f;

  // The working camera of the frame of `base` (the standard view fitted at zoom 1): the pan
  // turned into model units, (size - 1) × pan ÷ scale per axis (a size of 0 stays 0).
  ViewCameraParams to_render_camera(const RenderCamera& base) const;
  // Turns the camera by `angle` about `axis` of the view's frame; true when it changed.
  bool orbit(StandardView view, unsigned axis, float angle);
  // Pans by the delta divided by the zoom; a zero or non-finite delta changes nothing.
  bool pan_by(float dx, float dy);
  // Zooms by `factor` (kept within 0.05..40) about the anchor (viewport fractions, clamped to
  // 0..1), keeping the point under it in place.
  bool zoom_at(float anchor_x, float anchor_y, float factor);
  // (scale, offset x, offset y) mapping an image rendered with `older` onto this camera, when
  // only zoom and pan differ.
  std::optional<std::array<float, 3>> reprojection_from(const ViewCamera& older) const;
  // The camera as every update leaves it: orientation, zoom and orbit angles normalised, each
  // pan component within -1000..1000 and a non-finite one 0.
  ViewCamera normalized() const;

  bool operator==(const ViewCamera&) const = default;
};

// The orthographic projection of the data model for scale s and a frame size.
geometry::Mat4 pixel_projection(float s, std::uint32_t width, std::uint32_t height);

}  // namespace ov::views
