/*
 * Reduces how an export ended to a single outcome, and turns outcomes and errors into text.
 */
#include "ov-export/job/export_outcome.hpp"

namespace ov::exporter {

ExportOutcome export_outcome(bool succeeded, bool committed_any, bool cancelled) {
  // The order settles overlapping flags: false, true, true gives Partial, since files already
  // committed outweigh the cancellation.
  if (succeeded) return ExportOutcome::Succeeded;
  if (committed_any) return ExportOutcome::Partial;
  return cancelled ? ExportOutcome::Cancelled : ExportOutcome::Failed;
}

std::string_view outcome_text(ExportOutcome outcome) {
  switch (outcome) {
    case ExportOutcome::Succeeded:
      return kStatusSucceeded;
    case ExportOutcome::Partial:
      return kStatusPartial;
    case ExportOutcome::Cancelled:
      return kStatusCancelled;
    case ExportOutcome::Failed:
      break;
  }
  return kStatusFailed;
}

std::string export_error_text(const ExportError& error) {
  switch (error.kind) {
    case ExportError::Kind::Cancelled:
      return std::string(kCancelledText);
    case ExportError::Kind::NoTextFreeModel:
      return std::string(kNoTextFreeModelText);
    case ExportError::Kind::Panic:
      return std::string(kExportPanicPrefix) + error.detail;
    case ExportError::Kind::Stage:
      break;
  }
  // A stage error carries its whole message in detail, so it goes out without a prefix.
  return error.detail;
}

}  // namespace ov::exporter
