/*
 * Renders the configured views of a document into one image and delivers it as BMP or JPG. The
 * layout function splits the canvas into cells, each view is rendered and saved as a bitmap of its
 * cell's size, and a JSON spec naming those bitmaps goes to a Python helper that leaves the
 * composite in the work folder. The export step then converts the composite if needed and copies
 * it into the run folder. The composite's path is kept through the document context, so a second
 * format can reuse it instead of rendering again.
 */
#include "ov-export/document/document_image.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ov-export/job/activity.hpp"
#include "ov-export/document/annotation_projection.hpp"
#include "ov-export/job/file_commit.hpp"
#include "ov-export/job/helper_invocations.hpp"
#include "ov-export/job/record_json.hpp"
#include "ov-export/document/side_by_side.hpp"
#include "ov-export/document/view_image_renderer.hpp"
#include "ov-export/document/view_line_pass.hpp"
#include "ov-views/image_encoding.hpp"

namespace ov::exporter {
namespace {

using Path = std::filesystem::path;

// The script reported success but left no composite.
constexpr const char* kCompositeMissingText = "文档图片未生成";

// Clamps while the value is still a double, because converting an out-of-range double to an
// integer is undefined. The negated test also catches NaN, which becomes 0 and then 1. With a
// nonzero limit the result lies between 1 and that limit: 0.24 gives 1.
std::uint32_t rounded_side(double value, std::uint32_t limit) {
  double v = std::round(value);
  if (!(v >= 0)) v = 0;
  if (v > 4294967295.0) v = 4294967295.0;
  auto side = static_cast<std::uint32_t>(v);
  if (side == 0) side = 1;
  return std::min(side, limit);
}

bool positive_finite(float v) { return std::isfinite(v) && v > 0; }

}  // namespace

// Fits the canvas inside the image at its own proportions and centres it. A 1600 x 800 canvas in a
// 1000 x 1000 image has scale min(0.625, 1.25) = 0.625, which gives a 1000 x 500 rectangle at x 0,
// y 250 and a ui_scale of 500 / 800 = 0.625.
std::expected<DocumentImageLayout, std::string> document_image_layout(
    std::uint32_t width, std::uint32_t height, std::uint32_t view_count,
    const std::optional<std::array<float, 2>>& canvas_size) {
  if (view_count != 1 && view_count != 2 && view_count != 4) {
    return std::unexpected(std::string("文档视口数量无效"));
  }
  if (width < 240 || height < 120) {
    return std::unexpected(std::string("文档图片过小，请将宽度设为至少 240、高度至少 120 像素"));
  }
  DocumentImageLayout layout;
  std::uint32_t w = width;
  std::uint32_t h = height;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  // With no canvas size, or one with a zero, negative, infinite or NaN side, the rectangle stays
  // the whole image and ui_scale is not set here; the spec writes an unset scale as null.
  if (canvas_size && positive_finite((*canvas_size)[0]) && positive_finite((*canvas_size)[1])) {
    const double cw = (*canvas_size)[0];
    const double ch = (*canvas_size)[1];
    const double scale = std::min(width / cw, height / ch);
    w = rounded_side(cw * scale, width);
    h = rounded_side(ch * scale, height);
    x = (width - w) / 2;
    y = (height - h) / 2;
    layout.ui_scale = static_cast<float>(h) / (*canvas_size)[1];
  }
  layout.canvas_rect = {x, y, w, h};
  switch (view_count) {
    case 1:
      layout.cells = {{w, h}};
      break;
    case 2:
      // The second width is a subtraction so that an odd width loses no pixel: 1001 splits into
      // 500 and 501.
      layout.cells = {{w / 2, h}, {w - w / 2, h}};
      break;
    default:
      // Cells 0 and 1 share the height h / 2, cells 2 and 3 take the remainder. The position in
      // this list is also the index of the view that fills the cell.
      layout.cells = {
          {w / 2, h / 2}, {w - w / 2, h / 2}, {w / 2, h - h / 2}, {w - w / 2, h - h / 2}};
      break;
  }
  // An image above the minimum size can still hold a sliver of a canvas: 1000 x 1 fitted into 240
  // x 120 gives a height of 0.24, rounded and raised to 1, which is refused here.
  for (const auto& [cw, ch] : layout.cells) {
    if (cw < 2 || ch < 2) {
      return std::unexpected(std::string("输出图片尺寸不足以保留当前视口比例"));
    }
  }
  return layout;
}

// Returns the stored composite if an earlier call made one. Otherwise it renders, writes the spec
// and runs the helper, and any failure on the way returns its text without storing a path, so a
// later call starts over.
std::expected<Path, std::string> build_document_composite(const RunContext& run,
                                                          const DocumentContext& doc,
                                                          const session::Session& session) {
  if (doc.composite != nullptr && doc.composite->has_value()) {
    return **doc.composite;
  }
  const FileImageSettings* file_image = doc.file_image;
  // Must live as long as the function, since image may refer to it and the view lambda reads
  // through that reference.
  const FileImageSettings defaults;
  const FileImageSettings& image = file_image != nullptr ? *file_image : defaults;
  const std::uint32_t view_count = file_image != nullptr ? image.document_view_count : 4;
  const bool shaded = file_image != nullptr && image.document_color;
  const ExportSettings& settings = doc.settings;
  auto layout =
      document_image_layout(settings.width, settings.height, view_count,
                            file_image != nullptr ? image.document_canvas_size : std::nullopt);
  if (!layout) return std::unexpected(layout.error());

  // The views render side by side; their entries, and the first failure, are taken in order.
  std::size_t count = 0;
  // Stops at the first empty slot, so with slots 0 and 2 filled only view 0 is rendered. The
  // lambda relies on this when it dereferences its slot without a test.
  while (count < layout->cells.size() && count < image.document_views.size() &&
         image.document_views[count]) {
    ++count;
  }
  SerialSink sink(run.sink);
  auto view = [&](std::size_t k) -> std::expected<Json, std::string> {
    const auto& slot = image.document_views[k];
    if (run.cancel.is_cancelled()) return std::unexpected(std::string(kCancelledText));
    // Checked before the cast to ExportView below, so an index above 6 is never turned into a
    // label.
    if (slot->view_index > 6) return std::unexpected(std::string("文档视口方向无效"));
    const std::string label = view_label(static_cast<ExportView>(slot->view_index));
    const auto [cw, ch] = layout->cells[k];
    auto pixels = run_with_activity(
        view_phase(label, "准备场景"), nullptr, run.cancel, sink, [&](Activity& activity) {
          return render_document_view_image(session, settings, *slot, shaded, cw, ch,
                                            {label, run.cancel, activity});
        });
    if (!pixels) return std::unexpected(pixels.error());
    // The index in the name keeps views that run at the same time from writing over each other's
    // bitmap.
    const Path view_path = doc.work_folder / fmt::format("document-view-{}.bmp", k);
    auto bmp = views::encode_bmp(cw, ch, *pixels);
    if (!bmp) return std::unexpected(bmp.error());
    if (auto failed = write_file_bytes(view_path, *bmp)) return std::unexpected(*failed);
    // Projected with the same slot camera and cell size as the pixels, so that the annotations
    // line up with the rendered view.
    auto annotations = project_annotations_for_export(session, file_image, slot->view_index,
                                                      {true, k}, slot_camera(*slot), cw, ch);
    if (!annotations) return std::unexpected(annotations.error());
    auto path_json = path_to_json(view_path);
    if (!path_json) return std::unexpected(path_json.error());
    return Json{{"annotations", std::move(*annotations)},
                {"label", label},
                {"path", std::move(*path_json)}};
  };
  Json views = Json::array();
  for (auto& entry : run_side_by_side(count, view)) {
    if (!entry) return std::unexpected(entry.error());
    views.push_back(std::move(*entry));
  }
  const auto& r = layout->canvas_rect;
  // The helper learns everything about the picture from this object. view_count is the number of
  // cells, which can exceed the number of entries in views when slots are empty.
  Json spec{
      {"background", json_rgb(settings.background)},
      {"canvas_rect", Json::array({r[0], r[1], r[2], r[3]})},
      {"headers", nullptr},
      {"height", settings.height},
      {"rows", nullptr},
      {"show_material_list", false},
      {"ui_scale", layout->ui_scale ? Json(static_cast<double>(*layout->ui_scale)) : Json(nullptr)},
      {"view_count", view_count},
      {"views", std::move(views)},
      {"width", settings.width}};
  const Path spec_path = doc.work_folder / "document-image.json";
  const std::string text = compact_json(spec);
  if (auto failed = write_file_bytes(
          spec_path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})) {
    return std::unexpected(*failed);
  }
  const Path composite = doc.work_folder / "document-composite.bmp";
  if (auto failed = run_python_export_helper("document-image", spec_path, composite, run.cancel)) {
    return std::unexpected(*failed);
  }
  // The error_code overload turns a missing file into a plain false instead of an exception.
  std::error_code missing;
  if (!std::filesystem::is_regular_file(composite, missing)) {
    return std::unexpected(std::string(kCompositeMissingText));
  }
  // Stored only after the file was seen on disk, so a reused path comes from a run that finished.
  if (doc.composite != nullptr) *doc.composite = composite;
  return composite;
}

// Delivers the composite under the document's output stem. Any format other than Jpg takes the
// bitmap as it is.
std::expected<std::vector<Path>, std::string> export_document_image(
    const RunContext& run, const DocumentContext& doc, ExportFormat format,
    const session::Session& session) {
  auto composite = build_document_composite(run, doc, session);
  if (!composite) return std::unexpected(composite.error());
  Path source = *composite;
  std::string extension = "bmp";
  if (format == ExportFormat::Jpg) {
    const Path jpg = doc.work_folder / "document-composite.jpg";
    // The conversion stays in the work folder; the run folder is first touched by the atomic copy
    // below.
    if (auto failed = run_python_export_helper("jpg", *composite, jpg, run.cancel)) {
      return std::unexpected(*failed);
    }
    source = jpg;
    extension = "jpg";
  }
  const Path target = run.run_folder / (doc.output_stem + "." + extension);
  if (auto failed =
          copy_file_atomically(source, target, doc.source, doc.source_sha256, run.cancel)) {
    return std::unexpected(*failed);
  }
  return std::vector<Path>{target};
}

}  // namespace ov::exporter
