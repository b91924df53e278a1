// The export option cards without a toolkit: which cards show for the chosen formats, the
// toggle grid's columns and rows, the option tables of every card, the anti-aliasing levels the
// export limits allow, and the ranges the number fields keep.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ov-export/job/export_settings.hpp"

namespace ov::exporter::layout {

template <typename T>
struct ChoiceOption {
  T value;
  std::string_view label;
};

inline constexpr std::array<std::string_view, kExportFormatCount> kFormatLabels{
    "STL", "BMP", "3DM", "GoZ", "PDF", "JPG"};

// The cards shown, top to bottom, by title.
inline constexpr std::string_view kFormatCard = "格式";
inline constexpr std::string_view kImageQualityCard = "图像质量";
inline constexpr std::string_view kPdfCard = "PDF 图纸";
inline constexpr std::string_view kThreeDmCard = "3DM 类型";
inline constexpr std::string_view kGozCard = "GoZ 部件";
inline constexpr std::string_view kMeshCard = "网格导出";
std::vector<std::string_view> shown_export_cards(
    const std::array<bool, kExportFormatCount>& formats);

// Option rows and toggle grids: cells 6 points apart filling the width W.
float option_cell_width(float available, std::size_t cells);
// The toggle grid's columns for W: floor((W + 6) / 82), 1 to 3.
std::size_t toggle_grid_columns(float available);
// The item counts of the grid's rows.
std::vector<std::size_t> toggle_grid_rows(std::size_t items, std::size_t columns);

struct SizePreset {
  std::uint32_t width;
  std::uint32_t height;
  std::string_view label;
};
inline constexpr std::array<SizePreset, 3> kSizePresets{
    {{1600, 1200, "标准"}, {3200, 2400, "高清"}, {4000, 3000, "精细"}}};
inline constexpr std::array<ChoiceOption<bool>, 2> kPaperOptions{
    {{false, "A4 横向"}, {true, "A3 横向"}}};
inline constexpr std::array<ChoiceOption<std::uint32_t>, 2> kDpiFirstRow{
    {{300, "300 DPI"}, {600, "600 DPI"}}};
inline constexpr std::array<ChoiceOption<std::uint32_t>, 2> kDpiSecondRow{
    {{900, "900 DPI"}, {1200, "1200 DPI"}}};
inline constexpr std::array<std::string_view, kExportViewCount> kPdfViewLabels{
    "正视", "后视", "左视", "右视", "俯视", "仰视", "立体"};
inline constexpr std::array<ChoiceOption<ThreeDmGeometry>, 3> kThreeDmOptions{
    {{ThreeDmGeometry::Mesh, "网格"},
     {ThreeDmGeometry::Source, "保留曲面"},
     {ThreeDmGeometry::Strict, "严格曲面"}}};
inline constexpr std::array<ChoiceOption<bool>, 2> kGozOptions{{{true, "分体"}, {false, "合并"}}};
inline constexpr std::array<ChoiceOption<MeshMode>, 2> kMeshModeOptions{
    {{MeshMode::Native, "原版导出"}, {MeshMode::Evaluated, "减体成品"}}};
inline constexpr std::array<ChoiceOption<Precision>, 2> kPrecisionOptions{
    {{Precision::Saved, "保存细分"}, {Precision::Custom, "自定义"}}};
inline constexpr std::string_view kNativeMeshHint = "原版导出沿用文件保存的细分";
std::string_view three_dm_hint(ThreeDmGeometry geometry);

// The preset both sides match, if any.
const SizePreset* selected_size_preset(std::uint32_t width, std::uint32_t height);
// Whether `factor` passes the export check on a copy of the settings (they are not changed).
bool anti_alias_allowed(const ExportSettings& settings, std::uint32_t factor);
// Whether the mesh card offers the precision (3DM on, or an evaluated STL or GoZ output).
bool precision_needed(const ExportSettings& settings);

// Ranges of the number fields.
std::uint32_t clamp_image_side(std::int64_t value);
double clamp_tolerance(double value);

}  // namespace ov::exporter::layout
