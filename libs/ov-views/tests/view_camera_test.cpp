/*
 * Checks the camera arithmetic from world axes to pixels and back. Standard views supply a
 * rotation and a scale fitted to a box, which RenderCamera combines into a projection;
 * ViewCameraParams adds zoom, orbit and a pan in model units. ViewCamera holds the interactive
 * state with its pan in fractions of the viewport, and to_render_camera converts that into
 * ViewCameraParams using the size and scale of a base camera. Much of the rest pins down limits
 * and what happens to NaN, infinite, zero and out-of-range input.
 */
#include "ov-views/view_camera.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace ov::views {
namespace {

using geometry::Mat4;
using geometry::Point3f;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
const Bounds kBox = {-5, -10, -15, 5, 10, 15};  // 10 × 20 × 30 centred on the origin

Point3f apply(const Mat4& m, Point3f p) {
  return geometry::transform::transform_point_with_perspective(m, p);
}

TEST(StandardView, IdsLabelsAndAxes) {
  struct Case {
    StandardView view;
    const char* id;
    const char* label;
    Point3f right, up, back;  // world axes that map to screen right, up, towards the viewer
  };
  // In each row right × up = back, so the views are proper rotations without mirroring. For Front,
  // (1, 0, 0) × (0, 0, 1) = (0, -1, 0).
  const Case cases[] = {
      {StandardView::Front, "front", "正视", {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
      {StandardView::Back, "back", "后视", {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {StandardView::Left, "left", "左视", {0, -1, 0}, {0, 0, 1}, {-1, 0, 0}},
      {StandardView::Right, "right", "右视", {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {StandardView::Top, "top", "俯视", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {StandardView::Bottom, "bottom", "仰视", {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(view_id(c.view), c.id);
    EXPECT_EQ(view_label(c.view), c.label);
    const Mat4 r = standard_rotation(c.view);
    EXPECT_EQ(apply(r, c.right), (Point3f{1, 0, 0}));
    EXPECT_EQ(apply(r, c.up), (Point3f{0, 1, 0}));
    EXPECT_EQ(apply(r, c.back), (Point3f{0, 0, 1}));
  }
  EXPECT_EQ(view_id(StandardView::ThreeD), "3d");
  EXPECT_EQ(view_label(StandardView::ThreeD), "立体");
  // Index 6 holds the enumerator with value 3, so a position in this order must not be used as an
  // enumerator value.
  EXPECT_EQ(static_cast<int>(kStandardViewOrder[6]), 3);
}

TEST(StandardView, ObliqueAxes) {
  const Mat4 r = standard_rotation(StandardView::ThreeD);
  // Columns: right, up, back (= the direction (1, -1, 0.8) normalised).
  const float expected[3][3] = {{0.7071068f, 0.7071068f, 0.0f},
                                {-0.3481553f, 0.3481553f, 0.8703882f},
                                {0.6154574f, -0.6154574f, 0.4923660f}};
  for (std::size_t col = 0; col < 3; ++col) {
    for (std::size_t row = 0; row < 3; ++row) {
      // Storage is column-major: the outer index picks a screen axis, which is a matrix row, and
      // the inner one a world axis. r[4] is therefore how much world y adds to screen right,
      // 0.7071068.
      EXPECT_NEAR(r[4 * row + col], expected[col][row], 1e-6f) << col << "," << row;
    }
  }
}

TEST(RenderCamera, FrontFitOfABox) {
  const RenderCamera cam = RenderCamera::for_standard_view(StandardView::Front, kBox, 101, 101, 1);
  // Front sees the box 10 wide and 30 high, so the height decides: min(100 / 10, 100 / 30) * 0.85,
  // about 2.83. The 100 is the distance between the first and last pixel centres of 101 pixels,
  // which also puts the middle at 50.
  EXPECT_FLOAT_EQ(cam.scale, 0.85f * (100.0f / 30.0f));
  EXPECT_EQ(cam.projection, pixel_projection(cam.scale, 101, 101));
  EXPECT_EQ(cam.extra_transform, Mat4::identity());
  EXPECT_EQ(cam.project_point({0, 0, 0}), (std::array<float, 2>{50, 50}));
  // +z is up on screen (smaller y); +x to the right.
  const auto top = cam.project_point({0, 0, 15});
  EXPECT_FLOAT_EQ(top[1], 50 - 15 * cam.scale);
  EXPECT_FLOAT_EQ(cam.project_point({5, 0, 0})[0], 50 + 5 * cam.scale);
}

TEST(RenderCamera, FitFallbacksAndZoom) {
  // A box without extent is treated as 1e-6 wide to avoid a division by zero, and the smaller side
  // of 11 by 21 pixels leaves 10 steps.
  const Bounds point = {1, 1, 1, 1, 1, 1};
  EXPECT_FLOAT_EQ(RenderCamera::for_standard_view(StandardView::Top, point, 11, 21, 1).scale,
                  0.85f * 10.0f / 1e-6f);
  // One pixel leaves no distance to fit into, so the scale falls to its floor of 1e-6 instead of
  // 0, which could not be inverted.
  EXPECT_EQ(RenderCamera::for_standard_view(StandardView::Top, kBox, 1, 100, 1).scale, 1e-6f);
  const Bounds nan_box = {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
  EXPECT_EQ(RenderCamera::for_standard_view(StandardView::Top, nan_box, 100, 100, 1).scale, 1e-6f);
  // With a size of 0, an unsigned width - 1 would wrap to a huge number; the floor value expected
  // here rules that out.
  EXPECT_EQ(RenderCamera::for_standard_view(StandardView::ThreeD, kBox, 0, 0, 1).scale, 1e-6f);

  const float fitted =
      RenderCamera::for_standard_view(StandardView::Front, kBox, 101, 101, 1).scale;
  // Zooms that are not finite and positive count as 1, while positive ones outside the range are
  // clamped to 0.05 or 40, as the next two checks show.
  for (float zoom : {-1.0f, 0.0f, kNaN, kInf, 1.0f}) {
    EXPECT_EQ(RenderCamera::for_standard_view(StandardView::Front, kBox, 101, 101, zoom).scale,
              fitted)
        << zoom;
  }
  EXPECT_EQ(RenderCamera::for_standard_view(StandardView::Front, kBox, 101, 101, 40.5f).scale,
            fitted * 40.0f);
  EXPECT_EQ(RenderCamera::for_standard_view(StandardView::Front, kBox, 101, 101, 0.01f).scale,
            fitted * 0.05f);
}

TEST(ViewCameraParams, Normalisation) {
  ViewCameraParams p;
  p.zoom = kNaN;
  p.pan = {2e5f, kNaN};
  // Yaw wraps into one turn instead of being clamped: -0.5 + 2π = 5.7831855. Pitch is clamped,
  // because an orbit past the pole would flip the picture.
  p.yaw = -0.5f;
  p.pitch = 2;
  Mat4 almost = Mat4::identity();
  // A last element other than 1 means the matrix is no pure rotation, so the whole orientation is
  // dropped rather than repaired.
  almost[15] = 0.99f;
  p.orientation = almost;
  p.fixed_scale = 0;
  ViewCameraParams n = p.normalized();
  EXPECT_EQ(n.zoom, 1.0f);
  EXPECT_EQ(n.pan, (std::array<float, 2>{1e5f, 0}));
  EXPECT_FLOAT_EQ(n.yaw, 5.7831855f);
  EXPECT_EQ(n.pitch, 0.9351941f);
  EXPECT_FALSE(n.orientation);
  EXPECT_FALSE(n.fixed_scale);

  // Tiny but positive, so it is clamped to the lower limit; the NaN above had no usable value and
  // became 1.
  p.zoom = 1e-30f;
  p.fixed_scale = 2;
  p.orientation = standard_rotation(StandardView::ThreeD);
  n = p.normalized();
  EXPECT_EQ(n.zoom, 0.05f);
  EXPECT_EQ(n.fixed_scale, 2.0f);
  EXPECT_EQ(n.orientation, standard_rotation(StandardView::ThreeD));

  // A mirror (determinant -1) and a huge fixed scale are dropped.
  Mat4 mirror = Mat4::identity();
  // The axes are still perpendicular and of unit length, so checking lengths and angles alone
  // would accept this matrix; the determinant tells it from a rotation.
  mirror[0] = -1;
  p.orientation = mirror;
  p.fixed_scale = 1e38f;
  n = p.normalized();
  EXPECT_FALSE(n.orientation);
  EXPECT_FALSE(n.fixed_scale);
}

TEST(RenderCamera, FromViewCamera) {
  ViewCameraParams p;
  const RenderCamera standard =
      RenderCamera::for_standard_view(StandardView::ThreeD, kBox, 200, 100, 1);
  // Default parameters must reproduce the standard view exactly, not just closely, since whole
  // cameras are compared.
  EXPECT_EQ(RenderCamera::from_view_camera(StandardView::ThreeD, kBox, 200, 100, p), standard);

  // Pan moves the picture s·pan.x right and s·pan.y down.
  p.pan = {2, 3};
  const RenderCamera panned =
      RenderCamera::from_view_camera(StandardView::ThreeD, kBox, 200, 100, p);
  const auto a = standard.project_point({1, 2, 3});
  const auto b = panned.project_point({1, 2, 3});
  EXPECT_NEAR(b[0] - a[0], 2 * standard.scale, 1e-3f);
  EXPECT_NEAR(b[1] - a[1], 3 * standard.scale, 1e-3f);

  // A fixed scale ignores the box; zoom multiplies it.
  p = {};
  p.fixed_scale = 2;
  p.zoom = 3;
  EXPECT_EQ(RenderCamera::from_view_camera(StandardView::Front, kBox, 50, 50, p).scale, 6.0f);

  // The steepest orbit still has a right vector in the XY plane and looks down.
  p = {};
  // The oblique view already looks down by asin(0.4923660) = 0.5148 radians, and 0.5148 +
  // 0.9351941 = 1.45. That stays short of π / 2, where the right vector could no longer be derived
  // from the vertical.
  p.pitch = 0.9351941f;
  const RenderCamera steep =
      RenderCamera::from_view_camera(StandardView::ThreeD, kBox, 100, 100, p);
  // Elements 0, 4 and 8 are the world components of screen right, so a zero in 8 keeps the horizon
  // level.
  EXPECT_NEAR(std::hypot(steep.view[0], steep.view[4]), 1.0f, 1e-6f);
  EXPECT_EQ(steep.view[8], 0.0f);
  EXPECT_NEAR(std::asin(steep.view[10]), 1.45f, 1e-4f);
  EXPECT_EQ(steep.project_point({0, 0, 0}), (std::array<float, 2>{49.5f, 49.5f}));

  // An orientation replaces the rotation but not the fitted scale.
  p = {};
  p.orientation = standard_rotation(StandardView::Top);
  const RenderCamera oriented =
      RenderCamera::from_view_camera(StandardView::Front, kBox, 101, 101, p);
  // The fit still uses the 10 by 30 outline of Front, although the picture now shows the 10 by 20
  // outline seen from the top.
  EXPECT_EQ(oriented.scale,
            RenderCamera::for_standard_view(StandardView::Front, kBox, 101, 101, 1).scale);
  EXPECT_EQ(oriented.project_point({0, 0, 0}), (std::array<float, 2>{50, 50}));
  EXPECT_EQ(oriented.view_axis(), 2u);
}

TEST(ViewCameraParams, Rotated) {
  ViewCameraParams raw;
  raw.zoom = kNaN;  // not normalised: returned as is
  for (auto [axis, angle] : {std::pair{3u, 1.0f}, {0u, 0.0f}, {0u, -0.0f}, {1u, kNaN}}) {
    const ViewCameraParams same = raw.rotated(StandardView::Front, axis, angle);
    // Compared by bytes because NaN is unequal to itself, so EXPECT_EQ would fail even on an
    // untouched value. The inputs are an axis beyond 2, both zeros and a NaN angle.
    EXPECT_EQ(std::memcmp(&same.zoom, &raw.zoom, sizeof(float)), 0);
  }
  // A quarter turn about the view axis turns the picture counter-clockwise: what pointed right
  // now points up.
  const ViewCameraParams turned =
      ViewCameraParams{}.rotated(StandardView::Front, 2, std::numbers::pi_v<float> / 2);
  ASSERT_TRUE(turned.orientation);
  const Point3f right = apply(*turned.orientation, {1, 0, 0});
  // A tolerance is needed because the float nearest π / 2 has a cosine of about -4e-8, not 0.
  EXPECT_NEAR(right.x, 0, 1e-6f);
  EXPECT_NEAR(right.y, 1, 1e-6f);
  EXPECT_NEAR(right.z, 0, 1e-6f);
}

TEST(RenderCamera, ProjectAndUnproject) {
  const RenderCamera top = RenderCamera::for_standard_view(StandardView::Top, kBox, 64, 48, 1);
  const auto px = top.project_point({1, 2, 3});
  // A pixel fixes two coordinates; the third argument supplies the one along the view axis, here z
  // = 3, and must come back unchanged.
  const Point3f back = top.unproject_to_axis_plane(px[0], px[1], 3);
  EXPECT_NEAR(back.x, 1, 1e-5f);
  EXPECT_NEAR(back.y, 2, 1e-5f);
  EXPECT_EQ(back.z, 3);

  const RenderCamera front = RenderCamera::for_standard_view(StandardView::Front, kBox, 64, 48, 1);
  EXPECT_EQ(front.view_axis(), 1u);
  const auto fp = front.project_point({1, 2, 3});
  // Front looks along y, so the plane value is the point's y = 2, and x and z are solved from the
  // pixel.
  const Point3f on_plane = front.unproject_to_axis_plane(fp[0], fp[1], 2);
  EXPECT_NEAR(on_plane.x, 1, 1e-5f);
  EXPECT_EQ(on_plane.y, 2);
  EXPECT_NEAR(on_plane.z, 3, 1e-5f);

  // A scale so small that the determinant falls under 1e-9.
  ViewCameraParams tiny;
  // The map from plane to pixels scales both directions by 1e-5, so its determinant is 1e-10 in
  // size. Instead of dividing by it, the result is zero in the plane with the plane's own 7 kept.
  tiny.fixed_scale = 1e-5f;
  const RenderCamera far = RenderCamera::from_view_camera(StandardView::Top, kBox, 64, 48, tiny);
  EXPECT_EQ(far.unproject_to_axis_plane(10, 10, 7), (Point3f{0, 0, 7}));
}

TEST(ViewCamera, ZoomAtLimitsAndAnchors) {
  ViewCamera c;
  c.zoom = 30;
  // 30 * 2 = 60 is cut to 40, which still counts as a change. The second call finds 40 already
  // reached and returns false.
  EXPECT_TRUE(c.zoom_at(0.5f, 0.5f, 2));
  EXPECT_EQ(c.zoom, 40);
  EXPECT_FALSE(c.zoom_at(0.5f, 0.5f, 2));
  EXPECT_EQ(c.pan, (std::array<float, 2>{0, 0}));  // the centre anchor keeps the pan

  ViewCamera a;  // an anchor outside the viewport acts as its nearest corner
  ViewCamera b;
  EXPECT_TRUE(a.zoom_at(1.7f, -3, 2));
  EXPECT_TRUE(b.zoom_at(1, 0, 2));
  EXPECT_EQ(a, b);
  // The pan moves by the anchor's distance from the centre times (1 / new zoom - 1 / old zoom):
  // 0.5 * (1 / 2 - 1) = -0.25. This keeps the point under the anchor in place.
  EXPECT_FLOAT_EQ(a.pan[0], 0.5f * (0.5f - 1));
  EXPECT_FLOAT_EQ(a.pan[1], -0.5f * (0.5f - 1));

  ViewCamera far;  // a stored zoom of 100 reads as 40
  far.zoom = 100;
  EXPECT_FALSE(far.zoom_at(0.5f, 0.5f, 2));
  for (float bad : {0.0f, -1.0f, kNaN, kInf}) EXPECT_FALSE(ViewCamera{}.zoom_at(0.5f, 0.5f, bad));
  EXPECT_FALSE(ViewCamera{}.zoom_at(kNaN, 0.5f, 2));
}

TEST(ViewCamera, PanByRefusesNothingAndClamps) {
  // One component that is not finite refuses the whole move, so the valid half is not applied
  // either.
  for (auto [dx, dy] : {std::pair{0.0f, 0.0f}, {kNaN, 1.0f}, {1.0f, kInf}}) {
    ViewCamera c;
    c.pan = {0.25f, 0.5f};
    const ViewCamera before = c;
    EXPECT_FALSE(c.pan_by(dx, dy));
    EXPECT_EQ(c, before);
  }
  ViewCamera c;
  c.pan = {999.9f, 0};
  EXPECT_TRUE(c.pan_by(1e6f, 0));
  EXPECT_EQ(c.pan[0], 1000);
  ViewCamera z;
  z.zoom = 2;
  // The shift is given in screen fractions and divided by the zoom: 1 / 2 = 0.5, so the picture
  // follows the pointer at any zoom.
  EXPECT_TRUE(z.pan_by(1, -1));
  EXPECT_EQ(z.pan, (std::array<float, 2>{0.5f, -0.5f}));
}

TEST(ViewCamera, OrbitTurnsAboutTheViewAxes) {
  ViewCamera c;
  EXPECT_FALSE(c.orbit(StandardView::Front, 3, 0.5f));
  EXPECT_FALSE(c.orbit(StandardView::Front, 0, 0));
  EXPECT_TRUE(c.orbit(StandardView::Front, 1, 0.5f));
  ASSERT_TRUE(c.orientation.has_value());
}

TEST(ViewCamera, Reprojection) {
  ViewCamera now;
  now.zoom = 2;
  now.pan = {0.25f, -0.5f};
  ViewCamera old;
  old.zoom = 2;
  // The result is a zoom ratio and a shift: 2 / 2 = 1, then zoom times the pan difference, 2 *
  // 0.25 = 0.5 and 2 * -0.5 = -1. A different yaw cannot be expressed as scaling and shifting,
  // hence the empty result below.
  const auto r = now.reprojection_from(old);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0], 1);
  EXPECT_EQ((*r)[1], 0.5f);
  EXPECT_EQ((*r)[2], -1.0f);
  ViewCamera turned = old;
  turned.yaw = 0.1f;
  EXPECT_FALSE(now.reprojection_from(turned).has_value());
}

TEST(ViewCamera, NormalizedClampsPanAndZoom) {
  ViewCamera c;
  c.zoom = 100;
  c.pan = {kNaN, -5000};
  const ViewCamera n = c.normalized();
  EXPECT_EQ(n.zoom, 40);
  EXPECT_EQ(n.pan, (std::array<float, 2>{0, -1000}));
  // Normalising twice must change nothing, so callers may repeat it.
  EXPECT_EQ(n.normalized(), n);
}

TEST(ViewCamera, ToRenderCameraPansInModelUnits) {
  const RenderCamera base = RenderCamera::for_standard_view(StandardView::Front, kBox, 101, 51, 1);
  ViewCamera c;
  c.pan = {0.5f, 2000};  // the second component is clamped to 1000
  const ViewCameraParams p = c.to_render_camera(base);
  // Half the viewport is 0.5 * 100 pixels, divided by pixels per unit to give model units. Width
  // and height differ so that swapped components would show.
  EXPECT_FLOAT_EQ(p.pan[0], 100 * 0.5f / base.scale);
  EXPECT_FLOAT_EQ(p.pan[1], 50 * 1000 / base.scale);
  RenderCamera empty = base;
  // Without a width there is no pixel distance to convert, so the pan becomes 0.
  empty.width = 0;
  EXPECT_EQ(c.to_render_camera(empty).pan[0], 0);
}

}  // namespace
}  // namespace ov::views
