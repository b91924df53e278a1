// The program's entry: the first argument chooses the mode (batch export, self-test, the
// audits, help); every other command line is the desktop window's. A failed mode becomes one
// `Error: "…"` line on standard error and exit code 1.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::exporter {

inline constexpr std::string_view kSelftestOk =
    "KZ selftest ok: one view per PDF page, fitted cameras, standalone resources";

inline constexpr std::string_view kWindowTitle = "KZ · JCD 导出";

// The desktop window's fixed options.
struct WindowOptions {
  std::string title{kWindowTitle};
  std::uint32_t width = 1440;
  std::uint32_t height = 900;
  std::uint32_t min_width = 1040;
  std::uint32_t min_height = 680;
  bool accept_drops = true;
  friend bool operator==(const WindowOptions&, const WindowOptions&) = default;
};

// The options for a desktop command line: 1040 × 680 when any argument is
// "--ui-smoke-compact", else 1440 × 900.
WindowOptions desktop_window_options(const std::vector<std::string>& arguments);

// Opens the window with the options and the whole argument list and runs it until it closes;
// nothing on a normal end, else the window shell's error.
using DesktopRunner =
    std::function<std::optional<std::string>(const WindowOptions&, std::vector<std::string>)>;

// Runs the mode of `arguments` (program path already dropped); nothing on success, else the
// failure message. Arguments that are not UTF-8 are refused before any mode starts. Every
// command line whose first argument names no console mode goes to `desktop`; without one the
// desktop is refused with a message.
std::optional<std::string> run_main(const std::vector<std::string>& arguments,
                                    const DesktopRunner& desktop = {});

// The self-test of the built-in defaults: nothing when all five expectations hold.
std::optional<std::string> run_selftest();

// The text-detection audit over model files with the program's default resources; writes the
// JSON array and a line break to standard output on success, nothing on a failure.
std::optional<std::string> run_text_audit(const std::vector<std::string>& paths);

// The folder the program's defaults are found in: its executable's, else the current folder,
// else ".".
std::filesystem::path program_folder();

// "Error: " + the quoted message + "\n".
std::string error_line(std::string_view message);

}  // namespace ov::exporter
