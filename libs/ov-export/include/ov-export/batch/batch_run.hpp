// The batch export of a list of model files with one set of settings: the settings checked, a
// run folder "KZ-<epoch ms>-<pid>" with its progress log created under the output folder, each
// document hashed, loaded, stripped of its model text when a geometry format asks for it and
// exported format by format, every document-and-format pair one result, and the run report
// written at the end (also after a cancellation).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ov-export/document/export_driver.hpp"
#include "ov-export/job/export_settings.hpp"
#include "ov-export/job/progress_clock.hpp"
#include "ov-export/job/progress_sink.hpp"
#include "ov-export/job/worker_pool_cap.hpp"
#include "ov-core/cancel.hpp"

namespace ov::exporter {

// What the text stage receives.
struct TextStageRequest {
  const core::CancelFlag& cancel;
  ProgressSink& sink;
  const SessionResult& loaded;
  const std::filesystem::path& source;
  const ExportSettings& settings;
  const std::string& source_sha256;
  std::vector<Json>& text_reports;
  // `loaded` itself when nothing after the text stage reads the loaded session (no image format
  // is selected): the stage may take that session instead of opening the document again.
  SessionResult* spare = nullptr;
};

// Gives the export session of the model with its text removed, or the stage's error text.
using TextStage = std::function<SessionResult(const TextStageRequest&)>;

// The built-in text stage (run_text_removal_stage): the model opened a second time for the
// geometry formats (or the spare loaded session taken over), checked against the source's hash, its
// lettering removed by the text filter with the settings' text-mark file.
SessionResult remove_model_text(const TextStageRequest& request);

// The stages a run calls beyond loading; tests replace them.
struct BatchStages {
  TextStage remove_text = remove_model_text;
  ExchangeGeometryStage exchange_geometry = run_exchange_geometry_stage;
  // How the run tries the threads its data-parallel pool may start (WorkerPoolCap).
  ThreadStarter start_thread = start_system_thread;
  // How many small documents may be exported side by side: 0 lets the run choose (for a run of
  // STL alone a quarter of its pool's threads, at most 8; else one), 1 exports one document
  // after the other.
  std::size_t side_by_side = 0;
};

// Builds the run's sink once the run folder and its progress log exist.
using SinkFactory = std::function<std::unique_ptr<ProgressSink>(const ProgressLog& log,
                                                                ProgressClock::Instant started)>;

// The documents of a run: relative paths joined to `current_folder` and made lexically normal
// ("." and empty components dropped, "x/.." folded), equal paths once, sorted component by
// component. Links are not followed: two different paths to one file stay two documents.
std::vector<std::filesystem::path> collect_input_documents(
    const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& current_folder);

// Runs the batch; success once the report is written and the finished event sent, else the
// text that ended the run (invalid settings or a document's view before anything is created;
// a folder, log, work folder or report that could not be written). An exhausted allocation
// (std::bad_alloc) or a thread that could not start (std::system_error, the pool's
// "pthread_create has failed") out of a document's stage fails that document's formats with
// "导出计算异常：" and its text, and the run goes on; other exceptions leave the run. The
// pool is capped at the threads that can start (WorkerPoolCap). Before its own run folder
// exists, the run removes the hidden temporaries of earlier runs in the output folder whose
// process is gone (remove_stale_temporaries).
std::expected<void, std::string> run_batch_export(std::vector<std::filesystem::path> inputs,
                                                  ExportSettings settings,
                                                  const core::CancelFlag& cancel,
                                                  const SinkFactory& make_sink,
                                                  const BatchStages& stages = {});

}  // namespace ov::exporter
