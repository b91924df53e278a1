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

#include "ov-export/document/document_context.hpp"
#include "ov-export/job/export_outcome.hpp"
#include "ov-export/job/export_settings.hpp"

namespace ov::exporter {

// What the exchange geometry stage receives: the run, the document, the format's request and
// the session it meshes (the text-removed one).
struct ExchangeGeometryRequest {
  const RunContext& run;
  const DocumentContext& document;
  const FormatRequest& request;
  const session::Session& session;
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
// adaptive scheduling, written as the model exchange package into the request's
// `exchange_folder` (container at `mesh_stl`, its description completed by
// exchange::write_source_json with the source's sanitized stem as title and kept in
// `exchange.package`) when 3DM or GoZ is selected, else as the finished binary STL at `mesh_stl`
// (compacted within `compact_mm` when evaluated). On success a mesh report is appended to the
// run's `mesh_reports` ("source", triangles in and out, "bytes", seconds, "compaction",
// "mesh_mode", "format", the CSG settings and the scheduler report).
std::expected<void, std::string> run_exchange_geometry_stage(
    const ExchangeGeometryRequest& request);

// One format of one document: the committed output paths, or the error (cancelled at entry,
// the load or text stage's text, no text-removed model, the geometry or commit text).
std::expected<std::vector<std::filesystem::path>, ExportError> run_document_export(
    const RunContext& run, const DocumentContext& document, const FormatRequest& request,
    const ExchangeGeometryStage& exchange_geometry);

}  // namespace ov::exporter
