// The once-per-frame intake of the window's background channels, in order: the open-file
// dialog's answer, every queued preview result, then the export job's messages. Nothing here
// waits: an empty channel is looked at again next frame.
#include <fmt/format.h>

#include <array>
#include <utility>

#include "ov-schedule/document_table.hpp"
#include "kz-exporter/ui/shell/exporter_app.hpp"

namespace ov::exporter {
namespace fs = std::filesystem;

namespace {

// The worker promises width x height x 4 bytes; an image that breaks it is never uploaded.
bool pixels_fit(const std::vector<std::uint8_t>& pixels, std::array<std::uint32_t, 2> size) {
  // Widening the first factor makes the whole product 64-bit; in 32 bits, 40000×40000×4 =
  // 6,400,000,000 would wrap and a short buffer could pass.
  return pixels.size() == std::uint64_t{size[0]} * size[1] * 4;
}

std::string bad_image_text(std::array<std::uint32_t, 2> size, std::size_t bytes) {
  return fmt::format("预览图像大小不符：{}×{} 需要 {} 字节，收到 {} 字节", size[0], size[1],
                     std::uint64_t{size[0]} * size[1] * 4, bytes);
}

}  // namespace

void ExporterApp::poll_background_results() {
  poll_dialog();
  poll_preview_results();
  poll_export_events();
}

// Takes one answer per dialog; dialog_results being set is what marks a dialog as open.
void ExporterApp::poll_dialog() {
  if (!dialog_results) return;
  // A queued answer is looked for first; a closed channel counts as a failure just when nothing
  // was waiting in it.
  std::optional<DialogMessage> message = dialog_results->try_recv();
  if (!message) {
    if (!dialog_results->closed()) return;
    message = DialogMessage(std::string(kDialogClosedNotice));
  }
  // Dropped before the answer is read, so failure, cancel and choice alike let open_files_dialog
  // run again.
  dialog_results.reset();
  if (auto* failure = std::get_if<std::string>(&*message)) {
    notice = std::move(*failure);
    return;
  }
  // A cancelled dialog changes nothing. What it chose is outside input: only existing model
  // files are kept.
  const DialogChoice& chosen = std::get<DialogChoice>(*message);
  if (!chosen) return;
  std::vector<fs::path> kept = model_files_among(*chosen);
  // An empty list still goes on to add_files, which then adds and selects nothing.
  if (kept.empty()) {
    notice = std::string(kNoModelChosenNotice);
  } else {
    notice.reset();
  }
  add_files(std::move(kept));
}

void ExporterApp::poll_preview_results() {
  // Drains the queue in order of arrival, so a later accepted result overwrites what an earlier
  // one set in the same frame.
  for (;;) {
    std::optional<PreviewResult> result = preview_results.try_recv();
    if (!result) {
      // Clearing both flags reports the ended worker once: the next frame finds neither set and
      // leaves render_error alone.
      if (preview_results.closed() && (preview_pending || preview_waiting)) {
        preview_pending = false;
        preview_waiting = false;
        render_error = std::string(kPreviewThreadEnded);
      }
      return;
    }
    // request_preview and select_file raise the generation, so an answer to request 7 is dropped
    // once request 8 exists. The pending flags stay as they are, since the newer request is still
    // owed its answer.
    if (result->generation != preview_generation->load() ||
        result->document_page != document_page) {
      continue;
    }
    preview_pending = false;
    // Viewport images are the first of two answers; the status with the metal mass follows. Until
    // it arrives, the progress and cancel handles stay and preview_waiting remains set.
    if (!std::holds_alternative<ViewportImagesOutcome>(result->outcome)) {
      preview_progress.reset();
      preview_cancel.reset();
      preview_waiting = false;
    }
    preview_renderer = std::move(result->renderer);
    gpu_state = std::move(result->gpu_state);
    // Cleared before the outcome is applied, because apply_preview_outcome may set it again.
    render_error.reset();
    if (result->source_sha256) preview_source_sha256 = std::move(result->source_sha256);
    apply_preview_outcome(*result);
  }
}

// Branches on the kind of outcome. A failure leaves the textures and the schedule on hand in
// place; the other kinds replace what they carry.
void ExporterApp::apply_preview_outcome(PreviewResult& result) {
  const std::array<std::uint32_t, 2> size = result.size;
  memory_retry_free.reset();
  if (auto* failure = std::get_if<std::string>(&result.outcome)) {
    render_error = std::move(*failure);
    statistics_in_flight = false;
    if (result.memory_refused) {
      // The budget at the moment of refusal is the mark to beat: update asks for the preview again
      // once the free budget is above it.
      memory_retry_free = context_.free_memory_budget();
      memory_checked_at = now();
    }
    return;
  }
  if (auto* image = std::get_if<DocumentImageOutcome>(&result.outcome)) {
    scene_bounds = image->scene_bounds;
    document_camera = image->camera;
    rendered_document_camera = image->camera;
    // On a size mismatch the previous texture stays in document_texture beside the error, while
    // the bounds and cameras already follow the new result.
    if (!pixels_fit(image->pixels, size)) {
      render_error = bad_image_text(size, image->pixels.size());
      return;
    }
    const TextureId texture =
        context_.register_texture("jcd-preview", size, std::move(image->pixels));
    release_texture(document_texture);
    document_texture = texture;
    return;
  }
  if (auto* views = std::get_if<ViewportImagesOutcome>(&result.outcome)) {
    has_snap_capture = views->snap_capture;
    if (views->snap_capture) {
      // A capture that came with these images replaces every slot's index; slots it did not
      // index (or a failed capture) have none.
      snap_caches = {};
      if (const auto* failure = std::get_if<std::string>(&views->capture)) snap_message = *failure;
      // An index is stored together with the view and camera of its slot's record, so one without
      // a record is dropped; if records repeat a slot, the last one wins.
      for (auto& [slot, index] : views->snap_indexes) {
        if (slot >= 4) continue;
        const PreviewViewRecord* record = nullptr;
        for (const PreviewViewRecord& r : views->views) {
          if (r.slot == slot) record = &r;
        }
        if (record == nullptr) continue;
        snap_caches[slot] =
            SnapCache{std::move(index), record->view, record->camera, size, views->page_color};
      }
    }
    scene_bounds = views->scene_bounds;
    rendered_viewport_size = size;
    rendered_page_color = views->page_color;
    rendered_background = views->background;
    if (views->preview_error_applies) preview_error = views->preview_error;
    // Recorded for each view in range, whether or not an image came with it; request_preview
    // compares these to decide which viewports are stale.
    for (const PreviewViewRecord& record : views->views) {
      if (record.slot >= 4) continue;
      viewport_results[record.slot] =
          ViewportResult{record.view, record.camera, size, views->page_color};
    }
    for (PreviewImageItem& item : views->items) {
      const std::size_t k = item.slot;
      if (k >= 4) continue;
      viewport_errors[k].reset();
      if (auto* text = std::get_if<std::string>(&item.content)) {
        // Releasing the texture also makes the slot dirty in the next request_preview, so a failed
        // slot is asked for again.
        release_texture(viewport_textures[k]);
        viewport_errors[k] = std::move(*text);
        continue;
      }
      auto& pixels = std::get<std::vector<std::uint8_t>>(item.content);
      if (!pixels_fit(pixels, size)) {
        release_texture(viewport_textures[k]);
        viewport_errors[k] = bad_image_text(size, pixels.size());
        continue;
      }
      // Set after the pixels pass the check: these fields describe the picture held in the
      // texture, and request_preview relies on them when it leaves a slot undirtied.
      for (const PreviewViewRecord& record : views->views) {
        if (record.slot != k) continue;
        rendered_viewport_views[k] = record.view;
        rendered_viewport_cameras[k] = record.camera;
      }
      const TextureId texture = context_.register_texture(fmt::format("jcd-document-view-{}", k),
                                                          size, std::move(pixels));
      release_texture(viewport_textures[k]);
      viewport_textures[k] = texture;
    }
    if (views->schedule) {
      schedule_result = std::move(views->schedule);
      schedule_error.reset();
    } else {
      schedule_result.reset();
      schedule_error = std::move(views->schedule_error);
    }
    statistics_in_flight = false;
    statistics_pending = false;
    // Comes last because it reads the schedule and the errors stored just above.
    finish_scope_request();
    return;
  }
  auto& status = std::get<DocumentStatusOutcome>(result.outcome);
  statistics_in_flight = false;
  // Three cases: text is an error and drops the estimate, a MetalMassEstimate is stored, and the
  // remaining kind clears both estimate and error.
  if (auto* error = std::get_if<std::string>(&status.mass)) {
    mass_estimate.reset();
    mass_error = std::move(*error);
  } else {
    scope_object_count = status.scope_objects;
    // While a new scope is being picked, the sheet's scope fields are left alone.
    if (!tools.scope_tool.selection_in_progress() && selected_file) {
      FileEntry& entry = files[*selected_file];
      entry.stone_sheet.scope_metal_pieces = status.scope_objects.value_or(0);
      entry.stone_sheet.scope_active = entry.stone_scope.has_value();
    }
    if (auto* estimate = std::get_if<raster::MetalMassEstimate>(&status.mass)) {
      mass_estimate = *estimate;
    } else {
      mass_estimate.reset();
    }
    mass_error.reset();
  }
  const ScopeTool& scope = tools.scope_tool;
  // The mass arrives after the schedule, so the table is rebuilt here with the volume, or without
  // one if there is no estimate. A scope request or selection under way keeps the table untouched.
  if (!scope.busy() && !scope.selection_in_progress() && schedule_result && selected_file) {
    const FileEntry& entry = files[*selected_file];
    std::optional<double> volume;
    if (mass_estimate) volume = mass_estimate->volume_mm3;
    table_editor.refresh_from_stone_table(
        document_sheet_id(entry.path),
        schedule::build_stone_schedule(entry.stone_sheet, *schedule_result, volume));
  }
}

// Ends a scope request once its preview is in: it either commits the scope to the file's entry, or
// reports the first error and goes back to the committed scope. A request made for a document
// other than the selected one is left alone.
void ExporterApp::finish_scope_request() {
  ScopeTool& scope = tools.scope_tool;
  if (!scope.busy() || !selected_file || scope.document != selected_file) return;
  // Statistics refused for want of memory come with the preview asked again later.
  if (memory_retry_free) return;
  // Exchanged for None, so the request_preview in the error path below sends the entry's own scope
  // again instead of the one that failed.
  const ScopeRequest request = std::exchange(scope.request, ScopeRequest::None);
  const bool load = scope.load_result;
  std::optional<views::SelectionScope> selection = std::exchange(scope.pending_scope, std::nullopt);
  std::optional<std::string> source = std::exchange(scope.request_source, std::nullopt);
  scope.recompute_statistics = false;

  // A whole render that failed counts as the preview's error. The metal mass comes after the
  // images: while it is awaited, the mass error on hand is the last preview's, not this one's.
  const std::optional<std::string>& preview_failure = preview_error ? preview_error : render_error;
  const std::optional<std::string> mass_awaited;
  // The first error that is set is the one shown: schedule, then mass, then preview.
  const std::array<const std::optional<std::string>*, 3> errors{
      &schedule_error, preview_waiting ? &mass_awaited : &mass_error, &preview_failure};
  for (const std::optional<std::string>* error : errors) {
    if (!*error) continue;
    adjustment_message = fmt::format("{}{}", kScopeResultNotApplied, **error);
    scope = ScopeTool{};
    request_preview();
    table_editor.table_tool_on = true;
    table_editor.table_window_open = true;
    table_editor.awaiting_placement = false;
    return;
  }
  // Without statistics there is nothing to commit: only the request is gone.
  if (!schedule_result) return;

  FileEntry& entry = files[*selected_file];
  // A rectangle is committed for ForSource alone; otherwise both values are empty and the
  // assignments below clear the entry's scope.
  if (request != ScopeRequest::ForSource) {
    selection.reset();
    source.reset();
  }
  const bool rectangle = selection.has_value();
  entry.stone_scope = std::move(selection);
  entry.stone_scope_source = std::move(source);
  entry.stone_sheet.scope_active = rectangle;
  entry.stone_sheet.scope_metal_pieces = scope_object_count.value_or(0);
  std::optional<double> volume;
  if (mass_estimate) volume = mass_estimate->volume_mm3;
  table_editor.load_stone_table(
      load ? std::optional(schedule::build_stone_schedule(entry.stone_sheet, *schedule_result, volume))
           : std::nullopt);
  if (rectangle) {
    table_editor.clear_message();
  } else {
    adjustment_message = std::string(load ? kScopeWholeRestored : kScopeClearedDraftKept);
  }
  scope = ScopeTool{};
}

}  // namespace ov::exporter
