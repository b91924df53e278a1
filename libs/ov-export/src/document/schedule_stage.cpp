/*
 * Builds the stone table of the current document, including its metal volume. When the image
 * settings hold a scope, both the stones and the metal are limited to it. A failed schedule ends
 * the stage, whereas a failed metal estimate still yields a table and is recorded as a diagnostic.
 * Cancellation is checked after each of the two computations.
 */
#include "ov-export/document/schedule_stage.hpp"

#include <unistd.h>

#include "ov-export/job/progress_event.hpp"
#include "ov-export/job/record_json.hpp"
#include "ov-schedule/document_table.hpp"
#include "ov-schedule/metal_mass.hpp"
#include "ov-schedule/metal_mass/scoped.hpp"
#include "ov-session/progress.hpp"
#include "ov-schedule/compute.hpp"

namespace ov::exporter {

// Success without an estimate leaves the volume unset, which is not an error. The piece count is
// filled in only for a scoped estimate.
std::expected<MetalOutcome, std::string> estimate_document_metal(
    const session::DocumentEntry& entry, const std::optional<views::SelectionScope>& scope,
    const core::CancelFlag& cancel) {
  MetalOutcome outcome;
  if (scope) {
    auto scoped = schedule::estimate_scoped_metal_mass(entry, *scope, &cancel);
    if (!scoped) return std::unexpected(scoped.error().message());
    if (scoped->estimate) outcome.volume_mm3 = scoped->estimate->volume_mm3;
    outcome.pieces = scoped->routes;
    return outcome;
  }
  auto whole = schedule::estimate_metal_mass(entry, &cancel);
  if (!whole) return std::unexpected(whole.error().message());
  if (*whole) outcome.volume_mm3 = (*whole)->volume_mm3;
  return outcome;
}

// write() may take part of the line, so the loop continues from there: if 60 of 100 bytes are
// taken, the next call offers the other 40. An interrupted call is repeated.
void write_standard_error(std::string_view line) {
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a diagnostic that cannot be written is dropped
    written += static_cast<std::size_t>(n);
  }
}

std::expected<schedule::StoneTable, std::string> run_schedule_stage(const core::CancelFlag& cancel,
                                                          ProgressSink& sink,
                                                          const ScheduleStageInputs& in,
                                                          const ProgressClock& clock) {
  const session::DocumentEntry* entry = in.session.current_document();
  if (entry == nullptr) return std::unexpected(std::string("没有模型"));
  const FileImageSettings* image = in.image_settings;
  const std::optional<views::SelectionScope> scope =
      image != nullptr ? image->stone_scope : std::nullopt;

  const session::ProgressHandle handle;
  auto schedule = run_with_activity(
      kScheduleStageLabel, &handle, cancel, sink,
      [&](Activity&) -> std::expected<schedule::StoneSchedule, std::string> {
        if (scope) {
          // A scope is valid only for the file it was chosen in. A missing source hash is treated
          // like a different one.
          if (!image->stone_scope_source || *image->stone_scope_source != in.source_sha256)
            return std::unexpected(std::string(kScopeSourceChangedText));
          auto scoped = schedule::stone_schedule::compute_in_scope(*entry, *scope, handle);
          if (!scoped) return std::unexpected(scoped.error().message());
          return std::move(*scoped);
        }
        auto whole = schedule::stone_schedule::compute(
            *entry, schedule::stone_schedule::HiddenStones::Skip, handle);
        if (!whole) return std::unexpected(whole.error().message());
        return std::move(*whole);
      },
      clock);
  if (!schedule) return std::unexpected(std::move(schedule.error()));
  if (cancel.is_cancelled()) return std::unexpected(std::string(kCancelledText));

  auto metal = in.estimate_metal(*entry, scope, cancel);
  // Checked before `metal` is looked at, since a cancelled estimate that returns an error would
  // otherwise be reported as an unknown mass.
  if (cancel.is_cancelled()) return std::unexpected(std::string(kCancelledText));

  schedule::StoneSheetState state;
  if (image != nullptr && image->stone_sheet) state = schedule::build_saved_edit_index(*image->stone_sheet);
  // The scope fields are set after the saved edits are loaded, because that assignment replaces
  // the whole state.
  state.scope_active = scope.has_value();
  state.scope_metal_pieces = metal ? metal->pieces : 0;
  schedule::StoneTable table =
      schedule::build_stone_schedule(state, *schedule, metal ? metal->volume_mm3 : std::nullopt);
  if (!metal) {
    // A weight entered by hand stands in for the failed estimate, so the last row is left alone.
    // Under a scope the manual weight does not count, and the unknown text is written.
    const bool manual = !scope && schedule::has_metal_weight_edit(state.saved_edits);
    if (!manual && !table.rows.empty())
      table.rows.back()[3] = state.english ? kMetalUnknownEnglishText : kMetalUnknownText;
    const std::string source_text = *path_to_json(in.source, PathText::Lossy);
    in.diagnostics("[KZ material] " + escape_controls(source_text) + ": " + metal.error() + "\n");
    in.material_diagnostics.push_back(
        Json{{"source", source_text}, {"mass_error", metal.error()}, {"manual_weight", manual}});
  }
  return table;
}

}  // namespace ov::exporter
