/*
 * Runs the stages of an export job and reports their progress while they work. Each stage function
 * wraps its work in a lambda for run_with_activity and returns the result or an error text.
 * Progress lives in an Activity, whose mutex lets one thread write while another takes snapshots.
 * activity_heartbeat turns those snapshots into sink events and loops until the DoneSignal is
 * raised, so the raise has to come from another thread.
 */
#include "ov-export/job/activity.hpp"

#include <array>
#include <utility>

#include <fmt/core.h>

#include "ov-export/job/export_session.hpp"
#include "ov-export/job/file_commit.hpp"
#include "ov-export/job/helper_invocations.hpp"
#include "ov-export/job/record_json.hpp"
#include "ov-text-filter/text_filter.hpp"
#include "ov-core/hash.hpp"
#include "ov-platform/process_paths.hpp"

namespace ov::exporter {
namespace {

struct PhaseRow {
  std::string_view word;
  std::string_view phase;
};
// Searched from top to bottom and the first word found wins, so the order matters: a stage text
// holding both 准备 and 写入 is shown as 曲面采样.
constexpr std::array<PhaseRow, 7> kHandlePhases{{{"原版", "原版网格"},
                                                 {"简化", "成品简化"},
                                                 {"准备", "曲面采样"},
                                                 {"计算", "减体计算"},
                                                 {"写入", "STL 写入"},
                                                 {"校验", "输出校验"},
                                                 {"提交", "保存文件"}}};

// Moves a running handle to "cancel requested"; a handle in commit is left alone.
void carry_cancellation(const session::ProgressHandle& handle) { handle.cancel(); }

std::expected<void, std::string> as_expected(std::optional<std::string> error) {
  if (error) return std::unexpected(std::move(*error));
  return {};
}

}  // namespace

// The three values change under one lock, so a snapshot never pairs a new phase with an old count.
// The detail text is left as it was.
void Activity::set_phase(std::string_view phase, std::uint64_t done, std::uint64_t total) {
  std::lock_guard lock(mutex_);
  if (state_.phase != phase) state_.phase = phase;
  state_.done = done;
  state_.total = total;
}

void Activity::set_detail(std::string_view detail) {
  std::lock_guard lock(mutex_);
  state_.detail = detail;
}

ActivitySnapshot Activity::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

ActivitySnapshot Activity::snapshot_with_progress(const session::ProgressHandle* handle) const {
  ActivitySnapshot snap = snapshot();
  if (handle == nullptr) return snap;
  session::ProgressSnapshot progress = handle->snapshot();
  // Without a stage text from the handle the activity's own state is used. Otherwise the handle's
  // phase and counts replace it in this copy, while the activity's detail remains unless the
  // handle has one.
  if (progress.stage.empty()) return snap;
  snap.phase = handle_phase_label(progress.stage);
  snap.done = progress.done;
  snap.total = progress.total;
  if (!progress.detail.empty()) snap.detail = std::move(progress.detail);
  return snap;
}

std::string_view handle_phase_label(std::string_view stage_text) {
  for (const auto& row : kHandlePhases)
    if (stage_text.find(row.word) != std::string_view::npos) return row.phase;
  // A stage that matches no row is returned as it is; this view points into the caller's text and
  // must not outlive it.
  return stage_text;
}

void DoneSignal::raise() {
  {
    // The flag changes under the mutex that wait_for holds, so a waiter can't test it, miss the
    // change and then sleep through the notification. Waiters are woken after the lock is freed,
    // so they can take it at once.
    std::lock_guard lock(mutex_);
    raised_ = true;
  }
  cv_.notify_all();
}

bool DoneSignal::is_raised() const {
  std::lock_guard lock(mutex_);
  return raised_;
}

bool DoneSignal::wait_for(const ProgressClock& clock, std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  if (raised_) return true;
  return clock.wait_for(cv_, lock, timeout, [this] { return raised_; });
}

void activity_heartbeat(const Activity& activity, const core::CancelFlag& cancel,
                        const session::ProgressHandle* handle, ProgressSink& sink, DoneSignal& done,
                        const ProgressClock& clock) {
  // Starts from the activity's state without the handle, so the first stage text from the handle
  // counts as a change.
  ActivitySnapshot last = activity.snapshot();
  ProgressClock::Instant last_time = clock.now();
  for (;;) {
    if (handle != nullptr && cancel.is_cancelled()) carry_cancellation(*handle);
    ActivitySnapshot snap = activity.snapshot_with_progress(handle);
    const auto now = clock.now();
    // A reading that isn't later than the last one counts as no time passed, so the difference
    // never goes negative.
    const auto elapsed = now > last_time ? now - last_time : ProgressClock::Instant::duration{};
    // A change is sent once the minimum interval is over, and an unchanged state is repeated after
    // the keep-alive time. A change that comes too early is picked up by a later pass if it still
    // stands.
    if ((snap != last && elapsed >= kHeartbeatMinInterval) || elapsed >= kHeartbeatKeepAlive) {
      sink.emit(ProgressEvent::Progress{snap});
      last = std::move(snap);
      last_time = clock.now();
    }
    // Waiting at the end of the pass means at least one check is made even for very short work.
    // Once done is raised the loop leaves without a closing event.
    if (done.wait_for(clock, kHeartbeatWait)) return;
  }
}

std::expected<std::unique_ptr<session::Session>, std::string> run_load_stage(
    const std::filesystem::path& source, const std::filesystem::path& resource_root,
    const std::optional<std::filesystem::path>& material_directory, const core::CancelFlag& cancel,
    ProgressSink& sink, std::string& source_sha256, const ProgressClock& clock) {
  return run_with_activity(
      kLoadStageLabel, nullptr, cancel, sink,
      [&](Activity&) -> std::expected<std::unique_ptr<session::Session>, std::string> {
        auto opened = open_export_session(source, resource_root, material_directory);
        if (opened) {
          source_sha256 = source_sha256_text(**opened);
          return opened;
        }
        // The document did not open, yet source_sha256 is still filled by hashing the file, and
        // the open error is then returned. If hashing fails too, its error takes the place of the
        // open error.
        auto hashed = core::hash::sha256_file(source);
        if (!hashed) return std::unexpected(platform::io_error_text(hashed.error()));
        source_sha256 = std::move(*hashed);
        return opened;
      },
      clock);
}

std::string unresolved_text_message(const std::vector<std::string>& unresolved_paths) {
  std::string shown;
  // At most six paths are listed while the message states the full count: eight paths give the
  // number 8 and the first six.
  for (std::size_t i = 0; i < unresolved_paths.size() && i < 6; ++i) {
    if (i > 0) shown += ", ";
    shown += unresolved_paths[i];
  }
  return fmt::format("有 {} 个折线块待确认文字身份，停止去字导出：{}", unresolved_paths.size(),
                     shown);
}

std::expected<std::unique_ptr<session::Session>, std::string> run_text_removal_stage(
    const core::CancelFlag& cancel, ProgressSink& sink, const TextRemovalInputs& in,
    const ProgressClock& clock) {
  using Result = std::expected<std::unique_ptr<session::Session>, std::string>;
  return run_with_activity(
      kTextRemovalStageLabel, nullptr, cancel, sink,
      [&](Activity&) -> Result {
        if (!in.loaded) return std::unexpected(in.loaded.error());
        // The spare counts only if the pointer, the holder behind it and the session inside are
        // all set. This is noted before the move below, which leaves that session pointer null.
        const bool taken = in.spare != nullptr && *in.spare && **in.spare;
        Result opened =
            taken ? Result(std::move(**in.spare))
                  : reopen_export_session(**in.loaded, in.resource_root, in.material_directory);
        if (!opened) return opened;
        // The file must still match the hash taken earlier, since the report below is filed under
        // that hash.
        if (auto changed =
                ensure_source_unchanged(in.source, in.source_sha256, source_stamp(opened)))
          return std::unexpected(std::move(*changed));
        auto source = path_to_json(in.source);
        if (!source) return std::unexpected(std::move(source.error()));
        auto report =
            text_filter::classify_model_text(**opened, in.text_marks, in.source_sha256);
        if (!report) return std::unexpected(std::move(report.error()));
        // Added before the check for unresolved paths, so the report is kept even when the stage
        // then fails because of them.
        in.text_reports.push_back(Json{{"source", std::move(*source)},
                                       {"source_sha256", in.source_sha256},
                                       {"text", text_removal_report_to_json(*report)}});
        if (!report->unresolved_paths.empty())
          return std::unexpected(unresolved_text_message(report->unresolved_paths));
        // Nothing reopens a session taken over from the load stage, so the copy of the source
        // kept for reopening (the size of the file) is let go for the rest of the document.
        if (session::DocumentEntry* entry = (*opened)->current_document_mut();
            taken && entry != nullptr && entry->source_record)
          entry->source_record->bytes.reset();
        return opened;
      },
      clock);
}

std::expected<Json, std::string> run_goz_stage(const std::optional<Json>& source_description,
                                               const std::filesystem::path& exchange_folder,
                                               const std::filesystem::path& goz_folder,
                                               bool goz_split, const GozPackageWriter& write,
                                               const core::CancelFlag& cancel, ProgressSink& sink,
                                               const ProgressClock& clock) {
  return run_with_activity(
      kGozStageLabel, nullptr, cancel, sink,
      [&](Activity&) -> std::expected<Json, std::string> {
        if (!source_description) return std::unexpected(std::string(kNoExchangePartsText));
        // The writer takes the opposite flag: goz_split = true arrives as false.
        return write(*source_description, exchange_folder, goz_folder, !goz_split, cancel);
      },
      clock);
}

std::expected<void, std::string> run_save_files_stage(
    const std::filesystem::path& work_file, const std::filesystem::path& target,
    const std::filesystem::path& source, const std::string& source_sha256,
    const io::FileStamp* source_stamp, const core::CancelFlag& cancel, ProgressSink& sink,
    const ProgressClock& clock) {
  return run_with_activity(
      kSaveFilesStageLabel, nullptr, cancel, sink,
      [&](Activity&) {
        return as_expected(copy_file_atomically(work_file, target, source, source_sha256, cancel,
                                                source_stamp, WorkFile::ReplacedOnly));
      },
      clock);
}

std::expected<void, std::string> run_pdf_stage(const std::filesystem::path& pdf_json,
                                               const std::filesystem::path& drawing_pdf,
                                               const core::CancelFlag& cancel, ProgressSink& sink,
                                               const ProgressClock& clock) {
  return run_with_activity(
      kPdfStageLabel, nullptr, cancel, sink,
      [&](Activity&) {
        return as_expected(run_python_export_helper("pdf", pdf_json, drawing_pdf, cancel));
      },
      clock);
}

}  // namespace ov::exporter
