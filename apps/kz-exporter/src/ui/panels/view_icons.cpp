/*
 * Draws the set of view icons in software, as arrays of straight-alpha RGBA bytes. Each shape
 * pairs a point test with a bounding box, and Canvas samples that test to blend the shape over
 * what is already there. The helpers build lines, discs, polygons, arrows and dashes from such
 * shapes, and draw combines them into one icon per index. Paint order matters throughout, because
 * later shapes cover earlier ones.
 */
#include "kz-exporter/ui/panels/view_icons.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

namespace ov::exporter::view_icons {

namespace {

struct P {
  float x;
  float y;
};
using Rgb = std::array<std::uint8_t, 3>;

// A shape: a point test and the box outside which it holds nowhere.
struct Shape {
  std::function<bool(float, float)> inside;
  float min_x, min_y, max_x, max_y;
};

Shape bounded(std::function<bool(float, float)> inside, std::initializer_list<P> points,
              float margin) {
  // The box starts inverted so that the first point sets every side; with no points it stays
  // inverted and paint visits no pixels.
  Shape shape{std::move(inside), 1e9f, 1e9f, -1e9f, -1e9f};
  for (const P& p : points) {
    shape.min_x = std::min(shape.min_x, p.x - margin);
    shape.min_y = std::min(shape.min_y, p.y - margin);
    shape.max_x = std::max(shape.max_x, p.x + margin);
    shape.max_y = std::max(shape.max_y, p.y + margin);
  }
  return shape;
}

// A premultiplied float canvas; each shape is sampled 4 x 4 times per pixel for its edges.
class Canvas {
 public:
  Canvas() : pixels_(kIconSize * kIconSize * 4, 0.0f) {}

  void paint(const Shape& shape, Rgb colour) {
    const auto bound = [](float v) {
      return static_cast<std::uint32_t>(std::clamp(v, 0.0f, static_cast<float>(kIconSize)));
    };
    // Rounding outwards keeps partly covered edge pixels, and clamping to the canvas keeps the
    // pixel index within the buffer for shapes that reach past its border.
    const std::uint32_t x0 = bound(std::floor(shape.min_x)), x1 = bound(std::ceil(shape.max_x));
    const std::uint32_t y0 = bound(std::floor(shape.min_y)), y1 = bound(std::ceil(shape.max_y));
    const auto& inside = shape.inside;
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::uint32_t x = x0; x < x1; ++x) {
        int hits = 0;
        for (int sy = 0; sy < 4; ++sy) {
          for (int sx = 0; sx < 4; ++sx) {
            // Samples sit at 0.125, 0.375, 0.625 and 0.875 of the pixel on each axis, and each
            // true result adds one hit.
            hits += inside(static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / 4,
                           static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / 4);
          }
        }
        if (hits == 0) continue;
        const float a = static_cast<float>(hits) / 16;
        float* p = &pixels_[(y * kIconSize + x) * 4];
        // Source-over blending with coverage as alpha. A colour value of 200 with 8 of 16 hits on
        // an empty pixel stores 100 with alpha 0.5.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<float>(colour[c]) * a + p[c] * (1 - a);
        p[3] = a + p[3] * (1 - a);
      }
    }
  }

  // Undoes the premultiplication: 100 with alpha 0.5 becomes 200 again, and the alpha becomes 128.
  // Untouched pixels are skipped, which avoids dividing by zero and leaves them transparent black.
  IconPixels straight() const {
    IconPixels out(pixels_.size(), 0);
    for (std::size_t i = 0; i < pixels_.size(); i += 4) {
      const float a = pixels_[i + 3];
      if (a <= 0) continue;
      for (int c = 0; c < 3; ++c) {
        out[i + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(
            std::clamp(std::lround(pixels_[i + static_cast<std::size_t>(c)] / a), 0L, 255L));
      }
      out[i + 3] = static_cast<std::uint8_t>(std::clamp(std::lround(a * 255), 0L, 255L));
    }
    return out;
  }

 private:
  std::vector<float> pixels_;
};

// The sign tells on which side of the line from o through a the point b lies; zero means on the
// line.
float cross(P o, P a, P b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Inside a convex polygon of either winding.
Shape polygon(std::vector<P> points) {
  Shape shape = bounded(nullptr, {}, 0);
  for (const P& p : points) {
    shape.min_x = std::min(shape.min_x, p.x);
    shape.min_y = std::min(shape.min_y, p.y);
    shape.max_x = std::max(shape.max_x, p.x);
    shape.max_y = std::max(shape.max_y, p.y);
  }
  // The box has to be finished before this line, because the points are moved into the test here.
  shape.inside = [points = std::move(points)](float x, float y) {
    bool negative = false, positive = false;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const float c = cross(points[i], points[(i + 1) % points.size()], P{x, y});
      negative = negative || c < 0;
      positive = positive || c > 0;
    }
    // A point inside lies on the same side of every edge, so mixed signs mean outside. Zeros count
    // for neither sign, which makes the border part of the shape.
    return !(negative && positive);
  };
  return shape;
}

float segment_distance(P a, P b, float x, float y) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float length2 = dx * dx + dy * dy;
  // t is the position of the nearest point along the segment. Clamping it to 0..1 measures from
  // the end points beyond the ends, which gives lines round caps; a zero-length segment measures
  // from a.
  float t = length2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / length2 : 0;
  t = std::clamp(t, 0.0f, 1.0f);
  const float px = a.x + t * dx - x, py = a.y + t * dy - y;
  return std::sqrt(px * px + py * py);
}

Shape line(P a, P b, float width) {
  return bounded([=](float x, float y) { return segment_distance(a, b, x, y) <= width / 2; },
                 {a, b}, width / 2);
}

Shape disc(P c, float r) {
  return bounded(
      [=](float x, float y) { return (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) <= r * r; }, {c},
      r);
}

// The isometric cube: top, lower-left (front) and lower-right (right) faces.
struct Cube {
  P top, right, centre, left, bottom, left_bottom, right_bottom;
  std::vector<P> top_face() const { return {top, right, centre, left}; }
  std::vector<P> front_face() const { return {left, centre, bottom, left_bottom}; }
  std::vector<P> right_face() const { return {centre, right, right_bottom, bottom}; }
};

// Offsets are in canvas units before scaling. At centre (24, 25) and scale 1 the cube spans x 12
// to 36 and y 11 to 39.
Cube cube_at(P c, float s) {
  const auto at = [&](float x, float y) { return P{c.x + x * s, c.y + y * s}; };
  return {at(0, -14), at(12, -7), at(0, 0), at(-12, -7), at(0, 14), at(-12, 7), at(12, 7)};
}

void outline(Canvas& canvas, const std::vector<P>& face, Rgb colour, float width) {
  // The modulo joins the last corner back to the first, closing the outline.
  for (std::size_t i = 0; i < face.size(); ++i) {
    canvas.paint(line(face[i], face[(i + 1) % face.size()], width), colour);
  }
}

void dashed(Canvas& canvas, const std::vector<P>& face, Rgb colour) {
  for (std::size_t i = 0; i < face.size(); ++i) {
    const P a = face[i], b = face[(i + 1) % face.size()];
    // Each edge is cut into sixths and parts 0, 2 and 4 are drawn, so every dash is followed by a
    // gap of equal nominal length, shortened by the round caps.
    for (int k = 0; k < 6; k += 2) {
      const auto at = [&](float t) { return P{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; };
      canvas.paint(line(at(static_cast<float>(k) / 6), at(static_cast<float>(k + 1) / 6), 1.6f),
                   colour);
    }
  }
}

// The two points must differ, since the direction is divided by their distance. The head is 5 long
// and 7 wide with its tip exactly at the target, and the shaft ends at the head's base so that its
// round cap doesn't blunt the tip. From (24, 47.5) to (24, 40.5) the base lies at (24, 45.5).
void arrow(Canvas& canvas, P from, P to, Rgb colour) {
  const float dx = to.x - from.x, dy = to.y - from.y;
  const float length = std::sqrt(dx * dx + dy * dy);
  const float ux = dx / length, uy = dy / length;
  const P base{to.x - ux * 5, to.y - uy * 5};
  canvas.paint(line(from, base, 2.0f), colour);
  canvas.paint(polygon({to, P{base.x - uy * 3.5f, base.y + ux * 3.5f},
                        P{base.x + uy * 3.5f, base.y - ux * 3.5f}}),
               colour);
}

void plain_cube(Canvas& canvas, const Cube& cube, const IconColours& colours) {
  for (const auto& face : {cube.top_face(), cube.front_face(), cube.right_face()}) {
    canvas.paint(polygon(face), colours.face);
  }
}

void cube_edges(Canvas& canvas, const Cube& cube, const IconColours& colours) {
  // Neighbouring faces share edges, so the inner edges are painted twice, which makes their soft
  // borders slightly denser.
  for (const auto& face : {cube.top_face(), cube.front_face(), cube.right_face()}) {
    outline(canvas, face, colours.outline, 1.5f);
  }
}

IconPixels draw(std::size_t index, const IconColours& colours) {
  Canvas canvas;
  const Cube cube = cube_at({24, 25}, 1.0f);
  // Index 7 has its own picture, a small cube between corner brackets with two arrows pointing
  // outwards, and returns before the shared cube is painted.
  if (index == 7) {
    const Cube small = cube_at({24, 24}, 0.55f);
    plain_cube(canvas, small, colours);
    cube_edges(canvas, small, colours);
    // Each row holds a corner and the directions of its two strokes. (44, 4, -1, 1) draws from
    // (44, 4) to (35, 4) and to (44, 13), so every bracket opens towards the middle.
    for (const auto& [x, y, sx, sy] :
         {std::array{4.0f, 4.0f, 1.0f, 1.0f}, {44, 4, -1, 1}, {4, 44, 1, -1}, {44, 44, -1, -1}}) {
      canvas.paint(line({x, y}, {x + 9 * sx, y}, 2.0f), colours.outline);
      canvas.paint(line({x, y}, {x, y + 9 * sy}, 2.0f), colours.outline);
    }
    arrow(canvas, {31, 17}, {40, 8}, colours.accent);
    arrow(canvas, {17, 31}, {8, 40}, colours.accent);
    return canvas.straight();
  }
  plain_cube(canvas, cube, colours);
  // Accent faces go on before the cube edges, which would otherwise be half covered by the fill.
  // Indexes 1, 2 and 5 fill no face and get a dashed one below instead.
  switch (index) {
    case 0:
      canvas.paint(polygon(cube.front_face()), colours.accent);
      break;
    case 3:
    case 6:
      canvas.paint(polygon(cube.right_face()), colours.accent);
      break;
    case 4:
      canvas.paint(polygon(cube.top_face()), colours.accent);
      break;
    default:
      break;
  }
  cube_edges(canvas, cube, colours);
  // Markings come after the edges, so that the dashes remain visible where they run along the same
  // lines.
  switch (index) {
    case 0:
      arrow(canvas, {10, 36}, {3, 44}, colours.accent);
      break;
    case 1:
      dashed(canvas, cube.front_face(), colours.accent);
      arrow(canvas, {36, 12}, {44, 4}, colours.accent);
      break;
    case 2:
      dashed(canvas, cube.right_face(), colours.accent);
      arrow(canvas, {12, 12}, {4, 4}, colours.accent);
      break;
    case 3:
      arrow(canvas, {38, 36}, {45, 44}, colours.accent);
      break;
    case 4:
      arrow(canvas, {24, 10}, {24, 1}, colours.accent);
      break;
    case 5:
      dashed(canvas, cube.top_face(), colours.accent);
      arrow(canvas, {24, 47.5f}, {24, 40.5f}, colours.accent);
      break;
    case 6:
      canvas.paint(disc({6, 42}, 2.2f), colours.outline);
      canvas.paint(line({6, 42}, {6, 34}, 1.5f), colours.outline);
      canvas.paint(line({6, 42}, {14, 42}, 1.5f), colours.outline);
      break;
    default:
      break;
  }
  return canvas.straight();
}

}  // namespace

std::array<IconPixels, kIconCount> icon_pixels(const IconColours& colours) {
  std::array<IconPixels, kIconCount> icons;
  for (std::size_t i = 0; i < kIconCount; ++i) icons[i] = draw(i, colours);
  return icons;
}

std::string texture_name(std::string_view variant, std::size_t index) {
  return "kz-preview-view-" + std::string(variant) + "-" + std::to_string(index);
}

}  // namespace ov::exporter::view_icons
