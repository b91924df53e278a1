// The console mode --audit-gpu: opens one model, makes a GPU device of its own and renders the
// seven standard views at 1080 x 740 through the preview's GPU view path, rewriting a JSON report
// after every view. It fails when a view failed or painted nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "kz-exporter/gpu_preview/renderer.hpp"
#include "ov-session/session.hpp"
#include "ov-gpu/device.hpp"

namespace ov::exporter::gpu_preview {

inline constexpr std::uint32_t kAuditWidth = 1080;
inline constexpr std::uint32_t kAuditHeight = 740;
inline constexpr std::string_view kAuditFailedViews =
    "GPU preview audit has failed views; see JSON";

// What the audit reaches outside itself; tests replace parts of it.
struct GpuAuditEnvironment {
  // The session with the model open and current (model path, resource folder), or its text.
  std::function<std::expected<std::unique_ptr<session::Session>, std::string>(
      const std::filesystem::path&, const std::filesystem::path&)>
      open_session;
  // The audit's own device: headless, a software adapter only with KZ_GPU_ALLOW_SOFTWARE=1.
  std::function<std::expected<std::shared_ptr<gpu::Device>, std::string>()> open_device = [] {
    return gpu::Device::open_headless(gpu::software_adapter_allowed());
  };
  std::function<MemoryBudgetSources(std::shared_ptr<gpu::Device>)> budget_sources =
      MemoryBudgetSources::system;
  // Called inside each view's guarded work before anything else (tests: faults, model edits).
  std::function<void(std::uint8_t view, GpuViewportRenderer&)> before_view;
};

// The arguments after --audit-gpu: model, report path, resource folder (more are ignored).
std::expected<void, std::string> run_gpu_audit(std::span<const std::string> arguments,
                                               const GpuAuditEnvironment& environment);

}  // namespace ov::exporter::gpu_preview
