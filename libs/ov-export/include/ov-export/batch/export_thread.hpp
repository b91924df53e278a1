// The desktop window's export job: the messages its thread sends back to the window, what the
// window hands the thread, and the thread's body, which runs the same batch export as the
// command line with the GUI sink bound to the job channel.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "ov-export/batch/batch_run.hpp"
#include "ov-export/job/export_outcome.hpp"
#include "ov-export/job/export_settings.hpp"
#include "ov-export/job/progress_event.hpp"
#include "ov-core/cancel.hpp"
#include "ov-core/channel.hpp"

namespace ov::exporter {

// A panic of the export thread is reported with kExportPanicPrefix before the panic's own text,
// or before kUnknownPanic for one without a text.
inline constexpr std::string_view kUnknownPanic = "未知异常";

// The run's error, or the text of a panic of the export thread: the last message of a job that
// did not finish.
struct ExportFailure {
  std::string text;
};

// One message of the export job channel, in the order the thread sent them.
using ExportMessage = std::variant<ProgressEvent, ExportFailure>;

// Everything the export thread owns: its own copies of the paths and the settings, a second
// reference to the job's cancel flag, the channel's sending end and the window's redraw call.
struct ExportJob {
  std::vector<std::filesystem::path> paths;
  ExportSettings settings;
  core::CancelFlag cancel;
  core::Sender<ExportMessage> events;
  std::function<void()> request_redraw;
};

// Runs the batch export of the job with the GUI sink. An error text of the run, or a panic
// (prefixed with kExportPanicPrefix), becomes one ExportFailure followed by a redraw request; a
// run that succeeded has sent Finished and sends nothing more. The sender is dropped on return,
// so the window sees the channel close.
void export_thread_main(ExportJob job, const BatchStages& stages = {});

}  // namespace ov::exporter
