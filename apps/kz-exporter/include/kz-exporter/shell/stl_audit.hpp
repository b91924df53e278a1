// The STL audit (`--audit-stl JCD RESULT.json [--raw-positive STL] [--positive-csg STL]`): a
// sampling diagnostic of one document's production STL preparation. It prepares the document
// on the grid, natively, and as a positive copy (Difference groups reduced to their base,
// explicit cutter roots hidden), times each, optionally writes the two diagnostic STL files,
// checks that the source did not change, and writes one result JSON (also printed compactly).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvacad-jcd/model.hpp"

namespace ov::exporter {

inline constexpr const char* kStlAuditNote =
    "Positive copy omits explicit cutter roots and Difference children, but does not rewrite "
    "library references. It is a sampling diagnostic, never a finished export.";

// Ends the audit when the model changed while it ran; no result is written.
inline constexpr const char* kStlAuditSourceChanged = "来源变化";

// A point tests can step in at: called with the model's path after the preparations and the
// diagnostic samples, before the model's second digest is taken.
struct StlAuditSteps {
  std::function<void(const std::filesystem::path&)> after_samples;
};

// Nothing on success, else the failure message; the result file exists only on success. An
// output (the result or a diagnostic STL) that names the model or is the same file through a
// link is refused before anything is read or written.
std::optional<std::string> run_stl_audit(const std::vector<std::string>& arguments,
                                         const StlAuditSteps& steps = {});

// A copy of the node whose Groups keep only the members that count (the base alone for a
// Difference group), each with its state word rebuilt from its member state and layer.
jcd::JcdObject positive_copy(const jcd::JcdObject& node);

}  // namespace ov::exporter
