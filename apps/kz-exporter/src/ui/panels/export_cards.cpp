/*
 * Decides what the export settings cards show and which values they accept. The helpers pick the
 * cards for the chosen formats, divide a row's width among its cells, and bring typed numbers into
 * the permitted range.
 */
#include "kz-exporter/ui/panels/export_cards.hpp"

#include <algorithm>
#include <cmath>

namespace ov::exporter::layout {

// Cards keep a fixed order with the format card always first. Pdf and Stl together give format,
// image quality, pdf and mesh; a card shared by several formats is added once.
std::vector<std::string_view> shown_export_cards(const std::array<bool, kExportFormatCount>& f) {
  const auto on = [&](ExportFormat format) { return f[static_cast<std::size_t>(format)]; };
  std::vector<std::string_view> cards{kFormatCard};
  if (on(ExportFormat::Bmp) || on(ExportFormat::Pdf) || on(ExportFormat::Jpg))
    cards.push_back(kImageQualityCard);
  if (on(ExportFormat::Pdf)) cards.push_back(kPdfCard);
  if (on(ExportFormat::ThreeDm)) cards.push_back(kThreeDmCard);
  if (on(ExportFormat::GoZ)) cards.push_back(kGozCard);
  if (on(ExportFormat::Stl) || on(ExportFormat::ThreeDm) || on(ExportFormat::GoZ))
    cards.push_back(kMeshCard);
  return cards;
}

// Cells are 6 points apart: 300 for 3 cells gives (300 - 12) / 3 = 96. Zero cells would divide by
// zero, so the full width is returned.
float option_cell_width(float available, std::size_t cells) {
  if (cells == 0) return available;
  const auto n = static_cast<float>(cells);
  return (available - 6.0f * (n - 1.0f)) / n;
}

// A column needs 76 points plus a gap of 6, so 240 gives 246 / 82 = 3 columns. The test comes
// before the cast because a negative or NaN float has no valid unsigned value.
std::size_t toggle_grid_columns(float available) {
  const float columns = std::floor((available + 6.0f) / 82.0f);
  if (!(columns >= 1.0f)) return 1;
  return std::min<std::size_t>(static_cast<std::size_t>(columns), 3);
}

// Seven items in 3 columns give rows of 3, 3 and 1. Raising columns to at least 1 keeps the loop
// advancing.
std::vector<std::size_t> toggle_grid_rows(std::size_t items, std::size_t columns) {
  std::vector<std::size_t> rows;
  columns = std::max<std::size_t>(columns, 1);
  for (std::size_t start = 0; start < items; start += columns) {
    rows.push_back(std::min(columns, items - start));
  }
  return rows;
}

std::string_view three_dm_hint(ThreeDmGeometry geometry) {
  switch (geometry) {
    case ThreeDmGeometry::Source:
      return "保留可用曲线/曲面 · 其余关联成品以网格输出";
    case ThreeDmGeometry::Strict:
      return "仅精确曲线/曲面 · 网格或无精确曲面的布尔成品将停止导出";
    case ThreeDmGeometry::Mesh:
      break;
  }
  return "布尔成品 · 宝石刻面 · 材质";
}

// Both sides must match exactly; null means a custom size. The pointer refers to the static preset
// table.
const SizePreset* selected_size_preset(std::uint32_t width, std::uint32_t height) {
  for (const SizePreset& preset : kSizePresets) {
    if (preset.width == width && preset.height == height) return &preset;
  }
  return nullptr;
}

// Tries the factor on a copy with the full settings check, so a problem in another setting also
// makes this false.
bool anti_alias_allowed(const ExportSettings& settings, std::uint32_t factor) {
  ExportSettings copy = settings.clone();
  copy.anti_alias = factor;
  return !export_settings_problem(copy);
}

bool precision_needed(const ExportSettings& settings) {
  return settings.has(ExportFormat::ThreeDm) ||
         (settings.has(ExportFormat::Stl) && settings.stl_mesh_mode == MeshMode::Evaluated) ||
         (settings.has(ExportFormat::GoZ) && settings.mesh_mode == MeshMode::Evaluated);
}

// Clamping happens in 64 bits before the narrowing, so -5 becomes 64 and does not wrap around.
std::uint32_t clamp_image_side(std::int64_t value) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 64, 8192));
}

// NaN would pass through std::clamp, so it is mapped to the finest tolerance.
double clamp_tolerance(double value) {
  if (std::isnan(value)) return 0.000001;
  return std::clamp(value, 0.000001, 0.1);
}

}  // namespace ov::exporter::layout
