/*
 * Renders the seven views 0 to 6 of a model through gpu_view_job, in order and on one renderer,
 * and records for each whether the GPU drew it, how many pixels it painted and how long it took. A
 * failed view becomes an error record and the loop goes on, while a failed hash or report write
 * ends the run. The whole report is rewritten after each view, so a run that stops early leaves
 * the views finished so far on disk.
 */
#include "kz-exporter/gpu_preview/audit.hpp"

#include <chrono>
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kz-exporter/gpu_preview/view_job.hpp"
#include "ov-core/hash.hpp"
#include "ov-io/temp_file.hpp"
#include "ov-platform/process_paths.hpp"
#include "ov-platform/same_file.hpp"

namespace ov::exporter::gpu_preview {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t ms_since(Clock::time_point start) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // The clamp keeps a negative count from turning into a huge unsigned number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Replaces the report through a temporary sibling: a reader never sees half a file.
std::expected<void, std::string> write_report(const std::filesystem::path& target,
                                              const std::string& text) {
  auto temp = io::create_temp_sibling(target);
  if (!temp) return std::unexpected(temp.error().text());
  // A failed write returns before the commit, so the target is not replaced by partial text.
  if (auto written = temp->write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
      !written) {
    return std::unexpected(written.error().text());
  }
  if (auto committed = std::move(*temp).commit(target); !committed) {
    return std::unexpected(committed.error().text());
  }
  return {};
}

}  // namespace

std::expected<void, std::string> run_gpu_audit(std::span<const std::string> arguments,
                                               const GpuAuditEnvironment& environment) {
  // Arguments are positional: model, report, resource directory. Those after the third are
  // ignored.
  if (arguments.empty()) return std::unexpected(std::string("--audit-gpu needs a model"));
  if (arguments.size() == 1) return std::unexpected(std::string("--audit-gpu needs a JSON output"));
  if (arguments.size() == 2) {
    return std::unexpected(std::string("--audit-gpu needs resource directory"));
  }
  const std::filesystem::path model(arguments[0]);
  const std::filesystem::path report_path(arguments[1]);
  const std::filesystem::path resources(arguments[2]);
  // The audit only reads the model: a report that would land on it is refused before anything
  // is opened or written.
  if (platform::names_same_file(model, report_path))
    return std::unexpected("审计报告与模型是同一文件：" + report_path.string());

  // Hashed before the session opens the model, so that input_unchanged also covers the loading and
  // not just the rendering.
  const auto digest = core::hash::sha256_file(model);
  if (!digest) return std::unexpected(platform::io_error_text(digest.error()));
  auto session = environment.open_session(model, resources);
  if (!session) return std::unexpected(session.error());
  auto device = environment.open_device();
  if (!device) return std::unexpected(device.error());
  auto renderer = GpuViewportRenderer::create(*device, environment.budget_sources(*device));
  if (!renderer) return std::unexpected(renderer.error());

  std::vector<nlohmann::json> records;
  for (std::uint8_t view = 0; view < 7; ++view) {
    const auto start = Clock::now();
    std::expected<std::vector<std::uint8_t>, std::string> image;
    try {
      // The hook runs inside the try, so an exception it throws is recorded as this view's failure
      // instead of ending the audit.
      if (environment.before_view) environment.before_view(view, **renderer);
      GpuViewJob job;
      job.slot = view;
      job.view = view;
      job.display_mode = 1;
      job.width = kAuditWidth;
      job.height = kAuditHeight;
      image = gpu_view_job(**renderer, **session, job);
    } catch (...) {
      // A fault outside the job's own guard is handled as the job handles one.
      const std::string text = gpu_fault_text(std::current_exception());
      std::fputs(fmt::format("[KZ GPU] fallback: {}\n", text).c_str(), stderr);
      (*renderer)->job_memory().caught_failure = text;
      image = std::unexpected(text);
    }
    nlohmann::json record;
    record["view"] = view;
    if (image) {
      std::uint64_t painted = 0;
      // Steps through the alpha bytes of the RGBA image: two pixels take 8 bytes and indices 3 and
      // 7 are tested. A pixel with non-zero alpha counts as painted.
      for (std::size_t i = 3; i < image->size(); i += 4) painted += (*image)[i] != 0 ? 1 : 0;
      record["gpu"] = true;
      record["painted_pixels"] = painted;
    } else {
      record["gpu"] = false;
      record["error"] = image.error();
    }
    // Covers the hook, the render with its read-back and the pixel count, but not the hashing and
    // report writing below.
    record["ms"] = ms_since(start);
    records.push_back(std::move(record));

    const auto now_digest = core::hash::sha256_file(model);
    if (!now_digest) return std::unexpected(platform::io_error_text(now_digest.error()));
    nlohmann::json report;
    report["views"] = records;
    report["stats"] = nlohmann::json::parse((*renderer)->stats_json().dump());
    report["input_unchanged"] = *now_digest == *digest;
    if (auto written = write_report(report_path, report.dump(2)); !written) return written;
  }
  // Checked only once the full report is on disk. A view that rendered but painted 0 pixels fails
  // the audit too.
  if (audit_has_failed_views(records)) return std::unexpected(std::string(kAuditFailedViews));
  return {};
}

}  // namespace ov::exporter::gpu_preview
