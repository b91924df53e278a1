// What the window and the preview worker exchange: the request the window sends when its images are
// out of date, and the result the worker sends back. Requests and results travel over unbounded
// channels; a generation number lets both sides drop work that a newer request has replaced.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kz-exporter/export_settings.hpp"
#include "ov-app/progress.hpp"
#include "ov-app/stone_scope.hpp"
#include "ov-app/view_camera.hpp"
#include "ov-core/cancel.hpp"
#include "ov-core/channel.hpp"

namespace ov::exporter {

// Standard views of the preview's view list: 0 front, 1 back, 2 left, 3 right, 4 top,
// 5 bottom, 6 3d.
inline constexpr std::uint64_t kPreviewViewCount = 7;
// The StandardView code of a preview view index (0..6).
app::StandardView standard_view_of(std::uint64_t view_index);

// A shared preview generation counter: the window increments it, the worker reads it.
using PreviewGeneration = std::shared_ptr<std::atomic<std::uint64_t>>;

// One request to the preview worker.
struct PreviewRequest {
  ExportSettings settings;
  std::filesystem::path path;
  std::optional<std::string> stone_scope_source;
  app::ViewCamera document_camera;
  std::array<app::ViewCamera, 4> viewport_cameras;
  app::ProgressHandle progress;
  core::CancelFlag cancel;
  std::uint64_t document_view = 6;
  std::uint64_t generation = 0;
  std::array<std::uint32_t, 2> viewport_size{};
  std::array<std::uint64_t, 4> viewport_views{};
  std::optional<app::SelectionScope> stone_scope;
  std::array<std::uint8_t, 4> viewport_dirty{};
  std::array<std::uint8_t, 4> viewport_stale{};
  bool alternate_hidden = false;
  bool snap_wanted = false;
  bool refit = false;
  bool document_page = true;
  bool color = false;
};

// The worker's answer to one request: the generation it answers, the mode it was rendered for,
// the image size, and a failure text when the render failed.
struct PreviewResult {
  std::uint64_t generation = 0;
  bool document_page = true;
  std::array<std::uint32_t, 2> size{};
  std::optional<std::string> failure;
};

// The worker's ends of the two channels and the shared generation.
struct PreviewWorkerEnds {
  core::Receiver<PreviewRequest> requests;
  core::Sender<PreviewResult> results;
  PreviewGeneration generation;
};

}  // namespace ov::exporter
