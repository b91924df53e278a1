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
#include <utility>
#include <variant>
#include <vector>

#include "ov-export/job/export_settings.hpp"
#include "ov-export/job/json.hpp"
#include "kz-exporter/ui/annotations/snap_tool.hpp"
#include "ov-session/progress.hpp"
#include "ov-schedule/stone_schedule.hpp"
#include "ov-schedule/scope_stones.hpp"
#include "ov-views/view_camera.hpp"
#include "ov-core/cancel.hpp"
#include "ov-core/channel.hpp"
#include "ov-raster/render/scene_metal_mass.hpp"

namespace ov::exporter {

// The world-space snap capture of a document (kept whole by the worker and shared with results).
struct SnapCaptureObject;
using SnapCapture = std::vector<SnapCaptureObject>;
using SharedSnapCapture = std::shared_ptr<const SnapCapture>;

// Standard views of the preview's view list: 0 front, 1 back, 2 left, 3 right, 4 top,
// 5 bottom, 6 3d.
inline constexpr std::uint64_t kPreviewViewCount = 7;
// The StandardView code of a preview view index (0..6).
views::StandardView standard_view_of(std::uint64_t view_index);

// A shared preview generation counter: the window increments it, the worker reads it.
using PreviewGeneration = std::shared_ptr<std::atomic<std::uint64_t>>;

// One request to the preview worker.
struct PreviewRequest {
  ExportSettings settings;
  std::filesystem::path path;
  std::optional<std::string> stone_scope_source;
  views::ViewCamera document_camera;
  std::array<views::ViewCamera, 4> viewport_cameras;
  // The viewports shown (1, 2 or 4): cameras from this one on are absent for the worker.
  std::uint64_t viewport_count = 4;
  session::ProgressHandle progress;
  core::CancelFlag cancel;
  std::uint64_t document_view = 6;
  std::uint64_t generation = 0;
  std::array<std::uint32_t, 2> viewport_size{};
  std::array<std::uint64_t, 4> viewport_views{};
  std::optional<views::SelectionScope> stone_scope;
  std::array<std::uint8_t, 4> viewport_dirty{};
  std::array<std::uint8_t, 4> viewport_stale{};
  // The statistics wanted with this preview: recompute them, restricted to `stone_scope` when
  // it is set, and only for the source whose SHA-256 text is `expected_source_sha256`.
  std::optional<std::string> expected_source_sha256;
  bool recompute_statistics = false;
  bool alternate_hidden = false;
  bool snap_wanted = false;
  bool refit = false;
  bool document_page = true;
  bool color = false;
};

// A view record of a viewport-images result: the standard view and camera slot `slot` (0..3)
// was rendered with.
struct PreviewViewRecord {
  std::size_t slot = 0;
  std::uint64_t view = 0;
  views::ViewCamera camera;
};

// One image item of a viewport-images result: the pixels of slot `slot` (RGBA, four bytes each,
// the result's size), or the text of its failure.
struct PreviewImageItem {
  std::size_t slot = 0;
  std::variant<std::vector<std::uint8_t>, std::string> content;
};

// The document-camera image, the camera it was rendered with and the scene's bounds.
struct DocumentImageOutcome {
  std::vector<std::uint8_t> pixels;  // RGBA
  views::ViewCamera camera;
  std::array<float, 6> scene_bounds{};
};

// The page viewports' images with the statistics of the document.
struct ViewportImagesOutcome {
  std::vector<PreviewViewRecord> views;  // at most four
  std::vector<PreviewImageItem> items;
  std::optional<schedule::StoneSchedule> schedule;
  std::optional<std::string> schedule_error;  // read only without a schedule
  std::array<float, 6> scene_bounds{};
  bool page_color = false;
  std::array<std::uint8_t, 3> background{};
  std::optional<std::string> preview_error;
  bool preview_error_applies = false;
  bool snap_capture = false;  // the document's snapping capture came with the images
  // The capture (none when not asked for, or the text of its failure) and the index of every
  // viewport it was asked for.
  std::variant<std::monostate, SharedSnapCapture, std::string> capture;
  std::vector<std::pair<std::uint64_t, SnapViewIndex>> snap_indexes;
};

// The metal estimate (none, an estimate or its error text) and the objects inside the scope.
struct DocumentStatusOutcome {
  std::variant<std::monostate, raster::MetalMassEstimate, std::string> mass;
  std::optional<std::uint64_t> scope_objects;
};

// The worker's answer to one request: the generation and mode it answers, the renderer's names
// and state, the image size, the SHA-256 text of the source as read for it, and one outcome.
struct PreviewResult {
  using Outcome =
      std::variant<std::string, DocumentImageOutcome, ViewportImagesOutcome, DocumentStatusOutcome>;

  std::uint64_t generation = 0;
  bool document_page = true;
  std::array<std::uint32_t, 2> size{};
  std::optional<std::array<std::string, 2>> renderer;
  std::optional<Json> gpu_state;
  std::optional<std::string> source_sha256;
  Outcome outcome = std::string();  // a text: the render failed
  // The failure is the memory budget's refusal to read the document: the window asks again
  // once the budget has grown.
  bool memory_refused = false;
};

// The worker's ends of the two channels and the shared generation.
struct PreviewWorkerEnds {
  core::Receiver<PreviewRequest> requests;
  core::Sender<PreviewResult> results;
  PreviewGeneration generation;
};

}  // namespace ov::exporter
