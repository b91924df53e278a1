// Stages and their heartbeats. Every long step of an export runs through run_with_activity: the
// stage body works on the calling thread with an Activity it may update, while a heartbeat
// thread forwards that Activity (merged with the operation's ProgressHandle, when the stage
// drives one) to the progress sink and carries the run's cancellation into the handle. The body
// never touches the progress channel.
//
// How a run uses it: for each stage call, e.g.
//   auto opened = run_load_stage(source, root, material, cancel, sink, source_sha256);
// or, for a step of its own,
//   auto r = run_with_activity("写入 X", &handle, cancel, sink, [&](Activity& a) { ... });
// The sink sees one Progress event with the label at once, heartbeat events while the body runs
// (a changed snapshot at most every 200 ms, an unchanged one again after 1 s) and one final
// Progress event after the body returned. The body's result is passed on untouched; the caller
// tells cancellation from failure by reading its cancel flag.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "ov-export/job/json.hpp"
#include "ov-export/job/progress_clock.hpp"
#include "ov-export/job/progress_event.hpp"
#include "ov-export/job/progress_sink.hpp"
#include "ov-session/progress.hpp"
#include "ov-session/session.hpp"
#include "ov-core/cancel.hpp"
#include "ov-core/internal_error.hpp"
#include "ov-io/file_stamp.hpp"

namespace ov::exporter {

// First phases (labels) of the stages.
inline constexpr std::string_view kLoadStageLabel = "读取 JCD";
inline constexpr std::string_view kTextRemovalStageLabel = "识别文字";
inline constexpr std::string_view kExchangeGeometryStageLabel = "曲面采样";
inline constexpr std::string_view kGozStageLabel = "写入 GoZ";
inline constexpr std::string_view kSaveFilesStageLabel = "保存文件";
inline constexpr std::string_view kPdfStageLabel = "生成 PDF";
inline constexpr std::string_view kPrepareThreeDmStageLabel = "准备 3DM 成品";
inline constexpr std::string_view kWriteThreeDmStageLabel = "写入 3DM";
// The GoZ stage's failure without an exchange source description.
inline constexpr std::string_view kNoExchangePartsText = "没有交换部件";

// Heartbeat timing.
inline constexpr std::chrono::milliseconds kHeartbeatMinInterval{200};
inline constexpr std::chrono::milliseconds kHeartbeatKeepAlive{1000};
inline constexpr std::chrono::milliseconds kHeartbeatWait{80};

// The shared progress record of one stage; every operation copies or sets fields under one lock.
class Activity {
 public:
  explicit Activity(std::string_view label) { state_.phase = label; }

  // Replaces the phase only when it differs (an equal text is left as stored); always sets the
  // counters.
  void set_phase(std::string_view phase, std::uint64_t done, std::uint64_t total);
  void set_detail(std::string_view detail);
  ActivitySnapshot snapshot() const;
  // The snapshot with a handle's progress merged in: when the handle's stage text is not empty,
  // the phase becomes handle_phase_label of it, the counters the handle's, and the detail the
  // handle's when that is not empty.
  ActivitySnapshot snapshot_with_progress(const session::ProgressHandle* handle) const;

 private:
  mutable std::mutex mutex_;
  ActivitySnapshot state_;
};

// The export's phase label for an operation's stage text: the first of 原版→原版网格,
// 简化→成品简化, 准备→曲面采样, 计算→减体计算, 写入→STL 写入, 校验→输出校验, 提交→保存文件 whose
// word the text contains; the text itself when none does.
std::string_view handle_phase_label(std::string_view stage_text);

// Tells the heartbeat that the body has finished; raised exactly once.
class DoneSignal {
 public:
  void raise();
  bool is_raised() const;
  // Waits up to `timeout` on `clock`; true once raised.
  bool wait_for(const ProgressClock& clock, std::chrono::nanoseconds timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool raised_ = false;
};

// The heartbeat thread's body: until `done` is raised, carries a run cancellation into the
// handle (running -> cancel requested; a handle in commit is left alone), and emits the merged
// snapshot when it changed and 200 ms have passed since the last emission, or when 1 s has.
// Emits nothing when it stops.
void activity_heartbeat(const Activity& activity, const core::CancelFlag& cancel,
                        const session::ProgressHandle* handle, ProgressSink& sink, DoneSignal& done,
                        const ProgressClock& clock);

// Runs `work` with a heartbeat thread beside it: raises `done` on every way out of `work`
// (exceptions included), then waits for the heartbeat. An exception of `work` is passed on; a
// heartbeat that ended abnormally becomes an InternalError once both have ended.
template <typename Work>
std::invoke_result_t<Work> with_heartbeat(const Activity& activity, DoneSignal& done,
                                          const core::CancelFlag& cancel,
                                          const session::ProgressHandle* handle, ProgressSink& sink,
                                          const ProgressClock& clock, Work&& work) {
  std::exception_ptr heartbeat_fault;
  std::thread heartbeat([&] {
    try {
      activity_heartbeat(activity, cancel, handle, sink, done, clock);
    } catch (...) {
      heartbeat_fault = std::current_exception();
    }
  });
  struct Finish {
    DoneSignal& done;
    std::thread& thread;
    ~Finish() {
      done.raise();
      thread.join();
    }
  };
  auto check = [&] {
    if (heartbeat_fault) core::internal_error("a stage heartbeat thread ended abnormally");
  };
  if constexpr (std::is_void_v<std::invoke_result_t<Work>>) {
    {
      Finish finish{done, heartbeat};
      std::forward<Work>(work)();
    }
    check();
  } else {
    std::optional<std::invoke_result_t<Work>> result;
    {
      Finish finish{done, heartbeat};
      result.emplace(std::forward<Work>(work)());
    }
    check();
    return std::move(*result);
  }
}

// Runs one stage: emits the label at once, runs `body(activity)` on this thread with the
// heartbeat beside it, emits the final merged snapshot and returns the body's result. A body
// that throws ends the stage without the final event.
template <typename Body>
std::invoke_result_t<Body, Activity&> run_with_activity(
    std::string_view label, const session::ProgressHandle* handle, const core::CancelFlag& cancel,
    ProgressSink& sink, Body&& body, const ProgressClock& clock = system_progress_clock()) {
  Activity activity(label);
  sink.emit(ProgressEvent::Progress{activity.snapshot()});
  DoneSignal done;
  auto work = [&] { return std::forward<Body>(body)(activity); };
  if constexpr (std::is_void_v<std::invoke_result_t<Body, Activity&>>) {
    with_heartbeat(activity, done, cancel, handle, sink, clock, work);
    sink.emit(ProgressEvent::Progress{activity.snapshot_with_progress(handle)});
  } else {
    auto result = with_heartbeat(activity, done, cancel, handle, sink, clock, work);
    sink.emit(ProgressEvent::Progress{activity.snapshot_with_progress(handle)});
    return result;
  }
}

// --- the stages ---------------------------------------------------------------------------

// "读取 JCD": the export session of the source, the source read once; `source_sha256` is set to
// the SHA-256 of the bytes it read. When the load fails the file is hashed as it is (the digest
// names the document in the report), and a file that cannot be hashed fails with the hashing
// failure's text instead of the load's.
std::expected<std::unique_ptr<session::Session>, std::string> run_load_stage(
    const std::filesystem::path& source, const std::filesystem::path& resource_root,
    const std::optional<std::filesystem::path>& material_directory, const core::CancelFlag& cancel,
    ProgressSink& sink, std::string& source_sha256,
    const ProgressClock& clock = system_progress_clock());

// What the text removal stage reads; it appends to `text_reports` alone.
struct TextRemovalInputs {
  const std::expected<std::unique_ptr<session::Session>, std::string>& loaded;
  const std::filesystem::path& source;
  const std::filesystem::path& resource_root;
  const std::optional<std::filesystem::path>& material_directory;
  const std::optional<std::filesystem::path>& text_marks;
  const std::string& source_sha256;
  std::vector<Json>& text_reports;
  // `loaded` itself when nothing reads it after this stage: its session is taken over (and
  // `loaded` left holding none) instead of the document being opened a second time.
  std::expected<std::unique_ptr<session::Session>, std::string>* spare = nullptr;
};

// "识别文字": the load stage's text unchanged when it failed; else the model opened again into a
// session of its own, checked against `source_sha256`, its text objects removed by the text
// filter (the marks of the document keyed by its SHA-256). The entry {"source",
// "source_sha256", "text"} is appended before the unresolved check, so a document stopped by
// "有 N 个折线块待确认文字身份，停止去字导出：p1, …" (its first six paths) keeps its report. A
// source path that is not UTF-8 fails with "path contains invalid UTF-8 characters".
std::expected<std::unique_ptr<session::Session>, std::string> run_text_removal_stage(
    const core::CancelFlag& cancel, ProgressSink& sink, const TextRemovalInputs& inputs,
    const ProgressClock& clock = system_progress_clock());

// The stop text of a document with unresolved outlines.
std::string unresolved_text_message(const std::vector<std::string>& unresolved_paths);

// What the GoZ stage calls: writes the package for (source description, exchange folder,
// package folder, merged flag, cancel) and gives its manifest.
using GozPackageWriter = std::function<std::expected<Json, std::string>(
    const Json&, const std::filesystem::path&, const std::filesystem::path&, bool,
    const core::CancelFlag&)>;

// "写入 GoZ": "没有交换部件" without a source description; else the package written merged
// (one file) when `goz_split` is off, one file per part when on.
std::expected<Json, std::string> run_goz_stage(
    const std::optional<Json>& source_description, const std::filesystem::path& exchange_folder,
    const std::filesystem::path& goz_folder, bool goz_split, const GozPackageWriter& write,
    const core::CancelFlag& cancel, ProgressSink& sink,
    const ProgressClock& clock = system_progress_clock());

// "保存文件": commits the work file to its target in the run folder. The work file is one the
// committed writers only ever replace (the mesh STL), so the output may share its data.
std::expected<void, std::string> run_save_files_stage(
    const std::filesystem::path& work_file, const std::filesystem::path& target,
    const std::filesystem::path& source, const std::string& source_sha256,
    const io::FileStamp* source_stamp, const core::CancelFlag& cancel, ProgressSink& sink,
    const ProgressClock& clock = system_progress_clock());

// "生成 PDF": the export script in "pdf" mode from pdf.json to drawing.pdf.
std::expected<void, std::string> run_pdf_stage(
    const std::filesystem::path& pdf_json, const std::filesystem::path& drawing_pdf,
    const core::CancelFlag& cancel, ProgressSink& sink,
    const ProgressClock& clock = system_progress_clock());

// A document image stage: `label` is emitted at once, `render` gets the Activity, the done
// signal, the cancel flag and the sink, starts its own heartbeat (with_heartbeat) and raises the
// done signal when the image is finished; the final snapshot is emitted after it returned.
template <typename Render>
std::invoke_result_t<Render, Activity&, DoneSignal&, const core::CancelFlag&, ProgressSink&>
run_document_image_stage(std::string_view label, const core::CancelFlag& cancel, ProgressSink& sink,
                         Render&& render) {
  Activity activity(label);
  sink.emit(ProgressEvent::Progress{activity.snapshot()});
  DoneSignal done;
  auto result = std::forward<Render>(render)(activity, done, cancel, sink);
  sink.emit(ProgressEvent::Progress{activity.snapshot()});
  return result;
}

}  // namespace ov::exporter
