/*
 * Serves preview requests one at a time: it loads the document, renders its images on the GPU or
 * CPU, and sends the results back. The loop takes the newest request, load makes the sessions
 * match it, and serve then renders either up to four viewports or the single document view. A
 * viewport request that succeeds sends a second result with the metal mass, unless superseded
 * meanwhile. Schedule, metal mass and snap capture are cached between requests and dropped on
 * reload, so load must run before they are read. Failures travel as text inside results.
 */
#include "kz-exporter/ui/preview/preview_worker.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "ov-export/document/annotation_projection.hpp"
#include "ov-export/job/export_session.hpp"
#include "kz-exporter/gpu_preview/memory_budget.hpp"
#include "kz-exporter/gpu_preview/renderer.hpp"
#include "kz-exporter/ui/annotations/snap_capture.hpp"
#include "ov-api/editing/visibility.hpp"
#include "ov-api/snapshot.hpp"
#include "ov-schedule/metal_mass.hpp"
#include "ov-schedule/metal_mass/scoped.hpp"
#include "ov-schedule/compute.hpp"
#include "ov-core/hash.hpp"
#include "ov-gpu/device.hpp"

namespace ov::exporter {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoModel = "没有模型";
constexpr std::string_view kScopeSourceChanged = "框选所依据的来源模型已改变，请清除范围并重新预览";
constexpr std::string_view kScheduleSourceChanged = "来源模型已改变，请清除范围后重新框选";
constexpr std::string_view kChangedWhileLoading = "加载期间来源模型已改变，请重试";
constexpr std::string_view kNoPreviewModel = "没有预览模型";
constexpr std::string_view kSnapCameraInvalid = "捕捉视口相机无效";

// A failure that ends the current request with its text.
struct RequestFailed {
  std::string text;
};

// Why the document could not be opened for a request; `memory` when the coordinator's memory
// budget refused to charge its read.
struct LoadFailure {
  std::string text;
  bool memory = false;
};

// Only an out-of-memory I/O error sets the memory flag, which serve copies into memory_refused;
// other errors keep their own message and leave the flag false.
LoadFailure load_failure(const session::SessionError& error) {
  const auto* io = error.get_if<session::SessionError::Io>();
  if (io && io->error.kind == io::IoErrorKind::OutOfMemory) {
    return LoadFailure{std::string(kPreviewMemoryRefused), true};
  }
  return LoadFailure{error.message()};
}

std::expected<std::string, std::string> default_hash(const fs::path& path) {
  auto digest = core::hash::sha256_file(path);
  if (!digest) return std::unexpected(digest.error().text);
  return *digest;
}

std::optional<PreviewGpuState> default_gpu_state() {
  auto device = gpu::Device::open_headless(true);
  if (!device) return std::nullopt;
  PreviewGpuState state;
  state.adapter_name = (*device)->adapter().name;
  state.software = (*device)->adapter().software;
  state.max_vertex_attributes = (*device)->limits().max_vertex_attributes;
  state.create_renderer = [device = *device] {
    return gpu_preview::GpuViewportRenderer::create(
        device, gpu_preview::MemoryBudgetSources::system(device));
  };
  return state;
}

// Length and last-write time (nanoseconds) of a file.
struct FileStamp {
  std::uintmax_t length = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// Uses the error_code overloads, so a missing or unreadable file gives nullopt instead of an
// exception; load then cannot take its shortcut and hashes the file.
std::optional<FileStamp> file_stamp(const fs::path& path) {
  std::error_code error;
  const auto length = fs::file_size(path, error);
  if (error) return std::nullopt;
  const auto modified = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  return FileStamp{
      length,
      std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count()};
}

// The document the sessions hold, as it was when it was opened.
struct DocumentKey {
  fs::path path;
  fs::path resource_root;
  std::optional<fs::path> material_directory;
  FileStamp stamp;
  std::string digest;
  bool alternate = false;
};

using MetalOutcome = std::variant<std::monostate, raster::MetalMassEstimate, std::string>;

// Two absent scopes are equal. Coordinates are compared exactly, so the slightest change of the
// selection counts as a new scope and makes serve drop the schedule and metal mass.
bool same_scope(const std::optional<views::SelectionScope>& a,
                const std::optional<views::SelectionScope>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->view_projection == b->view_projection && a->x0 == b->x0 && a->y0 == b->y0 &&
         a->x1 == b->x1 && a->y1 == b->y1;
}

class PreviewWorker {
 public:
  PreviewWorker(PreviewWorkerEnds ends, PreviewWorkerOptions options)
      : ends_(std::move(ends)), options_(std::move(options)) {
    if (!options_.hash_file) options_.hash_file = default_hash;
    if (!options_.gpu_state) options_.gpu_state = default_gpu_state;
    if (!options_.log) options_.log = write_preview_log;
    if (!options_.cpu) options_.cpu = render_view_on_cpu;
  }

  void run() {
    start_renderer();
    while (auto request = next_request()) {
      // A newer generation may be announced before its request arrives; the outdated one is then
      // skipped before the document is loaded, and no result is sent for it.
      if (request->generation != ends_.generation->load()) continue;
      if (!serve(*request)) break;
    }
    // Caches, then the sessions, then the renderer.
    capture_.reset();
    schedule_.reset();
    metal_.reset();
    alternate_.reset();
    session_.reset();
    renderer_ = std::string();
  }

 private:
  void start_renderer() {
    try {
      renderer_ = start_preview_renderer(
          options_.gpu_state(),
          options_.allow_software_adapter.value_or(gpu::software_adapter_allowed()), options_.log);
    } catch (...) {
      renderer_ = std::string(kGpuInitFailed);
    }
  }

  // The newest request waiting; older ones are dropped unserved.
  std::optional<PreviewRequest> next_request() {
    // recv waits for a request and gives nothing once the channel is closed, which ends run. With
    // generations 5, 6 and 7 queued, the loop below leaves only 7.
    auto request = ends_.requests.recv();
    if (!request) return std::nullopt;
    while (auto newer = ends_.requests.try_recv()) request = std::move(newer);
    return request;
  }

  gpu_preview::GpuViewportRenderer* renderer() const {
    const auto* held = std::get_if<std::unique_ptr<gpu_preview::GpuViewportRenderer>>(&renderer_);
    return held ? held->get() : nullptr;
  }
  std::string renderer_text() const {
    const auto* text = std::get_if<std::string>(&renderer_);
    return text ? *text : std::string();
  }

  static bool withdrawn(const PreviewWithdrawal& w) { return snap_capture_cancelled(w); }

  // Called between long steps. The exception unwinds to serve, which sends the cancelled text as
  // the outcome and skips the metal mass.
  void check(const PreviewWithdrawal& w) const {
    if (withdrawn(w)) throw RequestFailed{std::string(kPreviewCancelledText)};
  }

  // Steps 3 to 6: the digest and the sessions. False (with the result's failure set) when the
  // request cannot go on.
  std::expected<std::string, LoadFailure> load(const PreviewRequest& request) {
    // The stamp is read before hashing and opening. A later write that changes it leaves the older
    // stamp in the key, so the next request sees the difference and hashes again.
    const auto stamp = file_stamp(request.path);
    const bool force = request.recompute_statistics;
    const bool scoped = request.stone_scope.has_value();
    const auto& settings = request.settings;
    const bool same_source = key_ && key_->path == request.path &&
                             key_->resource_root == settings.resource_root &&
                             key_->material_directory == settings.material_directory;
    std::string digest;
    // An unchanged stamp lets the stored digest stand in for hashing the whole file. Forced and
    // scoped requests do not take this shortcut, so they notice changed contents even if a write
    // left length and time as they were.
    if (!force && !scoped && same_source && stamp && key_->stamp == *stamp) {
      digest = key_->digest;
    } else {
      auto hashed = options_.hash_file(request.path);
      if (!hashed) return std::unexpected(LoadFailure{hashed.error()});
      digest = *hashed;
    }
    // A scope belongs to the contents it was drawn on, so a different digest is refused before the
    // sessions are touched.
    if (scoped && request.stone_scope_source != digest) {
      return std::unexpected(LoadFailure{std::string(kScopeSourceChanged)});
    }
    // A forced request whose digest still matches keeps the sessions; recompute_statistics only
    // makes serve drop the statistics. Changing alternate_hidden alone does cause a reload,
    // because the second session must be built or discarded.
    const bool reuse = same_source && stamp && key_->stamp == *stamp && key_->digest == digest &&
                       key_->alternate == request.alternate_hidden;
    if (reuse) return digest;

    // Reload: everything derived from the old document goes.
    key_.reset();
    session_.reset();
    alternate_.reset();
    schedule_.reset();
    metal_.reset();
    capture_.reset();
    // The renderer outlives documents, so only its targets are released. If that throws, the text
    // replaces the renderer, held no longer points to anything, and later rendering uses the CPU.
    if (auto* held = renderer()) {
      try {
        held->release_targets();
      } catch (...) {
        renderer_ = panic_message(std::current_exception());
      }
    }
    std::unique_ptr<session::Session> session, alternate;
    try {
      auto opened = open_charged_export_session(request.path, settings.resource_root,
                                                settings.material_directory, options_.coordinator);
      if (!opened) return std::unexpected(load_failure(opened.error()));
      session = std::move(*opened);
      // The visibility change is an edit, so it is made on a second session opened from the same
      // file; session_ keeps the document as it was read.
      if (request.alternate_hidden) {
        auto second = open_charged_export_session(request.path, settings.resource_root,
                                                  settings.material_directory,
                                                  options_.coordinator);
        if (!second) return std::unexpected(load_failure(second.error()));
        alternate = std::move(*second);
        session::DocumentEntry* entry = alternate->current_document_mut();
        if (entry == nullptr) return std::unexpected(LoadFailure{std::string(kNoPreviewModel)});
        const auto& doc = entry->document;
        const auto rows = api::build_document_snapshot(doc, doc.history, doc.selected_objects,
                                                       doc.layers, api::DisplayRecord{})
                              .rows;
        std::vector<std::uint64_t> indices;
        for (const auto& row : rows) {
          if (!row.deleted && row.state >= 0 && row.state <= 3) indices.push_back(row.index);
        }
        auto toggled = api::set_objects_visibility(entry->edit_content(), indices);
        if (!toggled) return std::unexpected(LoadFailure{toggled.error().display()});
      }
    } catch (...) {
      return std::unexpected(LoadFailure{panic_message(std::current_exception())});
    }
    // Hashing and opening read the file separately. Equal digests before and after tie the
    // sessions to the digest that is reported; a difference fails the request and the next one
    // starts afresh.
    auto again = options_.hash_file(request.path);
    if (!again) return std::unexpected(LoadFailure{again.error()});
    if (*again != digest) return std::unexpected(LoadFailure{std::string(kChangedWhileLoading)});
    key_ = DocumentKey{request.path,
                       settings.resource_root,
                       settings.material_directory,
                       stamp.value_or(FileStamp{}),
                       digest,
                       request.alternate_hidden};
    // Without a readable stamp the key never matches, so the next request reloads.
    if (!stamp) key_->stamp.modified_ns = -1, key_->stamp.length = ~std::uintmax_t{0};
    session_ = std::move(session);
    alternate_ = std::move(alternate);
    return digest;
  }

  // Rendering, schedule, snapping and metal mass all read this session, so they agree on what is
  // visible. Call it only after load has succeeded, because session_ is null otherwise.
  const session::Session& shown_session() const { return alternate_ ? *alternate_ : *session_; }

  PreviewResult new_result(const PreviewRequest& request) const {
    PreviewResult result;
    result.generation = request.generation;
    result.document_page = request.document_page;
    result.size = request.viewport_size;
    return result;
  }

  bool send(PreviewResult result) {
    const bool delivered = ends_.results.send(std::move(result));
    if (delivered && options_.request_redraw) options_.request_redraw();
    return delivered;
  }

  // One request; false when nobody receives results any more.
  bool serve(const PreviewRequest& request) {
    PreviewResult result = new_result(request);
    PreviewWithdrawal withdrawal{ends_.generation, request.generation, request.progress,
                                 request.cancel};
    auto digest = load(request);
    if (!digest) {
      result.outcome = std::move(digest.error().text);
      result.memory_refused = digest.error().memory;
      return send(std::move(result));
    }
    result.source_sha256 = *digest;
    // The scope is not part of the document key, so load keeps these caches when only the scope
    // changes; they are dropped here. The comparison must come before scope_copy_ is overwritten.
    if (!same_scope(scope_copy_, request.stone_scope) || request.recompute_statistics) {
      schedule_.reset();
      metal_.reset();
    }
    scope_copy_ = request.stone_scope;

    // render_preview_views updates note and stats through the context. The starting value names
    // the CPU and the reason there is no GPU renderer, and it stays if no GPU attempt is made.
    PreviewRendererNote note{"CPU", renderer_text()};
    std::optional<Json> stats;
    const std::uint8_t display_mode = request.color ? 1 : 0;
    PreviewViewContext context{shown_session(),
                               [&withdrawal] { return withdrawn(withdrawal); },
                               std::nullopt,
                               request.settings,
                               request.viewport_size[0],
                               request.viewport_size[1],
                               display_mode,
                               note,
                               stats,
                               std::nullopt};
    if (auto* held = renderer()) {
      context.gpu =
          renderer_gpu_path(*held, shown_session(), display_mode, request.viewport_size[0],
                            request.viewport_size[1], context.cancelled);
    } else {
      context.gpu_startup_failure = renderer_text();
    }
    context.cpu = options_.cpu;
    context.log = options_.log;

    bool viewports = false;
    try {
      if (request.document_page) {
        result.outcome = render_viewports(request, context, withdrawal, *digest);
        viewports = true;
      } else {
        result.outcome = render_document_view(request, context);
      }
    } catch (const RequestFailed& failed) {
      result.outcome = failed.text;
      viewports = false;
    } catch (...) {
      result.outcome = panic_message(std::current_exception());
      viewports = false;
    }
    result.renderer = std::array<std::string, 2>{note.label, note.detail};
    result.gpu_state = stats;
    // The metal mass result that follows names the same renderer: the window replaces its
    // renderer record with every result's, and must not forget who rendered the images.
    const auto renderer = result.renderer;
    if (!send(std::move(result))) return false;
    if (!viewports) return true;
    // Metal mass is computed only after the images have been sent, so they need not wait for it. A
    // superseded or cancelled request skips it but keeps the loop running.
    if (ends_.generation->load() != request.generation || request.cancel.is_cancelled()) {
      return true;
    }
    PreviewResult status = new_result(request);
    status.source_sha256 = *digest;
    status.outcome = metal_status(request, withdrawal);
    status.renderer = renderer;
    status.gpu_state = std::move(stats);
    return send(std::move(status));
  }

  ViewportImagesOutcome render_viewports(const PreviewRequest& request,
                                         const PreviewViewContext& context,
                                         const PreviewWithdrawal& withdrawal,
                                         const std::string& digest) {
    const auto [width, height] = request.viewport_size;
    // At most four viewports are served. With a count of 3 and dirty flags 1, 0, 1, views gets
    // three entries while items gets only those for 0 and 2.
    const std::uint64_t count = std::min<std::uint64_t>(request.viewport_count, 4);
    auto bounds = document_render_bounds(
        shown_session(), static_cast<views::StandardView>(standard_of(request.viewport_views[0])),
        width, height);
    if (!bounds) throw RequestFailed{bounds.error()};
    ViewportImagesOutcome out;
    out.scene_bounds = *bounds;
    out.page_color = request.color;
    out.background = request.settings.background;
    for (std::uint64_t i = 0; i < count; ++i) {
      out.views.push_back({i, request.viewport_views[i], request.viewport_cameras[i]});
      if (request.viewport_dirty[i] == 0) continue;
      check(withdrawal);
      auto image = render_preview_views(context, i, view_of(request.viewport_views[i]),
                                        request.viewport_cameras[i]);
      PreviewImageItem item{i, {}};
      if (image) {
        item.content = std::move(*image);
      } else {
        // A failed image is kept as text in its own item, so the remaining viewports are still
        // rendered.
        item.content = image.error();
      }
      out.items.push_back(std::move(item));
    }
    // A cancelled render comes back as an item's text rather than a throw; this check turns it
    // into a failure of the whole request.
    check(withdrawal);
    schedule_step(request, withdrawal, digest, out);
    if (request.snap_wanted) capture_step(request, withdrawal, *bounds, count, out);
    return out;
  }

  static std::uint64_t view_of(std::uint64_t index) { return std::min<std::uint64_t>(index, 6); }
  static std::uint8_t standard_of(std::uint64_t index) {
    return preview_standard_view(view_of(index));
  }

  // Fills out.schedule or out.schedule_error without throwing on a reported failure, so the images
  // still go out. Errors are not stored, so the next request tries again.
  void schedule_step(const PreviewRequest& request, const PreviewWithdrawal& withdrawal,
                     const std::string& digest, ViewportImagesOutcome& out) {
    if (schedule_) {
      out.schedule = *schedule_;
      return;
    }
    const session::DocumentEntry* entry = shown_session().current_document();
    if (entry == nullptr) {
      out.schedule_error = std::string(kNoModel);
      return;
    }
    if (request.expected_source_sha256 && *request.expected_source_sha256 != digest) {
      out.schedule_error = std::string(kScheduleSourceChanged);
      return;
    }
    std::expected<schedule::StoneSchedule, session::SessionError> computed =
        std::unexpected(session::SessionError::command(""));
    if (!request.stone_scope) {
      computed = schedule::stone_schedule::compute(
          *entry, schedule::stone_schedule::HiddenStones::Skip, request.progress);
    } else {
      // The file is hashed again right before the scoped computation, as it may have changed while
      // the viewports were being rendered.
      auto again = options_.hash_file(request.path);
      if (!again || *again != request.stone_scope_source) {
        out.schedule_error = std::string(kScheduleSourceChanged);
        return;
      }
      computed =
          schedule::stone_schedule::compute_in_scope(*entry, *request.stone_scope, request.progress);
    }
    if (!computed) {
      out.schedule_error = computed.error().message();
      return;
    }
    // A schedule finished after withdrawal is still put in the outcome but not cached, so a later
    // request computes its own.
    if (!withdrawn(withdrawal)) schedule_ = *computed;
    out.schedule = std::move(*computed);
  }

  // Works in two stages: a capture built once per display mode and reused, then one index per
  // viewport for its present camera.
  void capture_step(const PreviewRequest& request, const PreviewWithdrawal& withdrawal,
                    const views::Bounds& bounds, std::uint64_t count, ViewportImagesOutcome& out) {
    const auto [width, height] = request.viewport_size;
    const std::uint8_t display_mode = request.color ? 1 : 0;
    if (!capture_ || capture_->first != display_mode) {
      const session::DocumentEntry* entry = shown_session().current_document();
      if (entry == nullptr) throw RequestFailed{std::string(kNoModel)};
      std::variant<SharedSnapCapture, std::string> built;
      auto snapshot = entry->render_snapshot(width, height, standard_of(request.viewport_views[0]),
                                             {}, display_mode);
      if (!snapshot) {
        built = snapshot.error().message();
      } else if (auto prepared = prepare_snap_capture(withdrawal, *snapshot)) {
        built = std::move(*prepared);
      } else {
        built = prepared.error();
      }
      // Must stay between building and storing: a preparation cut short by withdrawal could
      // otherwise be cached as if the capture itself had failed.
      check(withdrawal);
      capture_ = {display_mode, std::move(built)};
    }
    out.snap_capture = true;
    if (const auto* text = std::get_if<std::string>(&capture_->second)) {
      out.capture = *text;
      return;
    }
    const SharedSnapCapture& capture = std::get<SharedSnapCapture>(capture_->second);
    out.capture = capture;
    for (std::uint64_t i = 0; i < count; ++i) {
      check(withdrawal);
      if (request.viewport_views[i] > 6 || width < 2 || height < 2) {
        throw RequestFailed{std::string(kSnapCameraInvalid)};
      }
      const auto view = static_cast<views::StandardView>(standard_of(request.viewport_views[i]));
      const auto base = views::RenderCamera::for_standard_view(view, bounds, width, height, 1.0f);
      const auto frame = views::RenderCamera::from_view_camera(
          view, bounds, width, height, request.viewport_cameras[i].to_render_camera(base));
      auto index = index_snap_capture(withdrawal, *capture, frame);
      if (!index) {
        out.capture = index.error();
        // A partial set is not sent: the text replaces the capture, and indexes already built are
        // removed.
        out.snap_indexes.clear();
        return;
      }
      out.snap_indexes.emplace_back(i, std::move(*index));
    }
  }

  DocumentImageOutcome render_document_view(const PreviewRequest& request,
                                            const PreviewViewContext& context) {
    const auto [width, height] = request.viewport_size;
    const std::uint8_t view = standard_of(request.document_view);
    auto bounds = document_render_bounds(shown_session(), static_cast<views::StandardView>(view),
                                         width, height);
    if (!bounds) throw RequestFailed{bounds.error()};
    views::ViewCamera camera = request.document_camera;
    if (request.refit) camera = fit_document_camera(camera, view, *bounds, width, height);
    auto image =
        render_preview_views(context, std::nullopt, view_of(request.document_view), camera);
    if (!image) throw RequestFailed{image.error()};
    return DocumentImageOutcome{std::move(*image), camera, *bounds};
  }

  // Reports failures as text, including exceptions from the estimates, because it runs after
  // serve's try block and a throw here would leave run.
  DocumentStatusOutcome metal_status(const PreviewRequest& request,
                                     const PreviewWithdrawal& withdrawal) {
    DocumentStatusOutcome status;
    if (metal_) {
      status.mass = metal_->first;
      status.scope_objects = metal_->second;
      return status;
    }
    MetalOutcome outcome;
    std::optional<std::uint64_t> objects;
    const session::DocumentEntry* entry = shown_session().current_document();
    if (entry == nullptr) {
      outcome = std::string(kNoModel);
    } else {
      try {
        if (request.stone_scope) {
          auto scoped =
              schedule::estimate_scoped_metal_mass(*entry, *request.stone_scope, &request.cancel);
          if (!scoped) {
            outcome = scoped.error().message();
          } else {
            if (scoped->estimate) outcome = *scoped->estimate;
            objects = scoped->routes;
          }
        } else {
          auto whole = schedule::estimate_metal_mass(*entry, &request.cancel);
          if (!whole) {
            outcome = whole.error().message();
          } else if (*whole) {
            outcome = **whole;
          }
        }
      } catch (...) {
        outcome = panic_message(std::current_exception());
      }
    }
    // Only the result of a request that is still current is cached; a cancelled estimate could
    // otherwise be shown for later requests with the same scope. Failure texts are cached too.
    if (ends_.generation->load() == withdrawal.request_generation &&
        !request.cancel.is_cancelled()) {
      metal_ = {outcome, objects};
    }
    status.mass = std::move(outcome);
    status.scope_objects = objects;
    return status;
  }

  PreviewWorkerEnds ends_;
  PreviewWorkerOptions options_;
  // Holds the renderer, or the text saying why there is none.
  PreviewRendererSlot renderer_;
  std::optional<DocumentKey> key_;
  std::unique_ptr<session::Session> session_;
  std::unique_ptr<session::Session> alternate_;
  // The scope that schedule_ and metal_ were computed for.
  std::optional<views::SelectionScope> scope_copy_;
  std::optional<schedule::StoneSchedule> schedule_;
  std::optional<std::pair<MetalOutcome, std::optional<std::uint64_t>>> metal_;
  // The display mode the capture was built for, with the capture or its failure text.
  std::optional<std::pair<std::uint8_t, std::variant<SharedSnapCapture, std::string>>> capture_;
};

}  // namespace

// Rethrows the stored exception to reach its what() text. A null pointer, an empty what() and a
// type not derived from std::exception all end in the unknown-error wording.
std::string panic_message(const std::exception_ptr& failure) {
  std::string text = "导出计算异常：";
  try {
    if (failure) std::rethrow_exception(failure);
    text += "未知异常";
  } catch (const std::exception& e) {
    const std::string_view what = e.what();
    text += what.empty() ? std::string_view("未知异常") : what;
  } catch (...) {
    text += "未知异常";
  }
  return text;
}

// Returns the first obstacle as text; the factory is called only when the adapter passes the tests
// before it. A factory that throws, reports an error or yields null ends in the same text.
PreviewRendererSlot start_preview_renderer(const std::optional<PreviewGpuState>& state,
                                           bool allow_software,
                                           const std::function<void(std::string_view)>& log) {
  if (!state) return std::string(kNoGpuDevice);
  if (state->software && !allow_software) return std::string(kSoftwareAdapter);
  if (state->max_vertex_attributes < 16) return std::string(kTooFewVertexAttributes);
  if (!state->create_renderer) return std::string(kPipelineInitFailed);
  std::expected<std::unique_ptr<gpu_preview::GpuViewportRenderer>, std::string> made =
      std::unexpected(std::string());
  try {
    made = state->create_renderer();
  } catch (...) {
    return std::string(kPipelineInitFailed);
  }
  if (!made || !*made) return std::string(kPipelineInitFailed);
  if (log) log(fmt::format("[KZ GPU] adapter={}\n", state->adapter_name));
  return std::move(*made);
}

// Normalizes the camera, then sets zoom and pan so that the box fills 85% of the tighter viewport
// dimension, as far as the zoom limits allow. For a zero-sized viewport or an unusable zoom, the
// normalized camera is returned with its own zoom and pan.
views::ViewCamera fit_document_camera(const views::ViewCamera& camera, std::uint8_t view,
                                    const views::Bounds& bounds, std::uint32_t width,
                                    std::uint32_t height) {
  views::ViewCamera fitted = camera;
  views::ViewCameraParams params;
  params.orientation = camera.orientation;
  params.zoom = camera.zoom;
  params.yaw = camera.yaw;
  params.pitch = camera.pitch;
  params = params.normalized();
  fitted.orientation = params.orientation;
  fitted.zoom = params.zoom;
  fitted.yaw = params.yaw;
  fitted.pitch = params.pitch;
  for (float& p : fitted.pan) p = std::isfinite(p) ? std::clamp(p, -1000.0f, 1000.0f) : 0.0f;
  if (width == 0 || height == 0) return fitted;

  const auto code = static_cast<views::StandardView>(std::min<std::uint8_t>(view, 6));
  const auto base = views::RenderCamera::for_standard_view(code, bounds, width, height, 1.0f);
  // Measured at zoom 1, so frame.scale below is the scale that the new zoom multiplies. The
  // orientation stays the caller's, so the extents follow the rotated model.
  views::ViewCamera at_one = fitted;
  at_one.zoom = 1.0f;
  const auto frame = views::RenderCamera::from_view_camera(code, bounds, width, height,
                                                         at_one.to_render_camera(base));
  // The box's extents across the view, in model units.
  const geometry::Point3f centre{(bounds[0] + bounds[3]) * 0.5f, (bounds[1] + bounds[4]) * 0.5f,
                                 (bounds[2] + bounds[5]) * 0.5f};
  float low[2] = {INFINITY, INFINITY}, high[2] = {-INFINITY, -INFINITY};
  // Bits 0, 1 and 2 of corner pick the maximum x, y and z; corner 5 is maximum x, minimum y,
  // maximum z.
  for (int corner = 0; corner < 8; ++corner) {
    const geometry::Point3f p{(corner & 1 ? bounds[3] : bounds[0]) - centre.x,
                              (corner & 2 ? bounds[4] : bounds[1]) - centre.y,
                              (corner & 4 ? bounds[5] : bounds[2]) - centre.z};
    for (int axis = 0; axis < 2; ++axis) {
      // Only the rotation part of the view matrix is applied; a translation would shift low and
      // high alike and not change the extents.
      const float v =
          p.x * frame.view[axis] + p.y * frame.view[4 + axis] + p.z * frame.view[8 + axis];
      low[axis] = std::min(low[axis], v);
      high[axis] = std::max(high[axis], v);
    }
  }
  const float dx = high[0] - low[0], dy = high[1] - low[1];
  float s = INFINITY;
  // s is the scale at which the tighter axis just fits. For 800 by 600 and extents 100 by 50 it is
  // min(8, 12) = 8; with frame.scale 4 the zoom becomes 0.85 * 8 / 4 = 1.7. An axis without extent
  // sets no limit, and a box flat in both uses the shorter viewport side.
  if (dx > 0) s = std::min(s, static_cast<float>(width) / dx);
  if (dy > 0) s = std::min(s, static_cast<float>(height) / dy);
  if (!(dx > 0) && !(dy > 0)) s = static_cast<float>(std::min(width, height));
  const float z = 0.85f * s / frame.scale;
  // Zero, negative, infinite and NaN zooms fail this test, as does one so small that its
  // reciprocal overflows; zoom and pan then stay as normalized above.
  if (z > 0 && std::isfinite(z) && std::isfinite(1.0f / z)) {
    fitted.zoom = std::clamp(z, 0.05f, 40.0f);
    fitted.pan = {0.0f, 0.0f};
  }
  return fitted;
}

// Runs on the calling thread until the request channel closes or a result cannot be delivered; the
// renderer is created and released on that thread too.
void preview_worker_loop(PreviewWorkerEnds ends, PreviewWorkerOptions options) {
  PreviewWorker worker(std::move(ends), std::move(options));
  worker.run();
}

}  // namespace ov::exporter
