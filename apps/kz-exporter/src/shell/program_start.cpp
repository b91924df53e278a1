/*
 * Picks the program's mode from the first argument and hands the remaining ones to it, after
 * checking that all arguments are valid UTF-8. Results come back in one form: nullopt means
 * success, a string is the failure message. The self-test and the text audit are implemented here
 * and start from the same default settings. A command line without a known mode goes to the
 * desktop runner, or gets the usage text and an error when there is none.
 */
#include "kz-exporter/shell/program_start.hpp"

#include <cstdio>

#include <fmt/core.h>

#include "kz-exporter/shell/batch_cli.hpp"
#include "ov-export/job/export_session.hpp"
#include "ov-export/job/export_settings.hpp"
#include "kz-exporter/gpu_preview/audit.hpp"
#include "ov-export/job/progress_event.hpp"
#include "kz-exporter/shell/stl_audit.hpp"
#include "kz-exporter/shell/text_audit.hpp"
#include "ov-platform/process_paths.hpp"
#include "ov-raster/cpu_image_pool.hpp"
#include "ov-resources/coordinator.hpp"

namespace ov::exporter {

// Falls back from the executable's folder to the working directory, and to "." when that can't be
// read either, so the caller gets a path in each case.
std::filesystem::path program_folder() {
  auto folder = platform::executable_folder();
  if (folder) return *folder;
  std::error_code error;
  auto current = std::filesystem::current_path(error);
  return error ? std::filesystem::path(".") : current;
}

namespace {

// Needs a non-empty list; run_main calls it only after matching the first argument.
std::vector<std::string> after_first(const std::vector<std::string>& arguments) {
  return {arguments.begin() + 1, arguments.end()};
}

}  // namespace

std::string error_line(std::string_view message) {
  std::string line = "Error: ";
  line += quoted_form(message);
  line += '\n';
  return line;
}

// Checks the built-in defaults and stops at the first mismatch, so one message may hide further
// ones.
std::optional<std::string> run_selftest() {
  const ExportSettings s = default_export_settings(program_folder());
  std::size_t pdf_views = 0;
  for (bool on : s.pdf_views) pdf_views += on ? 1 : 0;
  // Only the number of views is checked, not which four they are.
  if (pdf_views != 4) return "PDF 默认视图错误";
  if (s.precision != Precision::Saved) return "默认精度应沿用 JCD 细分";
  if (s.compact_mm) return "成品简化试验不能默认开启";
  if (s.mesh_mode != MeshMode::Evaluated || s.stl_mesh_mode != MeshMode::Native)
    return "默认导出方式应为 STL 原版、GoZ 布尔成品";
  if (pdf_effective_anti_alias(s) != 1) return "PDF 全页尺寸或抗锯齿预算错误";
  fmt::print("{}\n", kSelftestOk);
  std::fflush(stdout);
  return std::nullopt;
}

std::optional<std::string> run_text_audit(const std::vector<std::string>& paths) {
  // The default resources: the program's own folder, its material folder derived from it.
  const ExportSettings settings = default_export_settings(program_folder());
  const auto audited = text_audit_json(paths, settings.resource_root);
  if (!audited) return audited.error();
  fmt::print("{}\n", *audited);
  std::fflush(stdout);
  return std::nullopt;
}

// Arguments it doesn't know are ignored here; the runner receives the full list as well.
WindowOptions desktop_window_options(const std::vector<std::string>& arguments) {
  WindowOptions options;
  for (const auto& argument : arguments) {
    if (argument == "--ui-smoke-compact") {
      options.width = 1040;
      options.height = 680;
    }
  }
  return options;
}

std::optional<std::string> run_main(const std::vector<std::string>& arguments,
                                    const DesktopRunner& desktop) {
  for (const auto& argument : arguments) {
    if (auto problem = non_utf8_problem(argument)) return problem;
  }
  // Only the first argument selects a mode, so "--aa 2 --batch" goes to the desktop runner. An
  // empty list gives an empty mode, which matches none.
  const std::string_view mode = arguments.empty() ? std::string_view() : arguments.front();
  if (mode == "--batch") {
    // The raster pool's budget is fixed before any export starts; a second call is refused and
    // that refusal changes nothing.
    (void)raster::configure_cpu_image_pool(resources::cpu_worker_limit());
    return run_batch_cli(after_first(arguments));
  }
  if (mode == "--selftest") return run_selftest();
  if (mode == "--audit-stl") return run_stl_audit(after_first(arguments));
  if (mode == "--audit-text") return run_text_audit(after_first(arguments));
  if (mode == "--audit-gpu") {
    gpu_preview::GpuAuditEnvironment environment;
    environment.open_session = [](const std::filesystem::path& model,
                                  const std::filesystem::path& resources) {
      return open_export_session(model, resources, std::nullopt);
    };
    const auto audited = gpu_preview::run_gpu_audit(after_first(arguments), environment);
    if (!audited) return audited.error();
    return std::nullopt;
  }
  if (mode == "--help") {
    fmt::print("{}", usage_text());
    std::fflush(stdout);
    return std::nullopt;
  }
  // Every other command line belongs to the desktop window.
  if (desktop) return desktop(desktop_window_options(arguments), arguments);
  // fputs needs a terminated string and a string_view does not promise one, hence the copy.
  std::fputs(std::string(usage_text()).c_str(), stderr);
  return "桌面窗口尚未提供，请使用 --batch 等命令行模式";
}

}  // namespace ov::exporter
