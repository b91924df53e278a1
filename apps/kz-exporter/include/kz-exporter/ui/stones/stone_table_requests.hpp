// The stone sheet's side of the text and table tool within a frame: before the tool is drawn the
// current document's stone sheet settings are handed to the table editor; after it, the
// editor's requests (another alloy, counting mode or header language, a range command) are
// applied to the document, and every table that still shows the document's stone table (its
// table annotations and the editor's table) takes the rebuilt one. No toolkit call.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ov-schedule/stone_table.hpp"
#include "ov-views/annotation.hpp"

namespace ov::exporter {

class ExporterApp;
class DocumentTableEditor;

// True when the table's headers and rows are exactly the stone table's (same counts, same
// texts); title and colour are not compared.
bool shows_stone_table(const views::AnnotationTable& table, const schedule::StoneTable& stone);

// Every table annotation of the list, in list order, and then the editor's working table (of
// document `key`) that shows `old_table` takes `new_table`'s headers and rows; titles and colours
// stay. The editor's saved copy follows when it showed the old table too.
void synchronise_stone_tables(const schedule::StoneTable& old_table, const schedule::StoneTable& new_table,
                              std::vector<views::TextAnnotation>& annotations,
                              DocumentTableEditor& editor, std::uint64_t key);

// The document key of the current document (0 without one) and its annotation list of the
// display space shown (none without a current document).
std::uint64_t current_document_key(const ExporterApp& app);
std::vector<views::TextAnnotation>* current_annotations(ExporterApp& app);

// Before the tools are drawn: the current document's alloy, counting mode and range state and
// the repeated assembly copies of the latest statistics (0 without) go into the editor.
void hand_over_stone_sheet(ExporterApp& app);

// After the tools are drawn: takes the editor's requests in order (alloy, counting mode,
// language, range) and applies them to the current document. Without statistics an alloy or
// language change still reaches the document but no table is rebuilt, and a counting mode
// change is dropped. A range command becomes the application's pending scope action.
void apply_stone_table_requests(ExporterApp& app);

}  // namespace ov::exporter
