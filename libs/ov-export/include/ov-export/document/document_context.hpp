// What the export of one format of one document reads, in three parts built once each: the run
// (cancel flag, sink, run folder and the lists its report is made of), the document (its source,
// sessions, work folder and settings, kept between its formats) and the format's own request
// (the format and the exchange geometry it uses). A format takes only the parts it reads.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ov-core/cancel.hpp"
#include "ov-export/job/export_settings.hpp"
#include "ov-export/job/json.hpp"
#include "ov-export/job/progress_sink.hpp"
#include "ov-session/session.hpp"

namespace ov::exporter {

// An export session opened by a stage, or that stage's error text.
using SessionResult = std::expected<std::unique_ptr<session::Session>, std::string>;

// The material list of the PDF, or why there is none.
using StoneSchedule = std::expected<schedule::StoneTable, std::string>;

// The exchange geometry of one exchange folder: computed at most once per document; a failure
// is remembered and repeated for a later format without a second attempt.
namespace exchange {
class GozRunAhead;
}

struct ExchangeState {
  enum class Geometry : std::uint8_t { NotComputed, Computed, Failed };
  Geometry geometry = Geometry::NotComputed;
  std::string error;
  std::optional<Json> package;  // the decorated mesh bundle, when the stage wrote one
  // The GoZ package's gozwright run, started by the stage once the parts were final.
  std::shared_ptr<exchange::GozRunAhead> goz_ahead;
};

// The lists the stages and the document export append to, reported at the end of the run.
struct RunReportLists {
  std::vector<Json> image_reports, mesh_reports, exchange_reports, material_diagnostics,
      text_reports;
};

// The run every document of a batch belongs to.
struct RunContext {
  const core::CancelFlag& cancel;
  ProgressSink& sink;
  std::filesystem::path run_folder;
  RunReportLists& reports;
};

// One document, shared by all of its formats.
struct DocumentContext {
  std::filesystem::path source;
  std::string source_sha256;
  std::string output_stem;  // the stem of the document's files in the run folder
  const SessionResult& loaded;
  // The session with the model text removed; absent when no geometry format is selected.
  const std::optional<SessionResult>& text_removed;
  std::filesystem::path work_folder;
  const ExportSettings& settings;
  // The document's image settings from the window (views, annotations), or none.
  const FileImageSettings* file_image;
  const StoneSchedule* stone_schedule;
  // The document image composite shared by BMP and JPG: set once built.
  std::optional<std::filesystem::path>* composite;
};

// One format of the document, and the exchange geometry it reads or computes.
struct FormatRequest {
  ExportFormat format;
  ExchangeState& exchange;  // the state of `exchange_folder`
  std::filesystem::path exchange_folder;
  std::filesystem::path mesh_stl;
  bool native_mesh;
};

}  // namespace ov::exporter
