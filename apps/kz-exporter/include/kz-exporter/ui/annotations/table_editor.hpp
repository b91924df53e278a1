// The document table editor: the one home of the annotation tools' state. It holds the table
// being edited (a stone sheet or a table annotation) with the copy it was filled as, the grid's
// selection and metal row, the message shown in the editor window, the stone sheet settings the
// toolbar shows with the requests it hands back, which tool and window is open, the annotation
// being dragged and the text being composed. The windows draw and edit this state; the
// operations here run without a window. Used only on the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov-schedule/stone_table.hpp"
#include "kz-exporter/ui/annotations/text_tool/annotation_edit.hpp"
#include "kz-exporter/ui/annotations/text_tool/spreadsheet.hpp"
#include "kz-exporter/ui/annotations/text_tool/text_editor.hpp"
#include "kz-exporter/ui/shell/ui_state.hpp"
#include "ov-views/annotation.hpp"

namespace ov::exporter {

// The editor key of a document: a stable 64-bit hash of its path (the first eight bytes of the
// SHA-256 of the path's bytes, big-endian).
std::uint64_t document_sheet_id(const std::filesystem::path& path);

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

class DocumentTableEditor {
 public:
  // The working table and what it came from.
  std::optional<views::AnnotationTable> working_table;
  // The working table as last filled from a stone table: tells whether the user changed it.
  std::optional<views::AnnotationTable> saved_table;
  std::uint64_t table_document = 0;  // the document the working table belongs to; 0 none
  // The table annotation being edited; absent while the working table is a sheet not yet placed.
  std::optional<std::size_t> editing_index;
  std::optional<spreadsheet::CellPos> selection;
  std::optional<std::uint64_t> metal_row;  // index among the data rows of the metal weight row
  std::optional<std::string> message;      // shown in red in the editor window
  bool refresh_pending = false;  // opened before its stone table was computed, waiting for it
  bool metal_weight_edited = false;
  // Any cell of the sheet changed by the user since it was opened or filled.
  bool user_changed = false;
  std::optional<views::Rgb> table_color_default;  // the colour of a new stone sheet table

  // The stone sheet settings the toolbar shows: the first four are copied from the current
  // document before every frame; only the requests carry the toolbar's changes.
  schedule::MetalChoice alloy_choice;
  AssemblyMode assembly_mode;
  std::uint64_t copies_removed = 0;
  std::uint8_t range_state = 0;  // 0 none, 1 set, 2 applies without range commands
  bool english = false;

  // Requests of the toolbar, read and cleared by the application in the same frame.
  std::optional<schedule::MetalChoice> material_request;
  std::optional<AssemblyMode> mode_request;
  std::optional<bool> language_request;  // the new `english`
  std::optional<bool> range_request;     // true: select a range, false: clear it

  // Which tool and window is open.
  bool table_tool_on = false;
  bool table_window_open = false;
  bool awaiting_placement = false;        // the next click in a viewport places the text or table
  std::optional<ScreenRect> window_rect;  // the tool window drawn this frame
  // The active annotation: last placed, opened, saved or clicked.
  std::uint64_t active_document = 0;
  std::uint64_t active_index = 0;
  std::optional<text_tool::AnnotationDrag> drag;  // none: no drag in progress
  float preferred_table_height = 18.0f;           // points, of a placed table's text

  // The text being composed or edited.
  text_tool::TextDraft draft;
  std::uint64_t text_document = 0;  // of the text annotation being edited; 0 composing a new one
  std::uint64_t text_index = 0;
  bool text_tool_on = false;
  bool text_modal_open = false;

  // Opens the stone sheet of document `key` under `title`: another document's sheet (or no
  // working table) starts from the given table, or from the language's default headers and no
  // rows while it is awaited; the same sheet keeps the user's work and only takes a newly
  // computed table. The table tool and its window open.
  void open_stone_sheet(std::uint64_t key, std::string title,
                        const std::optional<schedule::StoneTable>& stone, bool english_names);
  // Replaces headers and rows by those of `stone` (when given and a table is open) and makes the
  // result the saved copy; the table tool and its window open in every case.
  void load_stone_table(const std::optional<schedule::StoneTable>& stone);
  // The table computed for document `key` arrived: when it was awaited and the user changed
  // nothing, it replaces the working table's headers and rows and becomes the saved copy.
  void refresh_from_stone_table(std::uint64_t key, const schedule::StoneTable& stone);
  // Opens annotation `index` of the list of document `key` (ignored past the list's end): a
  // table into the working table and the editor window, a text into the draft and the text
  // modal.
  void open_annotation(std::uint64_t key, std::size_t index,
                       const std::vector<views::TextAnnotation>& annotations);
  // Writes the working table back into the annotation being edited; false, changing nothing,
  // when the document differs, there is no working table or edited index, the table is over
  // kMaxTableChars, or the annotation is gone or no longer a table.
  bool save_annotation(std::uint64_t key, std::vector<views::TextAnnotation>& annotations);
  // Applies what the editor window reported this frame: confirm saves an edited table or sends
  // a new sheet to placement (over the limit: the message, window open); closing or cancel
  // restores an edited table from its annotation and closes the tool.
  void apply_table_window_result(std::uint64_t current_key,
                                 std::vector<views::TextAnnotation>& annotations, bool open,
                                 bool confirm, bool cancel);
  // At the start of a frame: the tool window's rectangle is cleared, and table editing of
  // another document than the current one ends unsaved.
  void begin_frame(std::uint64_t current_key);
  // The metal weight cell after an alloy change: the new weight text replaces the old one in
  // the metal row's fourth cell unless the user edited it, the row is gone or not four cells, or
  // the cell no longer reads the old weight.
  void update_metal_weight_cell(const std::string& old_weight, const std::string& new_weight);
  void clear_message() { message.reset(); }
  // Ends all editing (the display space switched): flags, tables, selection, metal row,
  // requests and range state cleared; language, alloy, mode and the draft's contents stay.
  void reset();

 private:
  void take_stone_rows(const schedule::StoneTable& stone);
  void close_tools();
};

}  // namespace ov::exporter
