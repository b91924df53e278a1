#include "kz-exporter/ui/preview/cpu_view.hpp"

#include "ov-export/job/activity.hpp"
#include "ov-core/cancel.hpp"

namespace ov::exporter {

std::expected<Pixels, std::string> render_view_on_cpu(
    const session::Session& session, const ExportSettings& settings, std::uint8_t standard_view,
    std::uint8_t display_mode, const views::ViewCamera& camera, std::uint32_t width,
    std::uint32_t height, const PreviewCancelTest& cancelled) {
  if (cancelled && cancelled()) return std::unexpected(std::string(kPreviewCancelledText));
  if (standard_view > 6) return std::unexpected(std::string("文档视口方向无效"));
  // The raster pipeline reads one cancel flag. The withdrawal test is evaluated at every phase
  // the pipeline reports, which comes before each of its cancel checks, and raises the flag.
  core::CancelFlag withdrawn;
  Activity activity("预览");
  ViewProgress progress{"预览", withdrawn, activity, [&](std::string_view) {
                          if (cancelled && cancelled()) withdrawn.cancel();
                        }};
  progress.plain_texts = true;
  return render_preview_view_image(session, settings, static_cast<views::StandardView>(standard_view),
                                   display_mode, camera, width, height, progress);
}

}  // namespace ov::exporter
