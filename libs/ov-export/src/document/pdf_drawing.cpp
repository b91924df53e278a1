/*
 * Turns the selected views of a document into a PDF drawing. Each view becomes a JSON entry naming
 * the work-folder files that hold its picture: deflated path operators, a single PNG, or a set of
 * PNG bands. The pages are made side by side, and their entries go in page order into pdf.json.
 * run_pdf_stage makes drawing.pdf from that spec, and the result is copied into the run folder.
 * The image report is added last, so a failed export leaves no report entry.
 */
#include "ov-export/document/pdf_drawing.hpp"

#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "ov-export/job/activity.hpp"
#include "ov-export/document/annotation_projection.hpp"
#include "ov-export/document/block_deflate.hpp"
#include "ov-export/job/file_commit.hpp"
#include "ov-export/job/output_names.hpp"
#include "ov-export/document/pdf_tile_writer.hpp"
#include "ov-export/job/record_json.hpp"
#include "ov-export/document/side_by_side.hpp"
#include "ov-export/document/vector_lines.hpp"
#include "ov-export/document/view_image_renderer.hpp"
#include "ov-export/document/view_line_pass.hpp"
#include "ov-views/image_encoding.hpp"

namespace ov::exporter {
namespace {

using Path = std::filesystem::path;

// Vector pages are projected onto a canvas of this width at any DPI. The points become fractions
// of the canvas and are then scaled to the page in points, so this value does not set the printed
// size.
constexpr std::uint32_t kVectorCanvasWidth = 8192;
constexpr std::uint32_t kImageSideLimit = 8192;
constexpr std::uint64_t kImagePixelLimit = 64'000'000;

std::optional<std::string> write_bytes(const Path& path, std::span<const std::uint8_t> bytes) {
  return write_file_bytes(path, bytes);
}

}  // namespace

// The vector test comes before the size test, so a wire page never becomes tiles, however large it
// is. The ThreeD view is made of pixels even when `pdf_wire` is set.
PdfPageKind pdf_page_kind(bool pdf_wire, ExportView view, std::uint32_t width,
                          std::uint32_t height) {
  if (pdf_wire && view != ExportView::ThreeD) return PdfPageKind::Vector;
  // Both limits count: a page of 8192 by 8192 passes the side test, but its 67,108,864 pixels
  // exceed the 64,000,000 allowed, so it is rendered in tiles.
  if (width <= kImageSideLimit && height <= kImageSideLimit &&
      std::uint64_t{width} * height <= kImagePixelLimit) {
    return PdfPageKind::Image;
  }
  return PdfPageKind::Tiles;
}

// Gives the landscape page size in PDF points, 72 to the inch, width first. One millimetre is
// about 2.8346 points, so A3 comes to about 1190.55 by 841.89 and A4 to 841.89 by 595.28.
std::pair<double, double> pdf_page_points(bool a3) {
  const double inch = 72.0;
  const double cm = inch / 2.54;
  const double mm = cm * 0.1;
  return a3 ? std::pair{420 * mm, 297 * mm} : std::pair{297 * mm, 210 * mm};
}

// Scales the page height to the fixed canvas width, keeping the aspect ratio: a page of 3508 by
// 2480 pixels gives 2480 * 8192 / 3508, rounded to 5791. A height of 0 is refused later by the
// line walk.
std::uint32_t pdf_vector_canvas_height(std::uint32_t width, std::uint32_t height) {
  if (width == 0) return 0;
  double v = std::round(static_cast<double>(height) * kVectorCanvasWidth / width);
  // Converting a double outside the range of the target integer is undefined behaviour, so the
  // value is clamped before the cast. The negated comparison would also turn a NaN into 0.
  if (!(v >= 0)) v = 0;
  if (v > 4294967295.0) v = 4294967295.0;
  return static_cast<std::uint32_t>(v);
}

std::expected<std::vector<Path>, std::string> export_pdf_drawing(const RunContext& run,
                                                                 const DocumentContext& doc,
                                                                 const session::Session& session) {
  const ExportSettings& settings = doc.settings;
  const auto [page_w, page_h] = pdf_page_pixels(settings);
  // The copy carries the effective anti-aliasing and serves the pages rendered as one image. Tile
  // pages get the original settings and record an effective value of 1.
  ExportSettings page_settings = settings.clone();
  page_settings.anti_alias = pdf_effective_anti_alias(settings);
  const std::uint32_t canvas_h = pdf_vector_canvas_height(page_w, page_h);

  // The pages render side by side; their entries, and the first failure, are taken in page
  // order.
  std::vector<std::size_t> selected;
  for (std::size_t i = 0; i < kExportViewCount; ++i) {
    if (settings.pdf_views[i]) selected.push_back(i);
  }
  // Pages running at the same time share this one wrapper around the run's sink. The PDF stage,
  // which starts after the pages are done, goes back to `run.sink` itself.
  SerialSink sink(run.sink);
  auto page = [&](std::size_t i) -> std::expected<Json, std::string> {
    if (run.cancel.is_cancelled()) return std::unexpected(std::string(kCancelledText));
    const auto kind_of_view = static_cast<ExportView>(i);
    const std::string label = view_label(kind_of_view);
    const auto code = static_cast<views::StandardView>(standard_view_code(kind_of_view));
    const PdfPageKind kind = pdf_page_kind(settings.pdf_wire, kind_of_view, page_w, page_h);
    const bool vector = kind == PdfPageKind::Vector;
    // Annotations are projected in the same frame as the page's content, the vector canvas or the
    // pixel page. With different frames the two would not line up.
    auto annotations = project_annotations_for_export(
        session, doc.file_image, i, {}, views::ViewCamera{}, vector ? kVectorCanvasWidth : page_w,
        vector ? canvas_h : page_h);
    if (!annotations) return std::unexpected(annotations.error());

    Json entry{{"annotations", std::move(*annotations)},
               {"label", label},
               {"layout", "one-view-per-page"}};
    if (kind == PdfPageKind::Vector) {
      const Path paths_file = doc.work_folder / fmt::format("pdf-vector-{}.paths.zlib", i);
      const auto [points_w, points_h] = pdf_page_points(settings.pdf_a3);
      auto segments = run_with_activity(
          view_phase(label, "矢量线图"), nullptr, run.cancel, sink,
          [&](Activity&) -> std::expected<std::uint64_t, std::string> {
            // The script draws the page from its path operators alone; the path set (about
            // 100 MB on a large model) goes before they are deflated.
            auto paths = std::make_unique<VectorPathSet>();
            auto written = collect_vector_paths(session, code, kVectorCanvasWidth, canvas_h,
                                                run.cancel, *paths);
            // Returning from the lambda here also frees the partly filled path set, since the
            // unique_ptr owns it.
            if (!written) return written;
            auto operators = paths->page_operators(points_w, points_h);
            paths.reset();
            if (!operators) return std::unexpected(operators.error());
            // Deflated here, on every core: the script puts the stream into the PDF as it is.
            // Level 10, libdeflate's first with optimal parsing, writes these streams 15 % shorter
            // than zlib's best; the levels above it save a further 0.2 % for a third more time.
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(operators->data());
            auto deflated = deflate_in_blocks({bytes, operators->size()}, 10);
            if (!deflated) return std::unexpected(deflated.error());
            if (auto failed = write_bytes(paths_file, *deflated)) {
              return std::unexpected(*failed);
            }
            return written;
          });
      if (!segments) return std::unexpected(segments.error());
      auto paths_path = path_to_json(paths_file);
      if (!paths_path) return std::unexpected(paths_path.error());
      entry["kind"] = "vector";
      entry["paths"] =
          Json{{"file", std::move(*paths_path)},
               {"filter", "FlateDecode"},
               {"page", Json::array({points_w, points_h})}};
      // This counts the segments walked, before the path set drops duplicates and joins lines. It
      // can therefore be larger than the number of strokes in the finished page.
      entry["segments"] = *segments;
      entry["aspect"] = Json::array({kVectorCanvasWidth, canvas_h});
    } else {
      entry["dpi"] = settings.pdf_dpi;
      entry["width"] = page_w;
      entry["height"] = page_h;
      // Kept next to the effective value set further down, so the entry shows both what was asked
      // for and what the page was rendered with.
      entry["requested_anti_alias"] = settings.anti_alias;
    }
    if (kind == PdfPageKind::Image) {
      auto pixels = run_with_activity(
          view_phase(label, "准备场景"), nullptr, run.cancel, sink, [&](Activity& activity) {
            // `pdf_wire` can be true here only for the ThreeD view, because pdf_page_kind makes
            // vector pages of the other wire views.
            return render_pdf_view_image(session, page_settings, code, settings.pdf_wire, page_w,
                                         page_h, {label, run.cancel, activity});
          });
      if (!pixels) return std::unexpected(pixels.error());
      // A PNG whose compressed rows the script puts into the PDF as they are.
      const Path file = doc.work_folder / fmt::format("pdf-view-{}.png", i);
      auto png = encode_png_in_blocks(page_w, page_h, *pixels);
      if (!png) return std::unexpected(png.error());
      if (auto failed = write_bytes(file, *png)) return std::unexpected(*failed);
      auto path = path_to_json(file);
      if (!path) return std::unexpected(path.error());
      entry["kind"] = "image";
      entry["path"] = std::move(*path);
      entry["effective_anti_alias"] = page_settings.anti_alias;
    } else if (kind == PdfPageKind::Tiles) {
      // The writer is declared outside the activity so that its background tasks can go on after
      // the last band is rendered; finish() below waits for them.
      PdfTileWriter writer(doc.work_folder, i, page_w);
      auto rendered = run_with_activity(
          view_phase(label, "分段渲染"), nullptr, run.cancel, sink,
          [&](Activity& activity) -> std::expected<void, std::string> {
            return render_pdf_view_tiles(
                session, settings, code, page_w, page_h, {label, run.cancel, activity},
                [&](std::uint32_t first, std::uint32_t end, std::span<std::uint8_t> band) {
                  return writer.add(first, end, band);
                });
          });
      // A band that failed to be written came before any later failure of the render.
      auto tiles = writer.finish();
      if (!tiles) return std::unexpected(tiles.error());
      if (!rendered) return std::unexpected(rendered.error());
      entry["kind"] = "tiles";
      entry["tiles"] = std::move(*tiles);
      entry["effective_anti_alias"] = 1;
    }
    return entry;
  };
  Json views = Json::array();
  // `k` counts the selected pages while `page` takes the view index. Work files are named by view
  // index, so pages running at once write to different files. With views 0 and 3 selected, `k` = 1
  // makes page 3.
  auto entries =
      run_side_by_side(selected.size(), [&](std::size_t k) { return page(selected[k]); });
  for (auto& entry : entries) {
    if (!entry) return std::unexpected(entry.error());
    views.push_back(std::move(*entry));
  }

  Json material_list = nullptr;
  // A requested list needs a schedule that was both computed and successful; without a request the
  // spec carries null. This is checked after the pages, so a page failure is reported first.
  if (settings.pdf_include_material_list) {
    if (doc.stone_schedule == nullptr) return std::unexpected(std::string("未请求物料清单"));
    if (!*doc.stone_schedule) return std::unexpected(doc.stone_schedule->error());
    material_list = table_to_json(**doc.stone_schedule);
  }
  // `views` is copied into the spec, not moved, because the report below is built from the same
  // entries.
  Json spec{{"a3", settings.pdf_a3},
            {"background", json_rgb(settings.background)},
            {"dpi", settings.pdf_dpi},
            {"material_list", std::move(material_list)},
            {"source_sha256", doc.source_sha256},
            {"title", sanitize_output_stem(doc.source)},
            {"views", views}};
  const Path spec_path = doc.work_folder / "pdf.json";
  if (auto failed = write_pretty_json_file(spec, spec_path)) return std::unexpected(*failed);
  // The PDF is built in the work folder and copied out only once the stage has succeeded, so a
  // failed stage does not touch the target.
  const Path drawing = doc.work_folder / "drawing.pdf";
  if (auto made = run_pdf_stage(spec_path, drawing, run.cancel, run.sink); !made) {
    return std::unexpected(made.error());
  }
  const Path target = run.run_folder / (doc.output_stem + ".pdf");
  if (auto failed =
          copy_file_atomically(drawing, target, doc.source, doc.source_sha256, run.cancel)) {
    return std::unexpected(*failed);
  }
  auto source = path_to_json(doc.source);
  if (!source) return std::unexpected(source.error());
  const std::vector<Json> listed(views.begin(), views.end());
  Json record_views = Json::array();
  for (Json& v : view_records_without_paths(listed)) record_views.push_back(std::move(v));
  run.reports.image_reports.push_back(Json{{"material_list", settings.pdf_include_material_list},
                                           {"source", std::move(*source)},
                                           {"views", std::move(record_views)}});
  return std::vector<Path>{target};
}

}  // namespace ov::exporter
