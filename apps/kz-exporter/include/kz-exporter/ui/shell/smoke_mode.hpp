// The desktop window's scripted self-check: once the window has settled it runs the queued
// actions, switches documents and views one at a time, optionally starts an export of the ticked
// documents, asks the window shell for a screenshot, writes the files that describe the window
// into the output folder and closes the window. Every step runs on the UI thread, one frame at a
// time; a file that cannot be written is left missing and the script goes on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/shell/ui_state.hpp"

namespace ov::exporter::smoke {

// Frames the window waits after a step before the next one may run.
inline constexpr std::uint32_t kSettleFrames = 6;

// Writes `bytes` to `path` through a temporary sibling renamed into place; false when any step
// failed (nothing is left at `path` then, or the previous file stays).
bool write_smoke_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
bool write_smoke_file(const std::filesystem::path& path, std::string_view text);

// The screenshot as "ui-preview.png": 8-bit RGB, the alpha channel dropped.
bool write_screenshot_png(const std::filesystem::path& path, const Screenshot& screenshot);

// The smoke steps of one frame, the last step of the window's update: `ui` carries the frame's
// screenshot (when one arrived), the popup state and the per-id memory; the screenshot request,
// redraw and close go into `ui` and `output`. Does nothing outside smoke mode. With
// `smoke_state_only` the state files are rewritten in every ready frame and the window stays open.
void run_smoke_frame(ExporterApp& app, UiContext& ui, FrameOutput& output);

}  // namespace ov::exporter::smoke
