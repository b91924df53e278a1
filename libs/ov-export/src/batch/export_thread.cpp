/*
 * Runs one batch export to its end and turns an error result or an exception into one
 * ExportFailure message followed by a redraw. Progress leaves by the same two routes, through a
 * GuiSink built on the job's event sender and redraw callback.
 */
#include "ov-export/batch/export_thread.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "ov-export/job/progress_sink.hpp"

namespace ov::exporter {

void export_thread_main(ExportJob job, const BatchStages& stages) {
  // Calling an empty std::function throws, and the last redraw stands outside the try block, where
  // an exception would escape this function.
  if (!job.request_redraw) job.request_redraw = [] {};
  const core::Sender<ExportMessage>& events = job.events;
  const std::function<void()>& redraw = job.request_redraw;
  std::string failure;
  try {
    auto run = run_batch_export(
        std::move(job.paths), std::move(job.settings), job.cancel,
        [&](const ProgressLog& log,
            ProgressClock::Instant started) -> std::unique_ptr<ProgressSink> {
          // A send after the window dropped its end is refused by the channel and ignored.
          return std::make_unique<GuiSink>(
              log, started, [&](ProgressEvent event) { (void)events.send(std::move(event)); },
              redraw);
        },
        stages);
    if (run) return;
    failure = std::move(run.error());
  } catch (const std::exception& panic) {
    failure = std::string(kExportPanicPrefix) + panic.what();
  } catch (...) {
    failure = std::string(kExportPanicPrefix) + std::string(kUnknownPanic);
  }
  (void)events.send(ExportFailure{std::move(failure)});
  redraw();
}

}  // namespace ov::exporter
