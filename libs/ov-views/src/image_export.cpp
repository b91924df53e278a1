/*
 * Prepares one picture or PDF page for rendering: checks the requested size, takes a snapshot of
 * the document, fits a camera to its visible objects, optionally drops what is not selected, and
 * gathers materials. prepare_view_render runs these steps in order and stops at the first refusal.
 * The box comes through the snapshot's cache, and the camera is built before the selection narrows
 * the document, so a selection is framed like the whole model. The result carries two cameras, one
 * in frame pixels and one in anti-aliasing samples.
 */
#include "ov-views/image_export.hpp"

#include <cmath>
#include <memory>
#include <optional>
#include <span>

#include "ov-api/staging.hpp"
#include "ov-session/resources.hpp"
#include "ov-session/selection_mask.hpp"
#include "ov-views/wireframe.hpp"

namespace ov::views::image_export {
namespace {

constexpr const char* kImageSize = "图片尺寸须在 1..8192，抗锯齿为 1/2/3";
constexpr const char* kPdfSize = "PDF分段尺寸须在1..32768，额外抗锯齿为1×";
constexpr const char* kImageSamples =
    "当前图片与抗锯齿组合超过 6400 万采样像素，请降低尺寸或抗锯齿";
constexpr const char* kPdfSamples = "PDF单页超过3.2亿像素，请降低DPI";
constexpr const char* kNoSelection = "没有选中对象可导出";
constexpr const char* kSelectionMismatch = "选中对象与文档对象不一致，无法只导出选中对象";
constexpr std::size_t kLayerCount = 20;

std::optional<session::SessionError> check_limits(const ViewRenderRequest& request, bool pdf) {
  const std::uint32_t limit = pdf ? 32768 : 8192;
  const char* size_message = pdf ? kPdfSize : kImageSize;
  const auto in_range = [&](std::uint32_t v) { return v >= 1 && v <= limit; };
  if (!in_range(request.width) || !in_range(request.height) || request.anti_alias < 1 ||
      request.anti_alias > 3 || (pdf && request.anti_alias != 1)) {
    return session::SessionError::command(size_message);
  }
  // Anti-aliasing multiplies both sides, and the product is taken in 64 bits: 8192 × 8192 at 3
  // gives 603,979,776 samples. The limit itself passes: 4000 × 4000 at 2 is exactly 64,000,000,
  // while the same frame at 3 reaches 144,000,000 and is refused.
  const std::uint64_t samples = std::uint64_t{request.width} * request.anti_alias *
                                (std::uint64_t{request.height} * request.anti_alias);
  if (samples > (pdf ? 320'000'000u : 64'000'000u)) {
    return session::SessionError::command(pdf ? kPdfSamples : kImageSamples);
  }
  return std::nullopt;
}

// The walk's failure is kept in the shared cache as a box of NaNs, so a later request on the
// same document fails the same way instead of fitting to nothing.
session::VisibleBounds compute_bounds(const session::RenderSnapshot& snapshot) {
  const auto layers = std::span<const std::uint8_t>(snapshot.layer_state).first(kLayerCount);
  const auto box = visible_object_bounds(*snapshot.document, layers, snapshot.gem_library.get());
  session::VisibleBounds result;
  if (!box) {
    const double nan = std::nan("");
    result.box = {{{nan, nan, nan}, {nan, nan, nan}}};
    return result;
  }
  const Bounds& b = *box;
  result.box = {{{b[0], b[1], b[2]}, {b[3], b[4], b[5]}}};
  return result;
}

std::expected<Bounds, session::SessionError> model_bounds(const session::RenderSnapshot& snapshot) {
  const session::VisibleBounds cached = snapshot.visible_bounds(compute_bounds);
  if (!cached.box) return Bounds{-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
  const auto& [lo, hi] = *cached.box;
  // Testing one coordinate is enough, as compute_bounds sets all six to NaN together.
  if (std::isnan(lo[0])) {
    // Recompute to report the walk's own message.
    const auto layers = std::span<const std::uint8_t>(snapshot.layer_state).first(kLayerCount);
    const auto box = visible_object_bounds(*snapshot.document, layers, snapshot.gem_library.get());
    if (!box) return std::unexpected(session::SessionError::command(box.error()));
    return *box;
  }
  return Bounds{static_cast<float>(lo[0]), static_cast<float>(lo[1]), static_cast<float>(lo[2]),
                static_cast<float>(hi[0]), static_cast<float>(hi[1]), static_cast<float>(hi[2])};
}

// Keeps only the selected top-level objects of the snapshot's (copied) document.
std::optional<session::SessionError> narrow_to_selection(const session::DocumentEntry& entry,
                                                session::RenderSnapshot& snapshot) {
  const std::vector<std::size_t> ids = entry.selected_object_ids();
  if (ids.empty()) return session::SessionError::command(kNoSelection);
  auto live = api::collect_live_objects(entry.document);
  if (!live) return session::SessionError::command(live.error().display());
  // The snapshot's document may have other holders, so the filtering works on a copy and the
  // pointer is replaced only after it succeeds.
  auto narrowed = std::make_shared<jcd::JcdDocument>(*snapshot.document);
  if (narrowed->objects) {
    // The mask is built from the live document's objects but applied to the snapshot's copy; when
    // the two do not match, the export is refused rather than keeping the wrong objects.
    const std::vector<bool> mask = session::selected_object_mask(*live, ids);
    if (!session::retain_marked_objects(*narrowed, mask)) return session::SessionError::command(kSelectionMismatch);
  }
  snapshot.document = std::move(narrowed);
  return std::nullopt;
}

}  // namespace

RenderCamera sample_camera(const RenderCamera& camera, std::uint32_t anti_alias) {
  const float a = static_cast<float>(anti_alias);
  RenderCamera s = camera;
  // Points are row vectors, so these are the x and y columns; the depth column keeps its frame
  // scale.
  for (std::size_t i : {0, 1, 4, 5, 8, 9}) s.projection[i] = camera.projection[i] * a;
  // Pixel centres are at integers, so frame pixel 0 at factor 2 covers samples 0 and 1, whose
  // middle is 0.5: 2 × 0 + (2 − 1) / 2. For a width of 100 the centre 49.5 becomes 99.5, the
  // centre of 200 samples.
  for (std::size_t i : {12, 13}) s.projection[i] = a * camera.projection[i] + (a - 1) / 2;
  s.scale = camera.scale * a;
  s.width = camera.width * anti_alias;
  s.height = camera.height * anti_alias;
  return s;
}

std::expected<PreparedViewRender, session::SessionError> prepare_view_render(
    const session::DocumentEntry& entry, bool selected_only, const ViewRenderRequest& request, bool pdf) {
  if (auto refused = check_limits(request, pdf)) return std::unexpected(std::move(*refused));
  const std::uint32_t a = request.anti_alias;
  // The snapshot is requested at the sample size; check_limits has already bounded these products,
  // so they cannot overflow.
  auto snapshot =
      entry.render_snapshot(request.width * a, request.height * a,
                            static_cast<std::uint8_t>(request.view), session::RenderRequestOptions{}, 1);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));

  const auto bounds = model_bounds(*snapshot);
  if (!bounds) return std::unexpected(bounds.error());
  const RenderCamera camera = RenderCamera::from_view_camera(request.view, *bounds, request.width,
                                                             request.height, request.camera);
  if (selected_only) {
    if (auto refused = narrow_to_selection(entry, *snapshot)) {
      return std::unexpected(std::move(*refused));
    }
  }
  // Read after the narrowing, when the snapshot holds its final document.
  const auto roots = snapshot->scene_root_lists();
  auto materials = session::render_materials(snapshot->resources, *roots, snapshot->material_library.get());

  // The snapshot is moved only now, after its resources and material library have been used above.
  PreparedViewRender prepared{.snapshot = std::move(*snapshot),
                              .materials = std::move(materials),
                              .camera = camera,
                              .sample_camera = sample_camera(camera, a),
                              .width = request.width,
                              .height = request.height,
                              .anti_alias = a,
                              .view = request.view};
  return prepared;
}

}  // namespace ov::views::image_export
