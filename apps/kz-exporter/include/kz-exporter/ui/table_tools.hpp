// The annotation tools' side of the document table editor: the tool and window flags, the cell
// selection and metal row of the grid, the stone sheet settings the toolbar shows with the
// requests it hands back, the text draft, and the editor operations that act on them together
// with the `DocumentTableEditor` (opening an annotation, saving a table back, the confirm and
// cancel rules, a document switch, the metal weight cell). Used only on the UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kz-exporter/ui/stone_table.hpp"
#include "kz-exporter/ui/table_editor.hpp"
#include "kz-exporter/ui/text_tool/spreadsheet.hpp"
#include "kz-exporter/ui/text_tool/text_editor.hpp"
#include "kz-exporter/ui/ui_state.hpp"
#include "ov-app/annotation.hpp"

namespace ov::exporter::document_table {

// A table holds at most this many characters (title, headers and cells) when saved or placed.
inline constexpr std::size_t kMaxTableChars = 100'000;
inline constexpr std::string_view kTableTooLong = "石单文字过长，请删减后重试";
inline constexpr std::string_view kSourceGone = "原石单已不可用，请重新打开编辑";

// The stone counting mode: 0 unique assemblies, 1 all objects, 2 a stored third value (with its
// word) that the toolbar turns into 0.
struct AssemblyMode {
  std::uint8_t tag = 0;
  std::uint64_t word = 0;
  friend bool operator==(const AssemblyMode&, const AssemblyMode&) = default;
};

// What the tools keep beside the editor's working table.
struct TableTools {
  std::optional<spreadsheet::CellPos> selection;
  std::optional<std::uint64_t> metal_row;  // index among the data rows
  bool metal_weight_edited = false;

  // Copied from the current document before every frame; only the requests carry changes.
  MetalChoice alloy_choice;
  AssemblyMode assembly_mode;
  std::uint64_t copies_removed = 0;
  std::uint8_t range_state = 0;  // 0 none, 1 set, 2 applies without range commands

  std::optional<MetalChoice> material_request;
  std::optional<AssemblyMode> mode_request;
  std::optional<bool> language_request;
  std::optional<bool> range_request;

  bool table_tool_on = false;
  bool table_window_open = false;
  bool awaiting_placement = false;
  std::optional<ScreenRect> window_rect;
  std::uint64_t active_document = 0;
  std::uint64_t active_index = 0;
  float preferred_table_height = 18.0f;

  text_tool::TextDraft draft;
  std::uint64_t text_document = 0;  // 0: composing a new text
  std::uint64_t text_index = 0;
  bool text_tool_on = false;
  bool text_modal_open = false;
};

// Opens annotation `index` of the list for document `key` (ignored past the list's end): a
// table into the working table and the editor window, a text into the draft and the text modal.
void open_annotation(DocumentTableEditor& editor, TableTools& tools, std::uint64_t key,
                     std::size_t index, const std::vector<app::TextAnnotation>& annotations);

// Writes the working table back into the annotation being edited; false, changing nothing, when
// the document differs, there is no working table or edited index, the table is over
// kMaxTableChars, or the annotation is gone or no longer a table.
bool save_annotation(DocumentTableEditor& editor, TableTools& tools, std::uint64_t key,
                     std::vector<app::TextAnnotation>& annotations);

// Applies what the editor window reported this frame: confirm saves an edited table or sends a
// new sheet to placement (over the limit: the message, window open); closing or cancel restores
// an edited table from its annotation and closes the tool.
void apply_table_window_result(DocumentTableEditor& editor, TableTools& tools,
                               std::uint64_t current_key,
                               std::vector<app::TextAnnotation>& annotations, bool open,
                               bool confirm, bool cancel);

// At the start of a frame: table editing of another document than the current one ends unsaved.
// The window rectangle of the last frame is cleared.
void begin_frame(const DocumentTableEditor& editor, TableTools& tools, std::uint64_t current_key);

// Ends all editing (the display space switched): flags, selection, metal row, requests and range
// state cleared, the editor reset; language, alloy, mode and the draft's contents stay.
void reset(DocumentTableEditor& editor, TableTools& tools);

// The metal weight cell after an alloy change: the new weight text replaces the old one in the
// metal row's fourth cell unless the user edited it, the row is gone or not four cells, or the
// cell no longer reads the old weight.
void update_metal_weight_cell(DocumentTableEditor& editor, const TableTools& tools,
                              const std::string& old_weight, const std::string& new_weight);

// The metal row after rows were taken from a stone table: the last row, none without rows; the
// grid's selection cleared and the weight edit forgotten.
void rows_taken_from_stone_table(const DocumentTableEditor& editor, TableTools& tools);

}  // namespace ov::exporter::document_table
