/*
 * Renders document views to three-byte pixels, either as one image or as bands handed to a
 * caller's sink. The whole-image entry points differ in how they fill a PipelineRequest;
 * render_view then prepares the scene, builds a RasterFrame, rasterises it in bands, draws lines
 * over it and averages the samples down. render_pdf_view_tiles takes similar steps but never holds
 * the full image, so it draws its lines into each band before passing it on.
 * raster_preconditions_hold must accept the size before rasterise_bands runs. Cancellation is
 * polled between steps and comes back as an error text.
 */
#include "ov-export/document/view_image_renderer.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "ov-export/document/annotation_projection.hpp"
#include "ov-export/document/view_line_pass.hpp"
#include "ov-session/session_error.hpp"
#include "ov-views/wireframe.hpp"
#include "ov-raster/render/render.hpp"
#include "ov-raster/render/render_tree.hpp"
#include "ov-raster/prepare/banded_prepare.hpp"
#include "ov-raster/prepare/preparation.hpp"
#include "ov-raster/snapshot/snapshot_build.hpp"
#include "ov-raster/snapshot/snapshot_view.hpp"
#include "ov-scene/material_resources/render_materials.hpp"

namespace ov::exporter {
namespace {

using views::image_export::PreparedViewRender;
using Rgb = std::array<std::uint8_t, 3>;

constexpr std::uint32_t kBandRows = 64;
constexpr std::uint32_t kMaxRasterSide = 32768;
// The area limit bites before the side limit on large squares: 32768 × 32768 is 1,073,741,824
// pixels and is refused, while 20000 × 16000 is exactly 320,000,000 and passes.
constexpr std::uint64_t kMaxRasterPixels = 320'000'000;
constexpr std::size_t kColourWordOffset = 32;
// Byte offset in the snapshot header of the word whose low three bits must be clear for a render.
constexpr std::size_t kFlagsWordOffset = 28;
constexpr std::size_t kLayerCount = 20;
// Line colours of a line drawing, as pixel bytes (B, G, R) of (R, G, B) = (30, 40, 55).
constexpr Rgb kDrawingLineBytes = {55, 40, 30};

// Assembles a little-endian word, so bytes 00 80 FF 00 give 0x00FF8000. There is no range check:
// the caller must make sure that at + 3 lies inside the span.
std::uint32_t read_word(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
         std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

// The raster input of one view: the scene it was built from, the checked blob and its view.
struct RasterFrame {
  std::shared_ptr<const scene::SceneRootLists> scene;
  raster::QtrsSnapshot blob;
  raster::SnapshotView view;
};

std::string snapshot_refused(raster::SnapshotError error, const ViewProgress& progress) {
  return progress.failure(fmt::format("snapshot refused: {}", raster::code(error)));
}

constexpr std::string_view kRasterFailure = "图片渲染已取消或场景不能渲染";

// Chooses the scene, checks the materials and builds the snapshot with the background colour.
std::expected<std::unique_ptr<RasterFrame>, std::string> build_frame(
    const PreparedViewRender& prepared, bool shaded, const ViewProgress& progress) {
  auto frame = std::make_unique<RasterFrame>();
  // Owns the default materials of the unshaded branch, so that the pointer below stays valid until
  // the function returns.
  std::optional<scene::RenderMaterials> own_materials;
  const scene::RenderMaterials* materials = nullptr;
  if (shaded) {
    frame->scene = prepared.snapshot.scene_root_lists();
    if (!prepared.materials) return std::unexpected(progress.failure(prepared.materials.error()));
    materials = &*prepared.materials;
  } else {
    // A line drawing passes nothing but the layer state to the scene builder; its strokes are
    // drawn later by run_line_pass.
    scene::LayerOptions layers;
    layers.bytes = prepared.snapshot.layer_state;
    frame->scene = std::make_shared<const scene::SceneRootLists>(
        scene::build_scene_root_lists({}, 0, nullptr, layers));
    own_materials = scene::default_render_materials(*frame->scene, 1);
    materials = &*own_materials;
  }
  if (auto valid = materials->validate(); !valid) {
    return std::unexpected(progress.failure(valid.error()));
  }
  if (materials->materials.size() != frame->scene->objects.size()) {
    return std::unexpected(progress.failure("material record count does not match scene"));
  }
  const views::RenderCamera& camera = prepared.sample_camera;
  const raster::SnapshotCamera snapshot_camera{camera.view, camera.projection,
                                               camera.extra_transform};
  auto blob = raster::build_raster_snapshot_with_materials(
      *frame->scene, snapshot_camera, camera.width, camera.height, true, *materials);
  if (!blob) return std::unexpected(snapshot_refused(blob.error(), progress));
  frame->blob = std::move(*blob);
  // The colour is patched into the finished blob before view_qtrs_snapshot reads it, low byte
  // first: (255, 128, 0) gives the word 0xFF8000 and the bytes 00 80 FF 00 at offsets 32 to 35.
  const std::uint32_t word = background_word(prepared.background);
  for (std::size_t i = 0; i < 4; ++i) {
    frame->blob.bytes[kColourWordOffset + i] = static_cast<std::uint8_t>(word >> (8 * i));
  }
  auto view = raster::view_qtrs_snapshot(frame->blob.bytes);
  if (!view) return std::unexpected(snapshot_refused(view.error(), progress));
  frame->view = *view;
  return frame;
}

// The raster preconditions of a width × height render without a background picture.
bool raster_preconditions_hold(const raster::SnapshotView& view, std::uint32_t width,
                               std::uint32_t height) {
  const std::uint32_t w = view.width();
  const std::uint32_t h = view.height();
  if (w != width || h != height) return false;
  if (w < 1 || h < 1 || w > kMaxRasterSide || h > kMaxRasterSide) return false;
  if (std::uint64_t{w} * h > kMaxRasterPixels) return false;
  if ((read_word(view.header, kFlagsWordOffset) & 0b111u) != 0) return false;
  return view.shading_mode() <= 1;
}

// Rasterises the frame band by band; after each band: `sink`, the phase "渲染" (end of height),
// then the cancel flag (set: `cancel_text`).
std::expected<void, std::string> rasterise_bands(const RasterFrame& frame,
                                                 const ViewProgress& progress,
                                                 const std::string& cancel_text,
                                                 const BandSink& sink) {
  const raster::SnapshotView& view = frame.view;
  const std::uint32_t width = view.width();
  const std::uint32_t height = view.height();
  const std::string phase = view_phase(progress.label, "渲染");
  const core::CancelFlag* cancel = &progress.cancel;

  const auto sizes = raster::tree_subtree_sizes(view);
  if (!sizes) return std::unexpected(progress.failure(std::string(kRasterFailure)));
  std::vector<texture::TextureView> textures;
  for (const raster::TextureSlice& t :
       view.texture_slices(1, static_cast<std::uint32_t>(view.texture_count))) {
    textures.push_back({t.pixels, t.width, t.height, t.stride});
  }
  // Exactly one of the two is filled: banded prepares each band when the loop reaches it, whole is
  // prepared once for all rows and reused by every band.
  std::optional<raster::BandedPreparation> banded;
  std::optional<raster::PreparedScene> whole;
  std::uint32_t band = kBandRows;
  if (raster::use_banded_prepare(view)) {
    banded.emplace(raster::compute_window_candidates(view));
    band = std::min(raster::band_rows(height), kBandRows);
  } else {
    whole = raster::prepare_rows(view, 0, static_cast<std::int32_t>(height) - 1, cancel);
    if (!whole) return std::unexpected(progress.failure(std::string(kRasterFailure)));
  }
  std::vector<std::uint8_t> buffer;
  const raster::RasterBackground no_picture;
  // With height 150 and a band of 64 the loop covers rows 0 to 64, 64 to 128 and 128 to 150, each
  // end excluded. The prepare calls take the last row included, hence end - 1, while
  // render_snapshot takes the excluded end.
  for (std::uint32_t first = 0; first < height; first += band) {
    const std::uint32_t end = std::min(first + band, height);
    const raster::PreparedScene* scene = nullptr;
    if (banded) {
      scene = raster::prepare_band(*banded, static_cast<std::int32_t>(first),
                                   static_cast<std::int32_t>(end) - 1, cancel);
    } else {
      scene = &*whole;
    }
    if (scene == nullptr) return std::unexpected(progress.failure(std::string(kRasterFailure)));
    const auto groups = raster::group_prepared_by_source(view, scene->objects);
    // One buffer serves all bands and is zeroed each time, so a sink must use or copy the pixels
    // before it returns.
    buffer.assign(std::size_t{end - first} * width * 3, 0);
    if (!raster::render_snapshot(view, *scene, *sizes, groups, textures,
                                 static_cast<std::int32_t>(first), static_cast<std::int32_t>(end),
                                 buffer, no_picture, cancel)) {
      return std::unexpected(progress.failure(std::string(kRasterFailure)));
    }
    if (auto taken = sink(first, end, buffer); !taken) return taken;
    progress.phase(phase, end, height);
    // Also read after the last band, so a cancel that arrives during it makes the call fail
    // although all rows were delivered. cancel_text is returned as given, without passing through
    // progress.failure here.
    if (progress.cancel.is_cancelled()) return std::unexpected(cancel_text);
  }
  return {};
}

// The flags decide the line pass of render_view. It runs when shaded is off or all_lines is on;
// otherwise it runs only for a scene without objects, and suppress_fallback_lines rules out that
// case too.
struct PipelineRequest {
  views::ViewCameraParams camera;
  views::StandardView view = views::StandardView::Front;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool shaded = false;
  bool suppress_fallback_lines = false;
  bool all_lines = false;  // every wire over the shaded model (the preview's mode 2)
};

// Steps shared by both entry points, from the document lookup to the down-sampled pixels.
std::expected<Pixels, std::string> render_view(const session::Session& session,
                                               const ExportSettings& settings,
                                               const PipelineRequest& request,
                                               const ViewProgress& progress) {
  const session::DocumentEntry* entry = session.current_document();
  if (entry == nullptr) return std::unexpected(std::string("没有模型"));
  auto prepared = views::image_export::prepare_view_render(
      *entry, false,
      {request.camera, request.width, request.height, settings.anti_alias, request.view}, false);
  if (!prepared) return std::unexpected(prepared.error().message());
  if (!request.shaded) {
    prepared->curve_line_colour = kDrawingLineBytes;
    prepared->net_line_colour = kDrawingLineBytes;
  }
  prepared->background = settings.background;

  progress.phase(view_phase(progress.label, "准备场景"), 0, 0);
  if (progress.cancel.is_cancelled()) return std::unexpected(progress.failure("图片输出已取消"));

  auto frame = build_frame(*prepared, request.shaded, progress);
  if (!frame) return std::unexpected(frame.error());
  const views::RenderCamera& sample_camera = prepared->sample_camera;
  // Rasterising and line drawing happen at the sample camera's size; downsample relies on it being
  // the requested width and height times the factor.
  const std::uint32_t sw = sample_camera.width;
  const std::uint32_t sh = sample_camera.height;
  if (!raster_preconditions_hold((*frame)->view, sw, sh)) {
    return std::unexpected(progress.failure(std::string(kRasterFailure)));
  }
  Pixels sample(std::size_t{sw} * sh * 3, 0);
  progress.phase(view_phase(progress.label, "渲染"), 0, sh);
  if (progress.cancel.is_cancelled())
    return std::unexpected(progress.failure(std::string(kRasterFailure)));
  auto rendered = rasterise_bands(
      **frame, progress, progress.failure(std::string(kRasterFailure)),
      [&](std::uint32_t first, std::uint32_t,
          std::span<std::uint8_t> band) -> std::expected<void, std::string> {
        std::memcpy(sample.data() + std::size_t{first} * sw * 3, band.data(), band.size());
        return {};
      });
  if (!rendered) return std::unexpected(rendered.error());
  // Read before the reset below, which gives up the snapshot blob and this hold on the scene so
  // that they don't occupy memory during the line pass and the averaging.
  const bool no_objects = (*frame)->scene->objects.empty();
  frame->reset();

  if (!request.shaded || request.all_lines || (!request.suppress_fallback_lines && no_objects)) {
    // The canvas writes straight into sample at sample size, so lines are smoothed with the rest
    // by downsample. Its empty colour is replaced by the line pass before anything is drawn.
    LineCanvas canvas{sample, sw, sh, {}, 0};
    // With all_lines set the pass is told the view is unshaded, which makes it draw surface wires
    // and net lines as well as curves; a shaded fallback gets the curves alone.
    auto drawn = run_line_pass(*prepared, request.shaded && !request.all_lines, canvas, progress);
    if (!drawn) return std::unexpected(drawn.error());
  }
  const std::uint32_t factor = prepared->anti_alias;
  if (factor == 1) return sample;
  return downsample(sample, request.width, request.height, factor, progress);
}

}  // namespace

std::string raster_failure_text() {
  return session::SessionError::command(std::string(kRasterFailure)).message();
}

std::uint32_t background_word(std::array<std::uint8_t, 3> rgb) {
  return std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | std::uint32_t{rgb[2]};
}

// Averages each factor × factor square of samples into one pixel, channel by channel. The sample
// must hold width * factor by height * factor pixels without row padding, and factor must be at
// least 1 because its square is the divisor.
std::expected<Pixels, std::string> downsample(std::span<const std::uint8_t> sample,
                                              std::uint32_t width, std::uint32_t height,
                                              std::uint32_t factor, const ViewProgress& progress) {
  const std::size_t n = factor;
  const std::size_t sample_row = std::size_t{width} * n * 3;
  const std::uint32_t area = factor * factor;
  const std::string phase = view_phase(progress.label, "抗锯齿");
  Pixels out(std::size_t{width} * height * 3, 0);
  auto filter_row = [&](std::uint32_t y) {
    std::uint8_t* target = out.data() + std::size_t{y} * width * 3;
    // First of the n sample rows behind output row y: with width 100 and factor 2 a sample row is
    // 600 bytes, so y = 3 starts at 3 * 2 * 600 = 3600.
    const std::uint8_t* first = sample.data() + std::size_t{y} * n * sample_row;
    for (std::size_t x = 0; x < width; ++x) {
      std::array<std::uint32_t, 3> sum{};
      for (std::size_t sy = 0; sy < n; ++sy) {
        const std::uint8_t* s = first + sy * sample_row + x * n * 3;
        for (std::size_t k = 0; k < n * 3; k += 3) {
          sum[0] += s[k];
          sum[1] += s[k + 1];
          sum[2] += s[k + 2];
        }
      }
      // Adding half the area rounds to nearest, with halves going up: for factor 2 the samples 10,
      // 10, 11, 11 sum to 42, and (42 + 2) / 4 gives 11.
      for (std::size_t c = 0; c < 3; ++c)
        target[x * 3 + c] = static_cast<std::uint8_t>((sum[c] + area / 2) / area);
    }
  };
  // Rows are filtered a block at a time on the raster thread budget; each row's phase is
  // reported and the cancel flag read before the block that holds it is filtered. Every output
  // byte depends on its own samples only, so the thread count never changes the result.
  tbb::task_arena arena(
      static_cast<int>(std::min<std::uint64_t>(raster::raster_thread_count(height, true), 1024)));
  for (std::uint32_t block = 0; block < height; block += kBandRows) {
    const std::uint32_t end = std::min(block + kBandRows, height);
    for (std::uint32_t y = block; y < end; ++y) {
      progress.phase(phase, y, height);
      if (progress.cancel.is_cancelled())
        return std::unexpected(progress.failure("图片输出已取消"));
    }
    // execute returns once the block is filtered, so progress is reported between blocks and not
    // from the workers. Rows write separate parts of out and need no lock.
    arena.execute([&] { tbb::parallel_for(block, end, [&](std::uint32_t y) { filter_row(y); }); });
  }
  return out;
}

std::expected<Pixels, std::string> render_document_view_image(
    const session::Session& session, const ExportSettings& settings, const DocumentViewSlot& view,
    bool shaded, std::uint32_t width, std::uint32_t height, const ViewProgress& progress) {
  // Indices 0 to 6 are accepted; the check comes before the cast to ExportView so that no other
  // value reaches it.
  if (view.view_index > 6) return std::unexpected(std::string("文档视口方向无效"));
  const auto code =
      static_cast<views::StandardView>(standard_view_code(static_cast<ExportView>(view.view_index)));
  auto bounds = document_render_bounds(session, code, width, height);
  if (!bounds) return std::unexpected(bounds.error());
  const auto base = views::RenderCamera::for_standard_view(code, *bounds, width, height, 1.0f);
  PipelineRequest request;
  request.camera = slot_camera(view).to_render_camera(base);
  request.view = code;
  request.width = width;
  request.height = height;
  request.shaded = shaded;
  // A shaded slot without objects stays without lines; for an unshaded one the flag has no effect,
  // since its lines are drawn anyway.
  request.suppress_fallback_lines = shaded;
  return render_view(session, settings, request, progress);
}

std::expected<Pixels, std::string> render_preview_view_image(
    const session::Session& session, const ExportSettings& settings, views::StandardView view,
    std::uint8_t display_mode, const views::ViewCamera& camera, std::uint32_t width,
    std::uint32_t height, const ViewProgress& progress) {
  auto bounds = document_render_bounds(session, view, width, height);
  if (!bounds) return std::unexpected(bounds.error());
  const auto base = views::RenderCamera::for_standard_view(view, *bounds, width, height, 1.0f);
  PipelineRequest request;
  request.camera = camera.to_render_camera(base);
  request.view = view;
  request.width = width;
  request.height = height;
  request.shaded = display_mode != 0;
  request.suppress_fallback_lines = true;
  // Mode 0 is a line drawing, mode 1 shading alone, and any higher value shading with the wires on
  // top.
  request.all_lines = display_mode != 0 && display_mode != 1;
  return render_view(session, settings, request, progress);
}

std::expected<Pixels, std::string> render_pdf_view_image(const session::Session& session,
                                                         const ExportSettings& settings,
                                                         views::StandardView view, bool pdf_wire,
                                                         std::uint32_t width, std::uint32_t height,
                                                         const ViewProgress& progress) {
  // The camera stays default-constructed and no bounds are looked up here. Fallback lines stay
  // enabled too, so a shaded page view without objects still shows its curves.
  PipelineRequest request;
  request.view = view;
  request.width = width;
  request.height = height;
  // The 3D view is shaded even when pdf_wire is set.
  request.shaded = !pdf_wire || view == views::StandardView::ThreeD;
  return render_view(session, settings, request, progress);
}

std::expected<void, std::string> render_pdf_view_tiles(
    const session::Session& session, const ExportSettings& settings, views::StandardView view,
    std::uint32_t width, std::uint32_t height, const ViewProgress& progress, const BandSink& sink) {
  const session::DocumentEntry* entry = session.current_document();
  if (entry == nullptr) return std::unexpected(std::string("没有文档"));
  auto prepared =
      views::image_export::prepare_view_render(*entry, false, {{}, width, height, 1, view}, true);
  if (!prepared) return std::unexpected(prepared.error().message());
  prepared->background = settings.background;
  // Bands go out at their final size with no averaging step, so any factor but 1 is refused, as is
  // a view with either of the first two options set.
  if (prepared->anti_alias != 1 || prepared->options[0] || prepared->options[1]) {
    return std::unexpected(std::string("分段PDF使用原像素光影图"));
  }
  progress.phase(view_phase(progress.label, "准备场景"), 0, 0);
  if (progress.cancel.is_cancelled()) return std::unexpected(progress.failure("图片输出已取消"));

  auto frame = build_frame(*prepared, true, progress);
  if (!frame) return std::unexpected(frame.error());
  std::vector<views::WireSegment> curves;
  // Only a scene without objects gets lines, and of these the curves alone, as in the shaded
  // fallback of render_view. They are collected once, before the first band. A failed collection
  // is an error here, whereas run_line_pass carries on without lines.
  if ((*frame)->scene->objects.empty()) {
    const auto& snapshot = prepared->snapshot;
    const auto layers = std::span<const std::uint8_t>(snapshot.layer_state).first(kLayerCount);
    auto lines =
        views::wireframe::collect_lines(*snapshot.document, layers, snapshot.gem_library.get());
    if (!lines) return std::unexpected(lines.error());
    curves = std::move(lines->curve_lines);
  }
  if (!raster_preconditions_hold((*frame)->view, width, height)) {
    return std::unexpected(progress.failure(std::string(kRasterFailure)));
  }
  progress.phase(view_phase(progress.label, "渲染"), 0, height);
  const geometry::Mat4 m = prepared->sample_camera.view_projection();
  return rasterise_bands(
      **frame, progress, std::string(kCancelledText),
      [&](std::uint32_t first, std::uint32_t end,
          std::span<std::uint8_t> band) -> std::expected<void, std::string> {
        // The canvas covers this band but keeps the full image size and the band's first row.
        // Every segment is drawn again for each band and plot drops the pixels of other rows, so
        // lines continue unbroken where bands meet.
        LineCanvas canvas{band, width, height, prepared->curve_line_colour, first};
        for (const views::WireSegment& s : curves)
          draw_projected_segment(m, s.start, s.end, width, height, canvas);
        // Checked between the drawing and the sink, so that a cancel seen here keeps the band from
        // being handed out.
        if (progress.cancel.is_cancelled()) return std::unexpected(std::string(kCancelledText));
        return sink(first, end, band);
      });
}

}  // namespace ov::exporter
