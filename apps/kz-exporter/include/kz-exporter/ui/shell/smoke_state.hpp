// What the smoke test writes about the window it has driven: the window state object of
// "ui-preview-state.json", the export progress object of "ui-progress.json" and the export result
// object of "ui-export-result.json", with the small JSON value builders they share. Every object
// keeps its keys in byte order (Json's objects do); numbers from single-precision floats are their
// exact double values, non-finite ones null; a path that is not UTF-8 is written with U+FFFD in
// place of its damaged bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov-export/job/json.hpp"
#include "kz-exporter/ui/annotations/adjustment_tools.hpp"
#include "kz-exporter/ui/shell/ui_state.hpp"

namespace ov::exporter {

class ExporterApp;

// --- value builders -------------------------------------------------------------------------
// [text or null] × 4.
Json texture_paths_to_json(const std::array<std::optional<std::string>, 4>& texts);
// [[r, g, b], label] per preset.
Json color_presets_to_json(std::span<const adjustment_tools::QuickColor> presets);
Json json_u32_pair(std::uint32_t a, std::uint32_t b);
// A rectangle as [min x, min y, max x, max y].
Json rect_to_json(const ScreenRect& rect);
// Null when absent, else one four-number array per rectangle.
Json rects_to_json(const std::optional<std::vector<ScreenRect>>& rects);
// Null when absent, else [first, second].
Json text_pair_to_json(const std::optional<std::array<std::string, 2>>& pair);

namespace smoke {

inline constexpr std::string_view kValidationKind = "application-smoke-actions";
inline constexpr std::string_view kOkText = "KZ UI initialized; panels and preview rendered";
inline constexpr std::string_view kStateFileName = "ui-preview-state.json";
inline constexpr std::string_view kProgressFileName = "ui-progress.json";
inline constexpr std::string_view kExportResultFileName = "ui-export-result.json";
inline constexpr std::string_view kScreenshotFileName = "ui-preview.png";
inline constexpr std::string_view kOkFileName = "ui-smoke-ok.txt";
inline constexpr std::string_view kErrorFileName = "ui-smoke-error.txt";

// The preview commands whose hotkey texts the state lists, with their command numbers.
inline constexpr std::array<std::pair<std::string_view, std::uint16_t>, 6> kShortcutCommands{{
    {"front", 3201},
    {"fit", 3413},
    {"wire", 3101},
    {"color", 3104},
    {"shadow", 3105},
    {"alternate", 2004},
}};

// The switch record of a file or view step: {key: value, "renderer", "gpu_state", "error"}.
Json switch_record(const ExporterApp& app, std::string_view key, Json value);

// The window state object. `memory` holds the rectangles the panels stored this frame;
// `popup_open` whether any popup is open.
Json preview_state_json(const ExporterApp& app, const UiMemory& memory, bool popup_open);

// The export progress object; `elapsed_seconds` since the export started, none before.
Json export_progress_json(const ExporterApp& app, std::optional<double> elapsed_seconds);

// The export result object.
Json export_result_json(const ExporterApp& app);

}  // namespace smoke
}  // namespace ov::exporter
