// The stone sheet and the scope tool of the window: the state of a scope selection (armed,
// waiting for its statistics), the guard messages that refuse a selection which could mix
// statistics of different versions of the model or overwrite manual edits of the sheet, and the
// notice about saved values of shape names the schedule no longer uses.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ov-schedule/stone_table.hpp"
#include "kz-exporter/ui/shell/ui_state.hpp"
#include "ov-schedule/stone_schedule.hpp"
#include "ov-schedule/scope_stones.hpp"
#include "ov-views/view_camera.hpp"

namespace ov::exporter {

inline constexpr std::string_view kScopeAlternateHiddenArm =
    "交替隐藏空间暂不支持框选范围，请先切回原显示空间；当前全场石单保持显示";
inline constexpr std::string_view kScopeStatisticsUpdating = "统计正在更新，请稍候再框选";
inline constexpr std::string_view kScopeSheetEdited =
    "当前石单有手动修改。请先保存/放置，或取消后重新打开，再框选范围；不会覆盖你的编辑。";
inline constexpr std::string_view kScopeNoStatistics = "当前统计不可用，无法框选";
inline constexpr std::string_view kScopeAlternateHiddenApply = "交替隐藏空间暂不支持框选范围";
inline constexpr std::string_view kScopeStalePreview =
    "框选所依据的预览已过期，请等待刷新后重新框选";
inline constexpr std::string_view kDefaultSheetTitle = "石单";
// The adjustment tools' notices after scoped statistics arrived: the error that kept them from
// being applied (the text follows), or the whole model's statistics back.
inline constexpr std::string_view kScopeResultNotApplied = "范围统计未应用：";
inline constexpr std::string_view kScopeWholeRestored = "已恢复全场统计";
// The whole model's statistics arrived while the sheet held the user's own draft: kept as it is.
inline constexpr std::string_view kScopeClearedDraftKept =
    "范围已清除，当前草稿已保留；取消后重开可载入新统计";

// The statistics the next preview asks for.
enum class ScopeRequest : std::uint8_t {
  None,       // the statistics of the document's own scope, as usual
  Whole,      // the whole model's, without checking the source
  ForSource,  // those of `pending_scope`, for the source `expected_source_sha256` names
};

// A scope box being dragged: the slot as it was when the primary button went down.
struct ScopeDrag {
  views::ViewCamera camera;
  std::size_t slot = 0;
  std::array<float, 2> start{};
  ScreenRect slot_rect;
  std::array<float, 16> view_projection{};  // of the slot's render camera at the start
  std::uint64_t view_index = 0;
  std::uint64_t generation = 0;  // the preview generation at the start

  // Whether two snapshots show the same picture of the same slot: equal camera, slot
  // rectangle, view and preview generation (a NaN is equal to nothing).
  static bool same_view(const ScopeDrag& a, const ScopeDrag& b);
};

// The scope tool: idle, armed (waiting for a rectangle) or waiting for the statistics it asked
// for. Reset to idle when the current document changes.
struct ScopeTool {
  std::optional<std::string> expected_source_sha256;
  ScopeRequest request = ScopeRequest::None;
  std::optional<std::string> request_source;  // the SHA-256 text of a ForSource request
  std::optional<views::SelectionScope> pending_scope;
  bool recompute_statistics = false;
  bool armed = false;                   // scope_selection_armed
  std::optional<std::size_t> document;  // the document the request is for
  std::optional<ScopeDrag> drag;        // the box being dragged while armed
  // Whether the statistics, once they arrive, go into the stone sheet's editor (the load flag):
  // not when the editor holds a draft of the user's, or another document's sheet, when the
  // request was made.
  bool load_result = true;

  // A rectangle is awaited, or scoped statistics have been asked for.
  bool selection_in_progress() const { return armed || pending_scope.has_value(); }
  // Statistics were requested and have not arrived.
  bool busy() const { return request != ScopeRequest::None; }
  // Armed or awaiting statistics: the layout runs the selection box instead of camera gestures.
  bool running() const { return armed || busy(); }
};

// The title of a document's stone sheet: the file stem; "石单" when the path has no file name or
// the stem is not valid UTF-8.
std::string stone_sheet_title(const std::filesystem::path& path);

// The former name of a cut, when it has one: the base name (before the first "（") with every
// 长八角形钻 as 长方形钻, else every 八角形钻 as 方形钻, else every 椭圆形钻 as 圆形钻.
std::optional<std::string> legacy_shape_name(std::string_view cut_name);
// The legacy names of the entries of a schedule, in entry order.
std::vector<std::string> legacy_shape_names(const schedule::StoneSchedule& schedule);
// The name parts of saved row keys that match no current key and whose base is a legacy name, in
// key order (once per saved column).
std::vector<std::string> unmatched_legacy_edit_names(const schedule::SavedCellEdits& edits,
                                                     const std::set<std::string>& current_keys,
                                                     const std::set<std::string>& legacy_names);
// The editor's notice about unmatched saved values for the chosen schedule of a document, or
// none: the first three names in byte order joined by " / ", " …" when there are more.
std::optional<std::string> unmatched_legacy_notice(const schedule::StoneSheetState& state,
                                                   const schedule::StoneSchedule& schedule);

}  // namespace ov::exporter
