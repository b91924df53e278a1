/*
 * Builds parallel-projection cameras that fit a bounding box into a pixel frame, and keeps the
 * user's orbit, pan and zoom on top. Matrices act on row vectors, with the translation in elements
 * 12 to 14. ViewCamera holds pan as a fraction of the frame and converts it, against a base
 * camera's scale, into the world-unit pan of ViewCameraParams. from_view_camera then fits,
 * rotates, centres and pans, in that order. Input is normalised before use, so unusable numbers
 * fall back to defaults.
 */
#include "ov-views/view_camera.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ov-core/stop.hpp"

namespace ov::views {
namespace {

using geometry::Mat4;
using geometry::Point3f;
namespace transform = geometry::transform;

constexpr float kFloatMax = 3.4028235e38f;
constexpr float kMinExtent = 1e-6f;
constexpr float kMinScale = 1e-6f;
// These two angles describe the direction (1, -1, 0.8) that standard_rotation uses for ThreeD, so
// yaw and pitch near zero continue smoothly from the standard view.
constexpr float kStandardElevation = 0.514806f;
constexpr float kStandardAzimuth = -0.7853982f;
constexpr float kTwoPi = 6.2831855f;

struct Vec3 {
  float x, y, z;
};

Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Unit vector along v; a vector shorter than 1e-10 has no direction and becomes zero.
Vec3 normalise(Vec3 v) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (!(len >= 1e-10f)) return {0, 0, 0};
  return {v.x / len, v.y / len, v.z / len};
}

// Rotation whose view axes are right, up and back (towards the viewer) in world coordinates.
Mat4 rotation_from_axes(Vec3 right, Vec3 up, Vec3 back) {
  Mat4 m{};
  m[0] = right.x, m[4] = right.y, m[8] = right.z;
  m[1] = up.x, m[5] = up.y, m[9] = up.z;
  m[2] = back.x, m[6] = back.y, m[10] = back.z;
  m[15] = 1;
  return m;
}

// Looking from direction d towards the origin with world +Z as the up hint.
Mat4 look_from(Vec3 d) {
  const Vec3 f = normalise({-d.x, -d.y, -d.z});
  // A direction along world Z makes this cross product vanish, leaving right and up as zero
  // vectors. The pitch limit in ViewCameraParams::normalized keeps orbit angles away from that
  // case.
  const Vec3 r = normalise(cross(f, {0, 0, 1}));
  const Vec3 u = cross(r, f);
  return rotation_from_axes(r, u, {-f.x, -f.y, -f.z});
}

// Sets the translation of `view` so that the box centre maps to the view origin.
void centre_on(Mat4& view, const Bounds& box) {
  // Bounds holds the three minima first, then the three maxima.
  const Point3f c{(box[0] + box[3]) * 0.5f, (box[1] + box[4]) * 0.5f, (box[2] + box[5]) * 0.5f};
  Mat4 linear = view;
  linear[3] = linear[7] = linear[11] = 0;
  linear[12] = linear[13] = linear[14] = 0;
  const Point3f t = transform::transform_point_with_perspective(linear, c);
  view[12] = -t.x;
  view[13] = -t.y;
  view[14] = -t.z;
}

// Pixel centres span one less than the pixel count, so 100 pixels reach from 0 to 99. Zero stays
// zero instead of wrapping.
float saturating_less_one(std::uint32_t n) { return static_cast<float>(n == 0 ? 0u : n - 1u); }

// Scale and projection must change together, since pan conversion reads the one and point
// projection the other.
void set_scale(RenderCamera& camera, float s) {
  camera.scale = s;
  camera.projection = pixel_projection(s, camera.width, camera.height);
}

// Accepts a pure rotation within a tolerance of about 0.01: no translation or perspective, and
// view axes of unit length at right angles.
bool orientation_is_rotation(const Mat4& o) {
  for (float v : o.m) {
    if (!std::isfinite(v)) return false;
  }
  if (o[3] != 0 || o[7] != 0 || o[11] != 0 || o[12] != 0 || o[13] != 0 || o[14] != 0 ||
      o[15] != 1) {
    return false;
  }
  std::array<std::array<double, 3>, 3> col{};
  for (std::size_t i = 0; i < 3; ++i) col[i] = {o[i], o[4 + i], o[8 + i]};
  auto dot = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  };
  for (const auto& c : col) {
    if (std::fabs(dot(c, c) - 1.0) > 0.01) return false;
  }
  if (std::fabs(dot(col[0], col[1])) >= 0.01 || std::fabs(dot(col[0], col[2])) >= 0.01 ||
      std::fabs(dot(col[1], col[2])) >= 0.01) {
    return false;
  }
  const std::array<double, 3> c01 = {col[0][1] * col[1][2] - col[0][2] * col[1][1],
                                     col[0][2] * col[1][0] - col[0][0] * col[1][2],
                                     col[0][0] * col[1][1] - col[0][1] * col[1][0]};
  // The triple product is near 1 for a right-handed set of axes and near -1 for a mirrored one,
  // which the length and angle tests let through.
  return dot(c01, col[2]) > 0.99;
}

}  // namespace

std::string_view view_id(StandardView view) {
  switch (view) {
    case StandardView::Front:
      return "front";
    case StandardView::Top:
      return "top";
    case StandardView::Right:
      return "right";
    case StandardView::ThreeD:
      return "3d";
    case StandardView::Back:
      return "back";
    case StandardView::Left:
      return "left";
    case StandardView::Bottom:
      return "bottom";
  }
  // The cases above all return, so control gets here just for a value that has no case.
  core::stop("view_id: standard view code outside 0..6");
}

std::string_view view_label(StandardView view) {
  switch (view) {
    case StandardView::Front:
      return "正视";
    case StandardView::Top:
      return "俯视";
    case StandardView::Right:
      return "右视";
    case StandardView::ThreeD:
      return "立体";
    case StandardView::Back:
      return "后视";
    case StandardView::Left:
      return "左视";
    case StandardView::Bottom:
      return "仰视";
  }
  core::stop("view_label: standard view code outside 0..6");
}

// The triples are right, up and back, with right x up = back so that no view is mirrored. Front
// has back = -Y, which puts the viewer on the -Y side looking towards +Y.
Mat4 standard_rotation(StandardView view) {
  switch (view) {
    case StandardView::Front:
      return rotation_from_axes({1, 0, 0}, {0, 0, 1}, {0, -1, 0});
    case StandardView::Back:
      return rotation_from_axes({-1, 0, 0}, {0, 0, 1}, {0, 1, 0});
    case StandardView::Left:
      return rotation_from_axes({0, -1, 0}, {0, 0, 1}, {-1, 0, 0});
    case StandardView::Right:
      return rotation_from_axes({0, 1, 0}, {0, 0, 1}, {1, 0, 0});
    case StandardView::Top:
      return rotation_from_axes({1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    case StandardView::Bottom:
      return rotation_from_axes({-1, 0, 0}, {0, 1, 0}, {0, 0, -1});
    case StandardView::ThreeD:
      return look_from({1, -1, 0.8f});
  }
  core::stop("standard_rotation: standard view code outside 0..6");
}

Mat4 pixel_projection(float s, std::uint32_t width, std::uint32_t height) {
  Mat4 p{};
  p[0] = s;
  // View y points up and pixel y points down, hence the minus. The offsets below put the view
  // origin at the frame's middle, pixel 50 for a width of 101.
  p[5] = -s;
  p[10] = s;
  p[12] = saturating_less_one(width) * 0.5f;
  p[13] = saturating_less_one(height) * 0.5f;
  p[15] = 1;
  return p;
}

RenderCamera RenderCamera::fit_to_bounds(const Mat4& rotation, const Bounds& box,
                                         std::uint32_t width, std::uint32_t height, float fill) {
  Mat4 view = rotation;
  view[15] = 1;
  centre_on(view, box);

  float max_x = -kFloatMax, max_y = -kFloatMax, min_x = kFloatMax, min_y = kFloatMax;
  // The bits of corner choose minimum or maximum per axis: 5 is binary 101, so maximum x, minimum
  // y, maximum z.
  for (unsigned corner = 0; corner < 8; ++corner) {
    const Point3f p{box[(corner & 1) ? 3 : 0], box[(corner & 2) ? 4 : 1],
                    box[(corner & 4) ? 5 : 2]};
    const Point3f q = transform::transform_point_with_perspective(view, p);
    if (!std::isnan(q.x)) max_x = std::max(max_x, q.x), min_x = std::min(min_x, q.x);
    if (!std::isnan(q.y)) max_y = std::max(max_y, q.y), min_y = std::min(min_y, q.y);
  }
  float dx = std::fabs(max_x - min_x);
  float dy = std::fabs(max_y - min_y);
  // Keeps a flat box from dividing by zero; the negated test also replaces NaN.
  if (!(dx >= kMinExtent)) dx = kMinExtent;
  if (!(dy >= kMinExtent)) dy = kMinExtent;
  const float sx = saturating_less_one(width) / dx;
  const float sy = saturating_less_one(height) / dy;
  // The tighter direction decides. A 101x101 frame with extents 10 and 20 gives 10 and 5 pixels
  // per unit, and a fill of 0.8 makes that 4.
  float s = std::min(sx, sy) * fill;
  if (!(s > kMinScale)) s = kMinScale;

  RenderCamera camera;
  camera.view = view;
  camera.extra_transform = Mat4::identity();
  camera.width = width;
  camera.height = height;
  set_scale(camera, s);
  return camera;
}

RenderCamera RenderCamera::for_standard_view(StandardView view, const Bounds& box,
                                             std::uint32_t width, std::uint32_t height,
                                             float zoom) {
  const float fill = view == StandardView::ThreeD ? 0.8f : 0.85f;
  RenderCamera camera = fit_to_bounds(standard_rotation(view), box, width, height, fill);
  // An unusable zoom leaves the fitted scale as it is.
  if (std::isfinite(zoom) && zoom > 0 && zoom != 1.0f) {
    float s = camera.scale * std::clamp(zoom, 0.05f, 40.0f);
    if (!(s >= kMinScale)) s = kMinScale;
    set_scale(camera, s);
  }
  return camera;
}

RenderCamera RenderCamera::from_view_camera(StandardView view, const Bounds& box,
                                            std::uint32_t width, std::uint32_t height,
                                            const ViewCameraParams& params) {
  const ViewCameraParams n = params.normalized();
  // The scale comes from the unrotated standard view and is not fitted again after the rotation
  // below, so the model keeps its size while it is orbited.
  RenderCamera camera = for_standard_view(view, box, width, height, n.zoom);
  if (n.fixed_scale) set_scale(camera, n.zoom * *n.fixed_scale);

  // A stored orientation wins over yaw and pitch, which count for ThreeD alone.
  std::optional<Mat4> rotation;
  if (n.orientation) {
    rotation = *n.orientation;
  } else if (view == StandardView::ThreeD && (n.yaw != 0 || n.pitch != 0)) {
    const float el = n.pitch + kStandardElevation;
    const float az = n.yaw + kStandardAzimuth;
    rotation = look_from({std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)});
  }
  if (rotation) {
    // Elements 12 to 14 are left out because centre_on recomputes them for the new rotation.
    for (std::size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15})
      camera.view[i] = (*rotation)[i];
    centre_on(camera.view, box);
  }
  // Pan has to come after centring, which overwrites the translation. The y part is subtracted
  // because pixel y runs downwards, so positive pan moves the picture right and down.
  camera.view[12] += n.pan[0];
  camera.view[13] -= n.pan[1];
  return camera;
}

Mat4 RenderCamera::view_projection() const { return transform::mat4_mul(view, projection); }

std::array<float, 2> RenderCamera::project_point(Point3f p) const {
  const Mat4 m = view_projection();
  const double x = p.x, y = p.y, z = p.z;
  const double w = x * m[3] + y * m[7] + z * m[11] + m[15];
  // A zero w would divide by zero, so the coordinates are then left undivided.
  const double factor = w == 0 ? 1.0 : 1.0 / w;
  return {static_cast<float>((x * m[0] + y * m[4] + z * m[8] + m[12]) * factor),
          static_cast<float>((x * m[1] + y * m[5] + z * m[9] + m[13]) * factor)};
}

unsigned RenderCamera::view_axis() const {
  // Finds the world axis closest to the viewing direction by comparing the back components. Z wins
  // a tie with X, and Y must be strictly larger than the winner.
  unsigned k = std::fabs(view[2]) <= std::fabs(view[10]) ? 2u : 0u;
  if (std::fabs(view[6]) > std::fabs(view[4 * k + 2])) k = 1;
  return k;
}

Point3f RenderCamera::unproject_to_axis_plane(float x, float y, float value) const {
  const unsigned k = view_axis();
  const unsigned a = k == 0 ? 1 : 0;
  const unsigned b = k == 2 ? 1 : 2;
  const Mat4 m = view_projection();
  // Fixing coordinate k leaves two linear equations in a and b, solved here by Cramer's rule.
  // Since k is the axis nearest the viewing direction, its plane is seen as squarely as possible
  // and the determinant is the largest of the three choices.
  const double det =
      static_cast<double>(m[4 * a]) * m[4 * b + 1] - static_cast<double>(m[4 * b]) * m[4 * a + 1];
  std::array<float, 3> out{};
  out[k] = value;
  // Below this size the equations cannot be solved reliably, so a and b stay zero and just the
  // given value is returned on axis k.
  if (std::fabs(det) >= 1e-9) {
    const double rx = double{x} - m[12] - double{value} * m[4 * k];
    const double ry = double{y} - m[13] - double{value} * m[4 * k + 1];
    out[a] = static_cast<float>((m[4 * b + 1] * rx - m[4 * b] * ry) / det);
    out[b] = static_cast<float>((m[4 * a] * ry - m[4 * a + 1] * rx) / det);
  }
  return {out[0], out[1], out[2]};
}

// Starts from defaults and takes over what is usable, field by field, so one bad number does not
// discard the others.
ViewCameraParams ViewCameraParams::normalized() const {
  ViewCameraParams n;
  n.zoom = std::isfinite(zoom) && zoom > 0 ? std::clamp(zoom, 0.05f, 40.0f) : 1.0f;
  if (orientation && orientation_is_rotation(*orientation)) n.orientation = orientation;
  if (fixed_scale) {
    const float v = *fixed_scale;
    // The scale gets multiplied by a zoom of up to 40 and pans are divided by it, so both results
    // must stay finite.
    if (std::isfinite(v) && v > 0 && std::isfinite(1.0f / v) && std::isfinite(40.0f * v)) {
      n.fixed_scale = v;
    }
  }
  for (std::size_t i = 0; i < 2; ++i) {
    n.pan[i] = std::isfinite(pan[i]) ? std::clamp(pan[i], -100000.0f, 100000.0f) : 0.0f;
  }
  float r = std::fmod(std::isfinite(yaw) ? yaw : 0.0f, kTwoPi);
  // fmod keeps the sign of its input; a yaw of -1 becomes about 5.283.
  if (r < 0) r += kTwoPi;
  n.yaw = r;
  // Added to kStandardElevation these limits give -1.45 and 1.45, short of the quarter turn (about
  // 1.571) where look_from loses its right axis.
  n.pitch = std::clamp(std::isfinite(pitch) ? pitch : 0.0f, -1.9648061f, 0.9351941f);
  return n;
}

ViewCameraParams ViewCameraParams::rotated(StandardView view, unsigned axis, float angle) const {
  if (axis > 2 || angle == 0 || !std::isfinite(angle)) return *this;
  ViewCameraParams n = normalized();
  ViewCameraParams unpanned = n;
  unpanned.pan = {0, 0};
  // A box centred on the origin and a zero pan give a view without translation. That matters
  // because normalized drops an orientation whose translation is not zero. The 2x2 frame affects
  // just the scale, which is not used here.
  const Bounds unit = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
  const Mat4 v = RenderCamera::from_view_camera(view, unit, 2, 2, unpanned).view;

  const float c = static_cast<float>(std::cos(double{angle}));
  const float s = static_cast<float>(std::sin(double{angle}));
  const unsigned e = (axis + 2) % 3;
  const unsigned g = (axis + 1) % 3;
  Mat4 r = Mat4::identity();
  r[4 * e + e] = c;
  r[4 * g + g] = c;
  // A right-handed turn from g towards e: for axis 2, (1, 0, 0) becomes (c, s, 0).
  r[4 * g + e] = s;
  r[4 * e + g] = -s;
  // The turn is applied after the current view, so axis counts along the screen's right, up and
  // back directions and not the world's.
  n.orientation = transform::mat4_mul(v, r);
  return n.normalized();
}

}  // namespace ov::views

namespace ov::views {
namespace {

float clamped_pan_component(float v) {
  return std::isfinite(v) ? std::clamp(v, -1000.0f, 1000.0f) : 0.0f;
}

// The normalised camera without its pan, and the pan clamped on its own.
struct SplitCamera {
  ViewCameraParams n;
  std::array<float, 2> pan{};
};

// Pan is kept out of normalized() because it is in frame fractions here and has a tighter limit
// than the world-unit pan.
SplitCamera split(const ViewCamera& camera) {
  ViewCameraParams p;
  p.orientation = camera.orientation;
  p.zoom = camera.zoom;
  p.yaw = camera.yaw;
  p.pitch = camera.pitch;
  return {p.normalized(),
          {clamped_pan_component(camera.pan[0]), clamped_pan_component(camera.pan[1])}};
}

bool same_orientation(const std::optional<Mat4>& a, const std::optional<Mat4>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  for (std::size_t i = 0; i < 16; ++i)
    if (!((*a)[i] == (*b)[i])) return false;
  return true;
}

// True when the stored camera differs from the split one (NaN counts as a difference).
bool differs(const ViewCamera& stored, const SplitCamera& s) {
  return !(stored.zoom == s.n.zoom) || !(stored.pan[0] == s.pan[0]) ||
         !(stored.pan[1] == s.pan[1]) || !(stored.yaw == s.n.yaw) || !(stored.pitch == s.n.pitch) ||
         !same_orientation(stored.orientation, s.n.orientation);
}

void store(ViewCamera& camera, const ViewCameraParams& n, std::array<float, 2> pan) {
  camera.orientation = n.orientation;
  camera.zoom = n.zoom;
  camera.yaw = n.yaw;
  camera.pitch = n.pitch;
  camera.pan = pan;
}

}  // namespace

ViewCameraParams ViewCamera::to_render_camera(const RenderCamera& base) const {
  const SplitCamera s = split(*this);
  const float w = static_cast<float>(base.width == 0 ? 0 : base.width - 1);
  const float h = static_cast<float>(base.height == 0 ? 0 : base.height - 1);
  ViewCameraParams working = s.n;
  // For a width of 1001, a pan of 0.1 and a base scale of 10 this gives 1000 * 0.1 / 10 = 10 world
  // units. Against a base at zoom 1, the shift on screen then grows with the zoom.
  working.pan = {w * s.pan[0] / base.scale, h * s.pan[1] / base.scale};
  return working.normalized();
}

bool ViewCamera::orbit(StandardView view, unsigned axis, float angle) {
  const SplitCamera s = split(*this);
  const ViewCameraParams r = s.n.rotated(view, axis, angle);
  ViewCamera next = *this;
  next.orientation = r.orientation;
  next.yaw = r.yaw;
  next.pitch = r.pitch;
  next.zoom = s.n.zoom;
  next.pan = s.pan;
  // Compares with the normalised old state, so merely cleaning up stored values is saved but not
  // reported as a change.
  const bool changed = differs(next, s);
  *this = next;
  return changed;
}

bool ViewCamera::pan_by(float dx, float dy) {
  if (!std::isfinite(dx) || !std::isfinite(dy) || (dx == 0 && dy == 0)) return false;
  const SplitCamera s = split(*this);
  const float z = s.n.zoom;
  // The drag is a fraction of the frame; dividing by zoom makes the picture follow it. At zoom 2 a
  // drag of 0.1 adds 0.05. A pan already at its limit does not move, and the result is false.
  const std::array<float, 2> moved = {clamped_pan_component(dx / z + s.pan[0]),
                                      clamped_pan_component(dy / z + s.pan[1])};
  ViewCamera next;
  store(next, s.n.normalized(), moved);
  const bool changed = differs(next, s);
  *this = next;
  return changed;
}

bool ViewCamera::zoom_at(float anchor_x, float anchor_y, float factor) {
  if (!std::isfinite(anchor_x) || !std::isfinite(anchor_y) || !std::isfinite(factor) ||
      !(factor > 0)) {
    return false;
  }
  const SplitCamera s = split(*this);
  const float e = s.n.zoom;
  const float z = std::clamp(factor * e, 0.05f, 40.0f);
  // At a zoom limit nothing changes, so the pan must not drift either.
  if (z == e) return false;
  const float tx = std::min(std::max(anchor_x, 0.0f), 1.0f) - 0.5f;
  const float ty = std::min(std::max(anchor_y, 0.0f), 1.0f) - 0.5f;
  // A point shows at (position + pan) * zoom from the middle, so this pan shift holds the anchor
  // still. Zooming 1 to 2 at the right edge has tx = 0.5 and k = -0.5, so pan changes by -0.25 and
  // (0.5 - 0.25) * 2 is 0.5 again.
  const float k = 1.0f / z - 1.0f / e;
  ViewCameraParams n = s.n;
  n.zoom = z;
  store(*this, n, {tx * k + s.pan[0], ty * k + s.pan[1]});
  return true;
}

ViewCamera ViewCamera::normalized() const {
  const SplitCamera s = split(*this);
  ViewCamera result;
  store(result, s.n, s.pan);
  return result;
}

// Gives the scale and offsets that carry frame fractions of the older picture to this one: new =
// scale * old + offset. A different rotation cannot be expressed that way and yields nothing.
std::optional<std::array<float, 3>> ViewCamera::reprojection_from(const ViewCamera& older) const {
  const SplitCamera a = split(*this);
  const SplitCamera b = split(older);
  if (!(a.n.yaw == b.n.yaw) || !(a.n.pitch == b.n.pitch) ||
      !same_orientation(a.n.orientation, b.n.orientation)) {
    return std::nullopt;
  }
  const float z1 = a.n.zoom;
  const float scale = z1 / b.n.zoom;
  // The last term keeps the middle fixed: going from zoom 1 to 2 with equal pans gives scale 2 and
  // offset -0.5, so 0.5 maps to 0.5.
  return std::array<float, 3>{scale, (a.pan[0] - b.pan[0]) * z1 + (1 - scale) * 0.5f,
                              (a.pan[1] - b.pan[1]) * z1 + (1 - scale) * 0.5f};
}

}  // namespace ov::views
