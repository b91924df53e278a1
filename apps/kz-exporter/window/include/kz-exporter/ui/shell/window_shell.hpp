// The desktop window: a GLFW window with Dear ImGui drawing through OpenGL 3. A thin layer: it
// turns each frame's input into the application object's FrameInput, draws the status line and
// a plain central area, and carries out the FrameOutput (close, keep open, redraw timing). All
// decisions live in ExporterApp.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kz-exporter/shell/program_start.hpp"

namespace ov::exporter {

// Opens the window, builds the application object with `arguments` and runs the event loop
// until the window closes. Error: the window system's description when the window or its
// OpenGL context cannot be created.
std::optional<std::string> run_desktop_window(const WindowOptions& options,
                                              std::vector<std::string> arguments);

// The virtual-key code of a GLFW key (0 for keys without one).
std::uint16_t virtual_key_of_glfw(int key);

}  // namespace ov::exporter
