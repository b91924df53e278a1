// The window's export job: its start (frozen copies of the settings and of every loaded
// document's view state, handed to a thread of its own) and the intake of the messages the
// job's thread sends back, run once per frame on the UI thread.
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "ov-schedule/document_table.hpp"
#include "kz-exporter/ui/shell/exporter_app.hpp"

namespace ov::exporter {
namespace fs = std::filesystem;

namespace {

// Empty when the camera holds no orientation matrix; yaw and pitch then travel alone in the orbit
// field.
std::optional<std::array<float, 16>> orientation_of(const views::ViewCamera& camera) {
  if (!camera.orientation) return std::nullopt;
  return camera.orientation->m;
}

ImageViewChoice view_choice(std::uint64_t view_index, const views::ViewCamera& camera) {
  ImageViewChoice choice;
  choice.view_index = view_index;
  choice.orbit = {camera.yaw, camera.pitch};
  choice.rotation = orientation_of(camera);
  return choice;
}

}  // namespace

// Freezes one document for the job. The view, camera, scope, annotations and measurements come
// from the entry, but the viewport slots, canvas size and schedule switch come from the window, so
// all documents of a run share those. For the selected file the entry must first be brought up to
// date by store_document_view_state.
FileImageSettings ExporterApp::file_image_settings(const FileEntry& entry) const {
  FileImageSettings image;
  image.path = entry.path;
  image.view = view_choice(entry.document_view, entry.document_camera);
  image.background = entry.background;
  image.stone_sheet = schedule::stone_sheet_settings_of_view(entry.stone_sheet);
  image.stone_scope = entry.stone_scope;
  image.stone_scope_source = entry.stone_scope_source;
  image.text_annotations = entry.active_annotations();
  image.measurements = entry.measure.measurements;
  // All four slots are filled even when fewer are shown; document_view_count carries the number in
  // use.
  for (std::size_t k = 0; k < 4; ++k) {
    const views::ViewCamera& camera = viewport_cameras[k];
    DocumentViewSlot slot;
    slot.view_index = viewport_views[k];
    slot.zoom = camera.zoom;
    slot.pan = camera.pan;
    slot.orbit = {camera.yaw, camera.pitch};
    slot.rotation = orientation_of(camera);
    image.document_views[k] = slot;
  }
  image.document_view_count = static_cast<std::uint32_t>(viewport_count);
  if (document_canvas_rect) {
    // The rectangle is left, top, right, bottom: {10, 20, 810, 620} gives a canvas of 800×600.
    const auto& r = *document_canvas_rect;
    image.document_canvas_size = std::array<float, 2>{r[2] - r[0], r[3] - r[1]};
  }
  image.document_color = entry.document_page_color;
  image.document_show_schedule = document_show_schedule;
  return image;
}

void ExporterApp::start_export(std::vector<fs::path> paths) {
  // export_events doubles as the mark of a running job, so a second start is ignored until
  // poll_export_events resets it.
  if (export_events || paths.empty()) return;
  if (std::none_of(settings.formats.begin(), settings.formats.end(), [](bool f) { return f; })) {
    notice = std::string(kChooseFormatNotice);
    return;
  }
  // A new flag for each run; a cancel of the previous run would otherwise stop this one as well.
  export_cancel = core::CancelFlag();
  // Must come before the entries are copied below, or the selected file would be exported with the
  // view it had at the last store.
  store_document_view_state();

  ExportSettings job = settings.clone();
  job.file_images.clear();
  job.file_images.reserve(files.size());
  // Built for all loaded files, not just the ones in paths.
  for (const FileEntry& entry : files) job.file_images.push_back(file_image_settings(entry));
  job.csg_strategy = CsgStrategy::Grouped;
  job.csg_adaptive = true;
  job.csg_workers = context_.cpu_worker_limit();
  job.image_views.fill(false);
  // At most one image view is switched on, the current one; an index at or past kExportViewCount
  // leaves them all off.
  if (document_view < kExportViewCount) job.image_views[document_view] = true;
  job.bmp_preview = view_choice(document_view, document_camera);

  const auto formats =
      static_cast<std::uint64_t>(std::count(job.formats.begin(), job.formats.end(), true));
  // One task per file and format: 3 files in 2 formats make 6. The job's Started message later
  // replaces this figure with its own total.
  export_total_tasks = paths.size() * formats;
  for (FileEntry& entry : files) {
    // Files outside this run keep the state of their last export.
    if (std::find(paths.begin(), paths.end(), entry.path) != paths.end()) {
      entry.export_state = FileExportState{{}, formats, 0, false};
    }
  }
  export_results.clear();
  export_report_path.reset();
  notice.reset();
  export_run_folder.reset();
  status_text = std::string(kPreparingExportStatus);
  export_activity.reset();
  export_started_at = context_.clock();

  auto [sender, receiver] = core::unbounded_channel<ExportMessage>();
  // Stored before the thread starts, so the receiver is in place for the first message; the catch
  // below takes it back.
  export_events = std::move(receiver);
  try {
    context_.start_export_thread(ExportJob{std::move(paths), std::move(job), export_cancel,
                                           std::move(sender), context_.request_redraw});
  } catch (const std::system_error& error) {
    // No thread: the job ends at once, as a failed one does.
    export_events.reset();
    notice = fmt::format("无法启动导出线程：{}", error.what());
    status_text = std::string(kExportUnfinishedStatus);
    for (FileEntry& entry : files) {
      if (entry.export_state && entry.export_state->completed < entry.export_state->expected)
        entry.export_state->stopped = true;
    }
  }
}

// The document whose path equals the source. Paths in the list are canonical and each is there
// once, so the same text finds it; a source of another spelling is looked for by path equality.
FileEntry* ExporterApp::result_entry(const fs::path& source, FileIndex& index) {
  // Built at the first lookup and kept for a single poll, because it holds positions in files,
  // which may change between frames.
  if (!index) {
    index.emplace();
    index->reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) index->try_emplace(files[i].path.native(), i);
  }
  if (const auto found = index->find(source.native()); found != index->end())
    return &files[found->second];
  // Path equality compares element by element, so "a//b" matches "a/b" although their text differs
  // and the index misses it.
  const auto equal = std::find_if(files.begin(), files.end(),
                                  [&](const FileEntry& f) { return f.path == source; });
  return equal == files.end() ? nullptr : &*equal;
}

// Applies one message to the window's state. A failure or a Finished event sets ended, which tells
// poll_export_events that the job closed in good order and needs no notice about a lost thread.
void ExporterApp::apply_export_message(ExportMessage& message, bool& ended, FileIndex& index) {
  if (auto* failure = std::get_if<ExportFailure>(&message)) {
    notice = std::move(failure->text);
    status_text = std::string(kExportUnfinishedStatus);
    ended = true;
    return;
  }
  struct Visitor {
    ExporterApp& app;
    bool& ended;
    FileIndex& index;
    void operator()(ProgressEvent::Started& e) {
      app.export_total_tasks = e.total;
      app.export_run_folder = std::move(e.output);
    }
    void operator()(ProgressEvent::Stage& e) {
      app.status_text = std::move(e.stage);
      app.export_activity.reset();
    }
    void operator()(ProgressEvent::Progress& e) { app.export_activity = std::move(e.progress); }
    void operator()(ProgressEvent::Result& e) {
      FileResult& result = e.result;
      FileEntry* entry = app.result_entry(result.source, index);
      // A result whose source is not in the list, or whose entry has no export state, still goes
      // into export_results below.
      if (entry != nullptr && entry->export_state) {
        FileExportState& state = *entry->export_state;
        // Failed results count too, so completed falling short of expected means that results
        // never came, not that they were bad.
        ++state.completed;
        if (result.status != kStatusSucceeded) {
          // A result without an error text shows its status instead.
          state.errors.push_back(
              fmt::format("{}：{}", result.format, result.error.value_or(result.status)));
        }
      }
      app.export_results.push_back(std::move(result));
    }
    void operator()(ProgressEvent::Finished& e) {
      app.status_text = std::string(e.cancelled ? kExportCancelledStatus : kExportDoneStatus);
      app.export_report_path = std::move(e.report);
      ended = true;
    }
  };
  std::visit(Visitor{*this, ended, index}, std::get<ProgressEvent>(message).value);
}

// Applies all queued messages, then decides from the empty channel. Open and not ended: wait for
// the next frame. Open but ended: wind up without waiting for the sender to go. Closed without an
// end message: report that the thread ended.
void ExporterApp::poll_export_events() {
  if (!export_events) return;
  bool ended = false;
  FileIndex index;
  for (;;) {
    if (auto message = export_events->try_recv()) {
      apply_export_message(*message, ended, index);
      continue;
    }
    if (!export_events->closed()) {
      if (!ended) return;
      break;
    }
    if (!ended) notice = std::string(kExportThreadEndedNotice);
    break;
  }
  for (FileEntry& entry : files) {
    // With 2 formats expected and 1 result in, the file is marked stopped; with both in, it is
    // not, even if they failed.
    if (entry.export_state && entry.export_state->completed < entry.export_state->expected)
      entry.export_state->stopped = true;
  }
  // Dropping the receiver is what allows the next start_export and lets update close a window that
  // was waiting for the export.
  export_events.reset();
  export_activity.reset();
}

}  // namespace ov::exporter
