// The BMP and JPG formats: the document image, a composite of up to four view images laid out
// the way the user arranged the document views in the window, with the document's annotations
// drawn over them by the export script. The composite is built once per document and shared by
// BMP and JPG; JPG has the script convert it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ov-export/document/document_context.hpp"

namespace ov::exporter {

// Where the views go: the fitted canvas rectangle [x, y, w, h] inside the output, the UI scale
// (fitted height ÷ canvas height) when a canvas size was given, and the cell sizes in slot order.
struct DocumentImageLayout {
  std::array<std::uint32_t, 4> canvas_rect{};
  std::optional<float> ui_scale;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> cells;
};

// The layout of a width × height output: "文档视口数量无效" for a view count other than 1, 2 or
// 4, "文档图片过小，请将宽度设为至少 240、高度至少 120 像素" below 240 × 120, and
// "输出图片尺寸不足以保留当前视口比例" when a cell is narrower or lower than 2 pixels.
std::expected<DocumentImageLayout, std::string> document_image_layout(
    std::uint32_t width, std::uint32_t height, std::uint32_t view_count,
    const std::optional<std::array<float, 2>>& canvas_size);

// Builds the composite when the document holds none yet (view BMPs, document-image.json, the
// script in mode "document-image") and remembers it in the document.
std::expected<std::filesystem::path, std::string> build_document_composite(
    const RunContext& run, const DocumentContext& document, const session::Session& session);

// The BMP or JPG format (`format`) of one document: the committed `<stem>.bmp` or `<stem>.jpg`.
std::expected<std::vector<std::filesystem::path>, std::string> export_document_image(
    const RunContext& run, const DocumentContext& document, ExportFormat format,
    const session::Session& session);

}  // namespace ov::exporter
