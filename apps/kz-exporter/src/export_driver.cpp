/*
 * Exports one document in one format and, for an STL, also produces the mesh that is saved.
 * `run_document_export` picks the session the format reads and hands images and the PDF to their
 * own exporters. An STL goes through the shared `exchange` state first: the mesh is computed at
 * most once per state, and its outcome, good or bad, stays there for later calls given the same
 * state. `write_exchange_geometry` writes such a mesh, from native or original geometry, inside an
 * activity that carries cancellation and progress.
 */
#include "kz-exporter/export_driver.hpp"

#include <fmt/core.h>

#include "kz-exporter/activity.hpp"
#include "kz-exporter/document_image.hpp"
#include "kz-exporter/export_session.hpp"
#include "kz-exporter/pdf_drawing.hpp"
#include "ov-app/progress.hpp"
#include "ov-app/storage/production_export/finished_stl.hpp"
#include "ov-platform/process_paths.hpp"

namespace ov::exporter {
namespace {

// The PDF counts as an image here because it reads the loaded session, as the bitmaps do, and not
// the text-removed one.
bool image_format(ExportFormat f) {
  return f == ExportFormat::Bmp || f == ExportFormat::Pdf || f == ExportFormat::Jpg;
}

}  // namespace

std::expected<void, std::string> write_exchange_geometry(const ExchangeGeometryRequest& r) {
  const app::ProgressHandle handle;
  return run_with_activity(
      kExchangeGeometryStageLabel, &handle, r.cancel, r.sink,
      [&](Activity&) -> std::expected<void, std::string> {
        const app::DocumentEntry* entry = r.session.current_document();
        if (entry == nullptr) return std::unexpected(std::string("没有文档"));
        // This placeholder error is replaced in every branch below, so one check afterwards covers
        // both ways of preparing the job.
        std::expected<app::ProductionJob, std::string> job =
            std::unexpected(std::string("没有文档"));
        if (!r.native_mesh) {
          job = prepare_original_stl_job(*entry, r.settings);
        } else if (auto native = app::ProductionJob::prepare_native(*entry, false)) {
          job = std::move(*native);
        } else {
          job = std::unexpected(native.error().message());
        }
        if (!job) return std::unexpected(job.error());
        std::error_code error;
        std::filesystem::create_directories(r.mesh_stl.parent_path(), error);
        if (error) return std::unexpected(platform::io_error_text(error));
        // Compaction applies to original geometry only: with a native mesh the flag stays false
        // even when `compact_mm` is set.
        const bool compact = !r.native_mesh && r.settings.compact_mm.has_value();
        auto written = app::write_finished_stl(*job, {r.mesh_stl, true}, handle, compact,
                                               r.settings.compact_mm.value_or(0.0));
        if (!written) return std::unexpected(written.error().message());
        return {};
      });
}

std::expected<std::vector<std::filesystem::path>, std::string> run_document_export(
    const DocumentExportContext& c) {
  using Paths = std::vector<std::filesystem::path>;
  // Tested before the inputs, so a cancelled export reports the cancellation even when its model
  // also failed to load.
  if (c.cancel.is_cancelled()) return std::unexpected(std::string("已取消"));
  const app::Session* session = nullptr;
  if (image_format(c.format)) {
    if (!c.loaded) return std::unexpected(c.loaded.error());
    session = c.loaded->get();
  } else {
    // An absent text-removal result and one that holds an error are told apart, each with its own
    // message.
    if (!c.text_removed) return std::unexpected(std::string("没有去字模型"));
    if (!*c.text_removed) return std::unexpected(c.text_removed->error());
    session = c.text_removed->value().get();
  }
  if (c.format == ExportFormat::Bmp || c.format == ExportFormat::Jpg) {
    return export_document_image(c, *session);
  }
  if (c.format == ExportFormat::Pdf) return export_pdf_drawing(c, *session);
  if (c.format != ExportFormat::Stl) {
    // The 3DM and GoZ exports are not part of this build; they fail on their own.
    return std::unexpected(fmt::format("{} 导出尚未提供", format_label(c.format)));
  }
  if (c.exchange.geometry == ExchangeState::Geometry::NotComputed) {
    auto computed = c.exchange_geometry({c.cancel, c.sink, *session, c.native_mesh, c.settings,
                                         c.exchange, c.exchange_folder, c.source_sha256, c.source,
                                         c.mesh_stl, c.mesh_reports, c.format});
    if (computed) {
      c.exchange.geometry = ExchangeState::Geometry::Computed;
    } else {
      // A failure is final for this state: later calls skip the computation and return the stored
      // text.
      c.exchange.geometry = ExchangeState::Geometry::Failed;
      c.exchange.error = std::move(computed.error());
    }
  }
  // The error is copied, not moved, so the next call with this state can still report it.
  if (c.exchange.geometry == ExchangeState::Geometry::Failed)
    return std::unexpected(c.exchange.error);
  // The suffix is appended as text, so a stem with a dot keeps all of it: "0001-ring.v2" becomes
  // "0001-ring.v2.stl".
  const auto target = c.run_folder / (c.output_stem + ".stl");
  auto saved =
      run_save_files_stage(c.mesh_stl, target, c.source, c.source_sha256, c.cancel, c.sink);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return Paths{target};
}

}  // namespace ov::exporter
