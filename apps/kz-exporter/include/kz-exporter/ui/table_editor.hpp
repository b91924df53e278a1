// The document table editor's state: the table being edited (a stone sheet or a table
// annotation), the copy it was opened or saved as, which sheet it shows and the message shown in
// it. The editor window draws and edits this state; the operations here are the ones the
// application runs when it opens or refreshes a stone sheet, so they run without a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kz-exporter/ui/stone_table.hpp"
#include "ov-app/annotation.hpp"

namespace ov::exporter {

// The editor key of a document: a stable 64-bit hash of its path (the first eight bytes of the
// SHA-256 of the path's bytes, big-endian).
std::uint64_t document_sheet_id(const std::filesystem::path& path);

class DocumentTableEditor {
 public:
  std::optional<app::AnnotationTable> table;
  std::optional<app::AnnotationTable> saved_table;
  std::uint64_t sheet_id = 0;
  bool awaiting_sheet_table = false;
  std::optional<std::size_t> current_row;
  std::size_t current_column = 0;
  bool user_changed = false;
  bool english = false;
  std::optional<std::string> message;
  // The annotation of the document's active list the table was opened from, if any.
  std::optional<std::size_t> annotation_index;
  std::optional<app::Rgb> text_color;  // the colour chosen in the editor
  // Transient interaction of the editor window (a cell being typed into, a drag of a row).
  bool editing_cell = false;
  bool dragging_row = false;
  // Raised when the window must lay the table out again and scroll to the current row.
  bool relayout = false;
  bool scroll_to_row = false;

  // Opens the stone sheet `id` under `title`: a different sheet (or no table yet) starts from
  // the given table, or from the language's default headers and no rows while it is awaited;
  // the same sheet keeps the user's work and only takes a newly computed table.
  void open_stone_sheet(std::uint64_t id, std::string title, const std::optional<StoneTable>& stone,
                        bool english_names);
  // Replaces headers and rows by those of `stone` (when given and a table is open) and makes the
  // result the saved copy; the window lays the table out again in every case.
  void load_stone_table(const std::optional<StoneTable>& stone);
  // The table computed for sheet `id` arrived: when it was awaited and the user changed nothing,
  // it replaces the editor's headers and rows and becomes the saved copy.
  void refresh_from_stone_table(std::uint64_t id, const StoneTable& stone);
  // Opens annotation `index` of `annotations` (its table copied, else an empty table titled with
  // its text) for document `id`.
  void open_annotation(std::uint64_t id, std::size_t index,
                       const std::vector<app::TextAnnotation>& annotations);
  // Closes the editor: no table, no saved copy, no message.
  void reset();

 private:
  void take_stone_rows(const StoneTable& stone);
};

}  // namespace ov::exporter
