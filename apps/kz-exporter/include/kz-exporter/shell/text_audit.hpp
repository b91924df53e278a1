// The text-detection audit (`--audit-text FILE...`): for each model, in the order given, its
// digest and the automatic text detection's verdict (no text-mark file), checked against a second
// digest so a model edited meanwhile is never reported. The whole audit succeeds or reports
// nothing: the first failure ends it and drops what was gathered.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ov::exporter {

// Ends the audit when a model changed between its two digests.
inline constexpr const char* kTextAuditSourceChanged = "来源被修改";

// A point tests can step in at: called after a model's text was detected, before its second
// digest is taken.
struct TextAuditSteps {
  std::function<void(const std::filesystem::path&)> after_detection;
};

// The audit of `paths` opened with the resources of `resource_root`: the pretty JSON array (two
// spaces per level, keys in byte order at every depth, no final line break) of one object per
// path, {"sha256", "source" (the path as given), "text" (the text report)}; "[]" for no paths.
// Else the first failure: a digest's I/O error text, the session's or the detection's message,
// or kTextAuditSourceChanged.
std::expected<std::string, std::string> text_audit_json(const std::vector<std::string>& paths,
                                                        const std::filesystem::path& resource_root,
                                                        const TextAuditSteps& steps = {});

}  // namespace ov::exporter
