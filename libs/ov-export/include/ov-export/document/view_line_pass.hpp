// The line pass of a view render: the model's wires drawn one sample pixel wide into the sample
// image after the raster bands and before the down-sampling. A line drawing consists of it
// (surfaces, then edges, then curves, all in the drawing colour); a shaded PDF page whose scene
// holds no objects gets only its curve lines from it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "ov-export/job/activity.hpp"
#include "ov-views/image_export.hpp"
#include "ov-views/wireframe.hpp"
#include "ov-core/cancel.hpp"
#include "ov-geometry/transform.hpp"

namespace ov::exporter {

// The progress of one view render: its label (prefix of every phase), the cancel flag and the
// stage's Activity; `listener`, when set, follows every phase text as it is reported (it runs
// on the rendering thread, before the cancel check that follows the phase).
struct ViewProgress {
  std::string_view label;
  const core::CancelFlag& cancel;
  Activity& activity;
  std::function<void(std::string_view phase)> listener = {};
  // Failure texts as the preview shows them, without the export's "command: " prefix.
  bool plain_texts = false;

  // A failure text of the render: as given, or as the export's command error.
  std::string failure(std::string text) const;

  void phase(std::string_view text, std::uint64_t done, std::uint64_t total) const {
    activity.set_phase(text, done, total);
    if (listener) listener(text);
  }
};

// The sample image the pass draws into: width × height pixels, three bytes each in B, G, R
// order, rows from the top, and the current colour as those three bytes. `pixels` may hold only
// a band of the image starting at row `first_row`; points on other rows are not plotted.
struct LineCanvas {
  std::span<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<std::uint8_t, 3> colour{};
  std::uint32_t first_row = 0;
};

// Frame coordinates of a model point under the view-projection `m` (column-major, element
// (r, c) at 4c + r): (X ÷ W, Y ÷ W), or (X, Y) where W is exactly 0.
std::array<float, 2> project_to_frame(const geometry::Mat4& m, geometry::Point3f p);

// Projects p0 → p1 with the view-projection `m` (the perspective divide skipped where w is 0),
// clips it to the canvas with clip_segment_to_image and plots it with Bresenham's walk, both
// end points included. A segment outside the image or with non-finite coordinates draws nothing.
void draw_projected_segment(const geometry::Mat4& m, geometry::Point3f p0, geometry::Point3f p1,
                            std::uint32_t width, std::uint32_t height, LineCanvas& canvas);

// Draws the wires of `lines` onto the canvas. A line drawing (`shaded` false) samples the
// surfaces (a surface whose sampling fails is drawn as its point grid when that grid is whole,
// else skipped), then the edges, both in `edge_colour`, then the curves in `curve_colour`; a
// shaded render draws only the curves. Colours are pixel bytes (B, G, R). Before every item the
// phase "<label> · 绘制线图" (items so far of all items) is reported and the cancel flag read:
// set, the pass ends with "command: 图片输出已取消".
std::expected<void, std::string> draw_wire_lines(const views::WireLines& lines,
                                                 const geometry::Mat4& view_projection, bool shaded,
                                                 std::array<std::uint8_t, 3> edge_colour,
                                                 std::array<std::uint8_t, 3> curve_colour,
                                                 LineCanvas& canvas, const ViewProgress& progress);

// The pass over a prepared view: collects the wires of the snapshot's visible objects and draws
// them with the sample camera and the render's colours. A failed collection draws nothing.
std::expected<void, std::string> run_line_pass(const views::image_export::PreparedViewRender& render,
                                               bool shaded, LineCanvas& canvas,
                                               const ViewProgress& progress);

// "<label> · <phase>", the text of every phase of a view.
std::string view_phase(std::string_view label, std::string_view phase);

// The cancellation text of the line pass and the down-sampling.
std::string image_output_cancelled();

}  // namespace ov::exporter
