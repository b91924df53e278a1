/*
 * Draws three-dimensional wires as one-pixel lines into a three-byte pixel buffer. run_line_pass
 * collects the lines of a prepared view and draw_wire_lines walks them; draw_projected_segment
 * projects each segment, clips it to the whole image and steps along it, and plot decides whether
 * a pixel falls inside the buffer. The colour travels in the LineCanvas and must be set before
 * drawing. A canvas may cover just a band of the image, in which case first_row shifts the writes.
 */
#include "ov-export/document/view_line_pass.hpp"

#include <cmath>
#include <cstdlib>

#include "ov-api/picking/surface.hpp"
#include "ov-session/session_error.hpp"

namespace ov::exporter {
namespace {

constexpr std::size_t kLayerCount = 20;

void plot(LineCanvas& canvas, std::int32_t x, std::int32_t y) {
  if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= canvas.width ||
      static_cast<std::uint32_t>(y) >= canvas.height) {
    return;
  }
  // Rows above the band are dropped before the subtraction below, which would wrap around in
  // unsigned arithmetic; rows under it fail the size check. In a band starting at row 64 and 100
  // pixels wide, pixel (2, 65) lands at byte (1 * 100 + 2) * 3 = 306.
  if (static_cast<std::uint32_t>(y) < canvas.first_row) return;
  const std::size_t at =
      (static_cast<std::size_t>(static_cast<std::uint32_t>(y) - canvas.first_row) * canvas.width +
       static_cast<std::size_t>(x)) *
      3;
  if (at + 3 > canvas.pixels.size()) return;
  canvas.pixels[at] = canvas.colour[0];
  canvas.pixels[at + 1] = canvas.colour[1];
  canvas.pixels[at + 2] = canvas.colour[2];
}

geometry::Point3f point_of(const jcd::JcdPoint& p) { return {p.x, p.y, p.z}; }

// A surface whose wires cannot be sampled, drawn as its grid of points: along each row, then
// down to the next row, point by point.
void draw_point_grid(const jcd::Surface& surface, const geometry::Mat4& m, LineCanvas& canvas) {
  const std::uint64_t rows = surface.rows;
  const std::uint64_t columns = surface.columns;
  // Points are stored row after row, so with any other count the indices below would not fit and
  // nothing is drawn. A 2 × 3 grid gives four segments along rows and three down columns.
  if (rows * columns != surface.points.size()) return;
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::uint64_t c = 0; c < columns; ++c) {
      const auto p = point_of(surface.points[r * columns + c]);
      if (c + 1 < columns)
        draw_projected_segment(m, p, point_of(surface.points[r * columns + c + 1]), canvas.width,
                               canvas.height, canvas);
      if (r + 1 < rows)
        draw_projected_segment(m, p, point_of(surface.points[(r + 1) * columns + c]), canvas.width,
                               canvas.height, canvas);
    }
  }
}

}  // namespace

// The matrix is stored by columns, the last one in elements 12 to 15. Depth isn't computed. A zero
// w returns x and y undivided, which avoids a division by zero.
std::array<float, 2> project_to_frame(const geometry::Mat4& m, geometry::Point3f p) {
  const float x = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
  const float y = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
  const float w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
  if (w != 0) return {x / w, y / w};
  return {x, y};
}

std::string view_phase(std::string_view label, std::string_view phase) {
  std::string text(label);
  text += " · ";
  text += phase;
  return text;
}

std::string image_output_cancelled() {
  return session::SessionError::command("图片输出已取消").message();
}

std::string ViewProgress::failure(std::string text) const {
  if (plain_texts) return text;
  return session::SessionError::command(std::move(text)).message();
}

void draw_projected_segment(const geometry::Mat4& m, geometry::Point3f p0, geometry::Point3f p1,
                            std::uint32_t width, std::uint32_t height, LineCanvas& canvas) {
  // width and height are those of the whole image even when the canvas holds one band, so a
  // segment steps through the same pixels in every band.
  const auto clipped =
      views::clip_segment_to_image(project_to_frame(m, p0), project_to_frame(m, p1), width, height);
  if (!clipped) return;
  std::int32_t x = (*clipped)[0];
  std::int32_t y = (*clipped)[1];
  const std::int32_t x1 = (*clipped)[2];
  const std::int32_t y1 = (*clipped)[3];
  // 64-bit error terms: clipped ends lie inside the frame, so nothing here can overflow.
  const std::int64_t dx = std::llabs(std::int64_t{x1} - x);
  const std::int64_t dy = std::llabs(std::int64_t{y1} - y);
  const std::int32_t sx = x < x1 ? 1 : -1;
  const std::int32_t sy = y < y1 ? 1 : -1;
  std::int64_t err = dx - dy;
  // Both tests use the error from before the step, so one pass can move diagonally. From (0, 0) to
  // (3, 1), dx = 3, dy = 1 and err starts at 2; the pixels are (0, 0), (1, 0), (2, 1) and (3, 1).
  for (;;) {
    plot(canvas, x, y);
    if (x == x1 && y == y1) break;
    const std::int64_t e2 = 2 * err;
    if (e2 >= -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

std::expected<void, std::string> draw_wire_lines(const views::WireLines& lines,
                                                 const geometry::Mat4& m, bool shaded,
                                                 std::array<std::uint8_t, 3> edge_colour,
                                                 std::array<std::uint8_t, 3> curve_colour,
                                                 LineCanvas& canvas, const ViewProgress& progress) {
  const std::uint64_t total = static_cast<std::uint32_t>(
      lines.net_lines.size() + lines.surfaces.size() + lines.curve_lines.size());
  std::uint64_t done = 0;
  const std::string phase = view_phase(progress.label, "绘制线图");
  // Called before an item is drawn, so done counts finished items. A false result stops the pass
  // and leaves the lines drawn so far in the canvas.
  auto next_item = [&]() -> bool {
    progress.phase(phase, done, total);
    return !progress.cancel.is_cancelled();
  };
  canvas.colour = edge_colour;
  if (!shaded) {
    for (const jcd::Surface& surface : lines.surfaces) {
      if (!next_item()) return std::unexpected(progress.failure("图片输出已取消"));
      auto wires = api::sample_surface_wires(jcd::JcdObject{surface}, m);
      if (wires) {
        // Starting at 1 pairs each point with the one before it and draws nothing for a wire of
        // fewer than two points.
        for (const api::Polyline& wire : *wires)
          for (std::size_t i = 1; i < wire.size(); ++i)
            draw_projected_segment(m, wire[i - 1], wire[i], canvas.width, canvas.height, canvas);
      } else {
        draw_point_grid(surface, m, canvas);
      }
      ++done;
    }
    for (const views::WireSegment& s : lines.net_lines) {
      if (!next_item()) return std::unexpected(progress.failure("图片输出已取消"));
      draw_projected_segment(m, s.start, s.end, canvas.width, canvas.height, canvas);
      ++done;
    }
  }
  // Curves come last and so cover edges and net lines where they share a pixel; with shaded set
  // they are all that is drawn.
  canvas.colour = curve_colour;
  for (const views::WireSegment& s : lines.curve_lines) {
    if (!next_item()) return std::unexpected(progress.failure("图片输出已取消"));
    draw_projected_segment(m, s.start, s.end, canvas.width, canvas.height, canvas);
    ++done;
  }
  return {};
}

std::expected<void, std::string> run_line_pass(const views::image_export::PreparedViewRender& render,
                                               bool shaded, LineCanvas& canvas,
                                               const ViewProgress& progress) {
  const auto& snapshot = render.snapshot;
  const auto layers = std::span<const std::uint8_t>(snapshot.layer_state).first(kLayerCount);
  const auto lines =
      views::wireframe::collect_lines(*snapshot.document, layers, snapshot.gem_library.get());
  // Failing to collect lines isn't an error here: the image stays as it is.
  if (!lines) return {};
  return draw_wire_lines(*lines, render.sample_camera.view_projection(), shaded,
                         render.net_line_colour, render.curve_line_colour, canvas, progress);
}

}  // namespace ov::exporter
