/*
 * Builds a JSON array with one text detection record for each model path, in the order given.
 * text_audit_json runs audit_one on each path, and the first failure ends the run and replaces the
 * records gathered so far. A record is made only when the model hashes the same before it is
 * opened and after detection.
 */
#include "kz-exporter/shell/text_audit.hpp"

#include <optional>
#include <utility>

#include "ov-export/job/export_session.hpp"
#include "ov-export/job/json.hpp"
#include "ov-export/job/record_json.hpp"
#include "ov-text-filter/text_filter.hpp"
#include "ov-core/hash.hpp"
#include "ov-platform/process_paths.hpp"

namespace ov::exporter {
namespace {

// One model's entry of the audit, or the failure that ends the audit.
std::expected<Json, std::string> audit_one(const std::string& path,
                                           const std::filesystem::path& resource_root,
                                           const TextAuditSteps& steps) {
  const auto digest = core::hash::sha256_file(path);
  if (!digest) return std::unexpected(platform::io_error_text(digest.error()));
  auto session = open_export_session(path, resource_root, std::nullopt);
  if (!session) return std::unexpected(std::move(session.error()));
  // Automatic detection only: no text-mark file, so no marks are looked up under any key.
  auto report = text_filter::classify_model_text(**session, std::nullopt, "");
  if (!report) return std::unexpected(std::move(report.error()));
  // Called ahead of the second hash, so a change to the model made during the hook ends the audit.
  if (steps.after_detection) steps.after_detection(path);
  const auto again = core::hash::sha256_file(path);
  if (!again) return std::unexpected(platform::io_error_text(again.error()));
  if (*again != *digest) return std::unexpected(std::string(kTextAuditSourceChanged));
  return Json{
      {"source", path}, {"sha256", *digest}, {"text", text_removal_report_to_json(*report)}};
}

}  // namespace

std::expected<std::string, std::string> text_audit_json(const std::vector<std::string>& paths,
                                                        const std::filesystem::path& resource_root,
                                                        const TextAuditSteps& steps) {
  // Created as an array so that an empty path list gives [] and not null.
  Json results = Json::array();
  for (const std::string& path : paths) {
    auto entry = audit_one(path, resource_root, steps);
    if (!entry) return std::unexpected(std::move(entry.error()));
    results.push_back(std::move(*entry));
  }
  return pretty_json(results);
}

}  // namespace ov::exporter
