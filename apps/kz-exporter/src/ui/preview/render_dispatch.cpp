/*
 * Turns one view of the document into RGBA pixels. render_preview_views tries the GPU path if the
 * context has one, repeats a failed frame once when GPU memory was short, and otherwise has the
 * CPU renderer draw the view over black and over white and recovers transparency from the two. It
 * tests for cancellation between stages and records through the context which renderer was used.
 * renderer_gpu_path supplies the GPU path by binding a renderer and a session to one size and
 * display mode.
 */
#include "kz-exporter/ui/preview/render_dispatch.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "ov-export/document/annotation_projection.hpp"
#include "kz-exporter/gpu_preview/renderer.hpp"
#include "kz-exporter/gpu_preview/view_job.hpp"

namespace ov::exporter {
namespace {

constexpr std::string_view kSemicolon = "；";

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A first failure worth one more try: the frame did not fit the GPU memory left at that moment.
bool worth_a_retry(std::string_view failure) {
  const std::string lower = lower_ascii(failure);
  // Matching is done on lowercased text, so the phrases searched for must stay lowercase.
  return lower.find("dynamic gpu budget") != std::string::npos ||
         lower.find("gpu viewport target reserve exceeds available memory") != std::string::npos;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out += kSemicolon;
    out += texts[i];
  }
  return out;
}

std::unexpected<std::string> cancelled_failure() {
  return std::unexpected(std::string(kPreviewCancelledText));
}

}  // namespace

void write_preview_log(std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); }

std::string view_slot_text(ViewSlot slot) {
  return slot ? fmt::format("Some({})", *slot) : std::string("None");
}

std::uint8_t preview_standard_view(std::uint64_t view_index) {
  // For example, index 1 gives code 4, and index 9 is clamped to 6 and gives 3.
  static constexpr std::uint8_t kCodes[7] = {0, 4, 5, 2, 1, 6, 3};
  return kCodes[std::min<std::uint64_t>(view_index, 6)];
}

PreviewGpuPath renderer_gpu_path(gpu_preview::GpuViewportRenderer& renderer,
                                 const session::Session& session, std::uint8_t display_mode,
                                 std::uint32_t width, std::uint32_t height,
                                 PreviewCancelTest cancelled) {
  PreviewGpuPath path;
  // The renderer and session are captured by reference and must outlive the returned path; size,
  // display mode and the cancel test are copied.
  path.render = [&renderer, &session, display_mode, width, height, cancelled](
                    ViewSlot slot, std::uint64_t view_index,
                    const views::ViewCamera& camera) -> std::expected<RgbaPixels, std::string> {
    if (slot && *slot > 3) return std::unexpected(std::string("GPU 文档视口索引无效"));
    const std::uint8_t view = preview_standard_view(view_index);
    gpu_preview::GpuViewJob job;
    // A viewport renders into its own slot; the document view into the slot of its view.
    job.slot = slot ? static_cast<std::uint32_t>(*slot) : view;
    // This flag tells the two uses apart, since slot numbers 0 to 3 can occur in both.
    job.viewport = slot.has_value();
    job.view = view;
    job.display_mode = display_mode;
    job.width = width;
    job.height = height;
    job.cancelled = [cancelled] { return cancelled && cancelled(); };
    // The viewport camera read in the frame of the standard view fitted to the model.
    const auto code = static_cast<views::StandardView>(view);
    auto bounds = document_render_bounds(session, code, width, height);
    if (!bounds) return std::unexpected(bounds.error());
    job.camera = camera.to_render_camera(
        views::RenderCamera::for_standard_view(code, *bounds, width, height, 1.0f));
    return gpu_preview::gpu_view_job(renderer, session, job);
  };
  path.adapter_name = [&renderer] { return renderer.adapter().name; };
  path.stats = [&renderer] { return Json::parse(renderer.stats_json().dump()); };
  return path;
}

// Over black a pixel shows its colour weighted by alpha; over white it also gains 255 minus alpha.
// The difference of the two therefore gives alpha. Input is three bytes per pixel in blue, green,
// red order; output is RGBA with premultiplied colour.
std::expected<RgbaPixels, std::string> alpha_from_black_and_white(
    std::span<const std::uint8_t> black, std::span<const std::uint8_t> white) {
  // The loop reads both spans with the same index in steps of three, so they must be equally long
  // and hold whole pixels.
  if (black.size() != white.size() || black.size() % 3 != 0) {
    return std::unexpected(std::string("模型图层尺寸无效"));
  }
  RgbaPixels out(black.size() / 3 * 4);
  for (std::size_t i = 0, o = 0; i < black.size(); i += 3, o += 4) {
    const int b = black[i], g = black[i + 1], r = black[i + 2];
    const int d_r = std::max(white[i + 2] - r, 0);
    const int d_g = std::max(white[i + 1] - g, 0);
    const int d_b = std::max(white[i] - b, 0);
    // The median ignores one channel that is off. Differences 100, 102 and 98 give 100, so alpha
    // is 155.
    const int median = std::max(std::min(d_r, d_g), std::min(std::max(d_r, d_g), d_b));
    const int alpha = 255 - median;
    // A premultiplied colour cannot exceed its alpha, so a channel that overshoots is cut off
    // here.
    out[o] = static_cast<std::uint8_t>(std::min(alpha, r));
    out[o + 1] = static_cast<std::uint8_t>(std::min(alpha, g));
    out[o + 2] = static_cast<std::uint8_t>(std::min(alpha, b));
    out[o + 3] = static_cast<std::uint8_t>(alpha);
  }
  return out;
}

std::expected<RgbaPixels, std::string> render_preview_views(const PreviewViewContext& context,
                                                            ViewSlot slot, std::uint64_t view_index,
                                                            const views::ViewCamera& camera) {
  const auto cancelled = [&] { return context.cancelled && context.cancelled(); };
  if (cancelled()) return cancelled_failure();
  std::vector<std::string> failures;
  if (!context.gpu) {
    if (context.gpu_startup_failure) failures.push_back(*context.gpu_startup_failure);
  } else {
    const PreviewGpuPath& gpu = *context.gpu;
    auto attempt = gpu.render(slot, view_index, camera);
    // A cancelled render can also come back as a failure, so this test comes before logging and
    // retrying.
    if (cancelled()) return cancelled_failure();
    if (!attempt) {
      const std::string first = attempt.error();
      context.log(fmt::format("[KZ GPU] view={} slot={} first failure: {}\n", view_index,
                              view_slot_text(slot), first));
      failures.push_back(first);
      // One retry at most, and only for a memory shortage; other failures go straight to the CPU.
      if (worth_a_retry(first)) {
        attempt = gpu.render(slot, view_index, camera);
        if (cancelled()) return cancelled_failure();
        if (!attempt) {
          context.log(fmt::format("[KZ GPU] view={} slot={} retry failure: {}\n", view_index,
                                  view_slot_text(slot), attempt.error()));
          failures.push_back(attempt.error());
        }
      }
    }
    if (attempt) {
      context.note.label = "GPU";
      context.note.detail = gpu.adapter_name ? gpu.adapter_name() : std::string();
      if (gpu.stats) context.stats = gpu.stats();
      return std::move(*attempt);
    }
    // serve reads this note after rendering, so the reasons for the fallback are reported even
    // when the CPU succeeds.
    context.note.label = "CPU";
    context.note.detail = joined(failures);
  }
  if (cancelled()) return cancelled_failure();

  // The settings are cloned because the background is overwritten for both renders. View, camera
  // and size stay the same, so the pixels of the two images line up.
  ExportSettings settings = context.settings.clone();
  const std::uint8_t view = preview_standard_view(view_index);
  std::expected<RgbaPixels, std::string> result = std::unexpected(std::string());
  settings.background = {0, 0, 0};
  auto black = context.cpu(context.session, settings, view, context.display_mode, camera,
                           context.width, context.height, context.cancelled);
  if (!black) {
    result = std::unexpected(black.error());
  } else {
    settings.background = {255, 255, 255};
    auto white = context.cpu(context.session, settings, view, context.display_mode, camera,
                             context.width, context.height, context.cancelled);
    if (!white) {
      result = std::unexpected(white.error());
    } else {
      if (cancelled()) return cancelled_failure();
      result = alpha_from_black_and_white(*black, *white);
    }
  }
  if (cancelled()) return cancelled_failure();
  if (result) return result;
  const std::string& cpu_failure = result.error();
  context.log(fmt::format("[KZ CPU] view={} slot={} failure: {}\n", view_index,
                          view_slot_text(slot), cpu_failure));
  // Without a recorded GPU reason the message names the CPU alone; otherwise it lists the GPU
  // failures first.
  if (failures.empty()) return std::unexpected("CPU：" + cpu_failure);
  return std::unexpected("GPU：" + joined(failures) + "；CPU：" + cpu_failure);
}

}  // namespace ov::exporter
