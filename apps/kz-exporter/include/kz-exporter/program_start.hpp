// The program's entry: the first argument chooses the mode (batch export, self-test, the
// audits, help); every other command line is the desktop window's. A failed mode becomes one
// `Error: "…"` line on standard error and exit code 1.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::exporter {

inline constexpr std::string_view kSelftestOk =
    "KZ selftest ok: one view per PDF page, fitted cameras, standalone resources";

// Runs the mode of `arguments` (program path already dropped); nothing on success, else the
// failure message. Arguments that are not UTF-8 are refused before any mode starts.
std::optional<std::string> run_main(const std::vector<std::string>& arguments);

// The self-test of the built-in defaults: nothing when all five expectations hold.
std::optional<std::string> run_selftest();

// The text-detection audit over model files; writes the JSON array on success.
std::optional<std::string> run_text_audit(const std::vector<std::string>& paths);

// "Error: " + the quoted message + "\n".
std::string error_line(std::string_view message);

}  // namespace ov::exporter
