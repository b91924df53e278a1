// The adjustment tools panel's decisions that need no toolkit: which tab shows and where the
// panel sits, the quick colour sets and the colours shown when none is set, the measurement
// label size rule, what a colour pick, a measuring switch or a tool button of a tab changes, and
// the material path tab's folder choice and save. The window shell draws the panel from these.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov-export/job/export_settings.hpp"
#include "kz-exporter/ui/panels/bottom_bar.hpp"
#include "kz-exporter/ui/annotations/measure_tool.hpp"
#include "kz-exporter/ui/shell/ui_state.hpp"
#include "ov-views/annotation.hpp"

namespace ov::exporter {
class ExporterApp;
class DocumentTableEditor;
struct FileEntry;
}  // namespace ov::exporter

namespace ov::exporter::adjustment_tools {

// The open tab lives under "adjustment-tab"; the bottom bar's buttons and the panel share it.
using bottom_bar::load_tab;
using bottom_bar::store_tab;

inline constexpr std::uint64_t kTabCount = 5;
inline constexpr std::array<std::string_view, kTabCount> kTabTitles{"颜色", "测量", "石单", "文字",
                                                                    "材质路径"};
inline constexpr std::string_view kCloseLabel = "关闭";
inline constexpr std::string_view kOpenModelFirst = "请先打开模型";
inline constexpr std::array<std::string_view, 4> kColorRowNames{"文字", "石单", "背景", "测量"};

// A swatch of a quick colour row.
struct QuickColor {
  std::string_view name;
  views::Rgb rgb;
};
// Rows "text", "table" and "measure" take the annotation set, "background" its own.
inline constexpr std::array<QuickColor, 5> kAnnotationColors{{
    {"白色", {255, 255, 255}},
    {"黑色", {0, 0, 0}},
    {"灰色", {128, 128, 128}},
    {"金黄", {255, 170, 20}},
    {"蓝色", {40, 140, 235}},
}};
inline constexpr std::array<QuickColor, 5> kBackgroundColors{{
    {"白色", {255, 255, 255}},
    {"黑色", {0, 0, 0}},
    {"灰色", {128, 128, 128}},
    {"浅灰", {225, 228, 232}},
    {"深蓝灰", {24, 30, 40}},
}};
std::span<const QuickColor, 5> quick_colors(bool background);

// Colours shown while none is set.
inline constexpr views::Rgb kDefaultMeasureColor{255, 170, 20};
inline constexpr views::Rgb kDefaultTextColor{255, 255, 255};
inline constexpr views::Rgb kDefaultTableColor{28, 38, 34};
// Warnings and messages of the tabs (RGBA).
inline constexpr std::array<std::uint8_t, 4> kWarningColor{255, 128, 128, 255};

// Per-id records the panel leaves for the pointer routing and the smoke test's state file.
namespace ids {
inline UiId color_rects() { return ui_id("adjustment-color-rects"); }
inline UiId background_swatch() { return ui_id("adjustment-background-swatch"); }
inline UiId quick_colors(std::string_view key) {
  return derived_id(ui_id("adjustment-quick-colors"), key);
}
inline UiId smoke_background_popup_opened() { return ui_id("smoke-background-popup-opened"); }
}  // namespace ids

// The smoke test's "--ui-smoke-background-popup": the background colour's picker opens once.
bool smoke_background_popup(const ExporterApp& app);

// The tab the panel shows this frame: none while the text modal or the table editor window is
// open, without a stored tab or with one of 5 or more, and for the stone sheet and text tabs
// while nothing awaits placement. The stored tab is left as it is in every case.
std::optional<std::uint64_t> shown_tab(std::optional<std::uint64_t> stored, bool tool_window_open,
                                       bool awaiting_placement);
// The anchor the panel of `tab` is placed at.
UiId anchor_id(std::uint64_t tab);

// Where the panel sits on `screen` for its anchor: the width is the screen's less 24, within
// 180..300; the left edge is the anchor's x kept 8 from both screen edges, the bottom edge the
// anchor's y kept 8 above the screen's bottom (no bound upwards).
struct PanelPlacement {
  float left = 0;
  float bottom = 0;
  float width = 0;
  bool operator==(const PanelPlacement&) const = default;
};
PanelPlacement panel_placement(const ScreenRect& screen, UiPoint anchor);
// The panel's contents between its 12-point margins.
inline constexpr float kPanelMargin = 12;

// Measurement labels: the scale is the viewport height (at least 1) or 600 when not finite; a
// label's size is the font size over the scale within 0.0001..1.
inline constexpr float kMinMeasureFont = 6;
inline constexpr float kMaxMeasureFont = 96;
float label_scale(float viewport_height);
float measurement_label_size(float font_size, float scale);
// A new font size from the drag field: ignored when not finite, else kept within 6..96 and
// every measurement of the file relabelled at it. False when ignored.
bool set_measurement_font_size(float value, float viewport_height, float& font_size,
                               std::vector<Measurement>& measurements);

// The measurement colour shown, and a new one for the file and all its measurements.
views::Rgb shown_measure_color(const std::optional<views::Rgb>& color);
void apply_measure_color(views::Rgb color, std::optional<views::Rgb>& state_color,
                         std::vector<Measurement>& measurements);
// "撤销测量": enabled while the file has measurements; drops the last and the pending point.
bool can_undo_measurement(const std::vector<Measurement>& measurements);
void undo_measurement(std::vector<Measurement>& measurements,
                      std::optional<PendingMeasurePoint>& pending);

// The text and stone sheet rows of the colour tab: the colour shown and whether it belongs to
// the active annotation (valid for document `key` and of the row's kind), the colour button's
// hover text, and a new colour: the active annotation's when it matches, and in every case the
// default for what is drawn next (the draft's colour, or the stone sheet default and the
// document's working table).
struct AnnotationColor {
  views::Rgb shown{};
  bool selected = false;
  bool operator==(const AnnotationColor&) const = default;
};
inline constexpr std::string_view kSelectedColorHover = "修改选中对象，并作为后续默认色";
inline constexpr std::string_view kDraftColorHover = "修改当前草稿及后续默认色";
inline constexpr std::string_view kMeasureColorHover = "修改当前文件的全部测量及后续测量";
AnnotationColor annotation_color(const DocumentTableEditor& editor, std::uint64_t key,
                                 const std::vector<views::TextAnnotation>& annotations, bool table);
void apply_annotation_color(DocumentTableEditor& editor, std::uint64_t key,
                            std::vector<views::TextAnnotation>& annotations, bool table,
                            views::Rgb color);

// The annotation list the current document shows (the alternate one in the hidden space).
std::vector<views::TextAnnotation>& shown_annotations(FileEntry& entry);

// The text and table tools off: tool and window flags, placement, the edited text and the
// active annotation cleared, no drag.
void reset_text_and_table_tools(DocumentTableEditor& editor);
// "启用测量" switched to `on`: the text and table tools reset and the file's pending point
// dropped. True when a preview rebuild is due (switching on).
bool switch_measuring(ExporterApp& app, bool on);

// The stone sheet tab's "再放一份": offered while a working table exists; arms placing a new copy.
bool can_place_table_again(const DocumentTableEditor& editor);
void place_table_again(DocumentTableEditor& editor);
// The text tab's buttons.
bool can_undo_annotation(const std::vector<views::TextAnnotation>& annotations);
void undo_last_annotation(DocumentTableEditor& editor,
                          std::vector<views::TextAnnotation>& annotations);
// "再放一份" needs a text that is more than white space.
bool can_place_text_again(const DocumentTableEditor& editor);
void place_text_again(DocumentTableEditor& editor);
void edit_text(DocumentTableEditor& editor);

inline constexpr std::string_view kPlaceTableHint = "点击视口放置石单";
inline constexpr std::string_view kPlaceTextHint = "点击视口放置文字";
inline constexpr std::string_view kNewTableHint = "新建石单请点击左侧“石单”";
inline constexpr std::string_view kSnapHint = "自动捕捉端点、边缘与圆心";

// The material path tab.
inline constexpr std::string_view kChooseFolderLabel = "选择文件夹";
inline constexpr std::string_view kUseBuiltInLabel = "使用内置";
inline constexpr std::string_view kMaterialDialogTitle = "选择材质文件夹";
// The folder shown: the chosen material folder, else the built-in one under the resources.
std::filesystem::path material_folder_shown(const ExportSettings& settings);
// The folder picker starts in the folder shown when it is a directory, else in the resources.
std::filesystem::path material_dialog_start(const std::filesystem::path& shown,
                                            const std::filesystem::path& resource_root);
// The tab's controls work only while no export runs.
bool material_controls_enabled(const ExporterApp& app);
// "使用内置" is offered while a material folder is chosen.
bool can_use_built_in(const ExporterApp& app);
// Stores the setting and applies it: on success the message is cleared, the folder taken, the
// four viewport images dropped and a preview requested; a failure only sets the message
// ("无法保存材质路径：" + reason) and changes nothing else.
void save_material_path_setting(ExporterApp& app,
                                const std::optional<std::filesystem::path>& folder);
// The folder picker's answer: a cancel (none) changes nothing; a folder without usable
// materials sets the message only; otherwise the material folder it leads to is saved.
void apply_chosen_material_folder(ExporterApp& app,
                                  const std::optional<std::filesystem::path>& picked);

}  // namespace ov::exporter::adjustment_tools
