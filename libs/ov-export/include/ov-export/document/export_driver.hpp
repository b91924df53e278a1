// The export of one document into the files of one format: the entry checks every format
// shares, the exchange geometry computed at most once per document and exchange folder, and the
// commit of finished files into the run folder under the document's output stem. A failure is
// one error text; the caller turns it into the format's result.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov-export/job/export_settings.hpp"
#include "ov-export/job/json.hpp"
#include "ov-export/job/progress_sink.hpp"
#include "ov-session/session.hpp"
#include "ov-core/cancel.hpp"

namespace ov::exporter {

// An export session opened by a stage, or that stage's error text.
using SessionResult = std::expected<std::unique_ptr<session::Session>, std::string>;

// The exchange geometry of one exchange folder: computed at most once per document; a failure
// is remembered and repeated for a later format without a second attempt.
struct ExchangeState {
  enum class Geometry : std::uint8_t { NotComputed, Computed, Failed };
  Geometry geometry = Geometry::NotComputed;
  std::string error;
  std::optional<Json> package;  // the decorated mesh bundle, when the stage wrote one
};

// What the exchange geometry stage receives.
struct ExchangeGeometryRequest {
  const core::CancelFlag& cancel;
  ProgressSink& sink;
  const session::Session& session;
  bool native_mesh;
  const ExportSettings& settings;
  ExchangeState& exchange;
  const std::filesystem::path& exchange_folder;
  const std::string& source_sha256;
  const std::filesystem::path& source;
  const std::filesystem::path& mesh_stl;
  std::vector<Json>& mesh_reports;
  ExportFormat format;
};

// Writes `mesh_stl` (and the exchange package when the formats need one) or gives its error.
using ExchangeGeometryStage =
    std::function<std::expected<void, std::string>(const ExchangeGeometryRequest&)>;

// The stage's first step on the export's handle.
inline constexpr std::string_view kPrepareExchangeGeometryStage = "正在准备模型交换几何";
// A written STL shorter than its header.
inline constexpr std::string_view kUnexpectedEofText = "failed to fill whole buffer";

// The triangle count of a binary STL: the little-endian u32 after its 80-byte header. Errors:
// the I/O text, kUnexpectedEofText for a file shorter than 84 bytes.
std::expected<std::uint32_t, std::string> read_stl_triangle_count(const std::filesystem::path& stl);

// The strategy a mesh report names: "grouped-frontier" reads "grouped" under adaptive scheduling.
std::string_view mesh_report_strategy(CsgStrategy strategy, bool adaptive);

// "曲面采样": the document's production job (saved tessellation in native mode, else evaluated
// within the settings' tolerance or on the grid) with the settings' workers, strategy and
// adaptive scheduling, written as the model exchange package into `exchange_folder` (container
// at `mesh_stl`, its description completed by exchange::write_source_json with the source's
// sanitized stem as title and kept in `exchange.package`) when 3DM or GoZ is selected, else as the finished binary STL at `mesh_stl`
// (compacted within `compact_mm` when evaluated). On success a mesh report is appended to
// `mesh_reports` ("source", triangles in and out, "bytes", seconds, "compaction", "mesh_mode",
// "format", the CSG settings and the scheduler report).
std::expected<void, std::string> run_exchange_geometry_stage(
    const ExchangeGeometryRequest& request);

// Everything one call receives; the per-document fields keep their state between the calls of
// the same document.
struct DocumentExportContext {
  const core::CancelFlag& cancel;
  ExportFormat format;
  const SessionResult& loaded;
  const std::optional<SessionResult>& text_removed;
  ProgressSink& sink;
  const ExportSettings& settings;
  std::filesystem::path work_folder;
  ExchangeState& exchange;  // the state of `exchange_folder`
  std::filesystem::path exchange_folder;
  std::string source_sha256;
  std::filesystem::path source;
  std::filesystem::path run_folder;
  std::string output_stem;
  std::vector<Json>& exchange_reports;
  std::filesystem::path mesh_stl;
  bool native_mesh;
  std::vector<Json>& mesh_reports;
  std::vector<Json>& image_reports;
  const ExchangeGeometryStage& exchange_geometry;
  // The document image composite shared by BMP and JPG of one document: set once built.
  std::optional<std::filesystem::path>* document_composite;
  // The document's image settings from the window (views, annotations), or none.
  const FileImageSettings* file_image;
  // The material list of the PDF, or why there is none.
  const std::expected<schedule::StoneTable, std::string>* stone_schedule;
};

// One format of one document: the committed output paths, or the error text ("已取消" when
// cancelled at entry, the load or text stage's text, "没有去字模型", the geometry or commit text).
std::expected<std::vector<std::filesystem::path>, std::string> run_document_export(
    const DocumentExportContext& context);

}  // namespace ov::exporter
