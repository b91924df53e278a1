// The PDF format: a multi-view drawing of one document, one page per selected view — vector
// lines, one raster image, or a column of raster tiles for a page too large for one image —
// and an optional material list, described in pdf.json for the export script, whose
// drawing.pdf is committed as `<stem>.pdf`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ov-export/document/document_context.hpp"

namespace ov::exporter {

enum class PdfPageKind : std::uint8_t { Vector, Image, Tiles };

// Vector when `pdf_wire` is set and the view is not the 3d view; else one image when the page
// is at most 8192 on a side and 64,000,000 pixels; else tiles.
PdfPageKind pdf_page_kind(bool pdf_wire, ExportView view, std::uint32_t width,
                          std::uint32_t height);

// The vector canvas height: the page's aspect at 8192 units wide, rounded half away from zero.
std::uint32_t pdf_vector_canvas_height(std::uint32_t width, std::uint32_t height);

// The landscape A3 or A4 page in PDF units (1/72 inch), computed as the export script's PDF
// library computes it: millimetres times ((72 / 2.54) × 0.1), so both sides hold the same
// doubles. A vector page's operators are written for this page and marked with it.
std::pair<double, double> pdf_page_points(bool a3);

std::expected<std::vector<std::filesystem::path>, std::string> export_pdf_drawing(
    const RunContext& run, const DocumentContext& document, const session::Session& session);

}  // namespace ov::exporter
