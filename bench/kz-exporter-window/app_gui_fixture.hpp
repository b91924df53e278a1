// The shared set-up of the window's benchmarks: a headless Dear ImGui context of 1440 x 900 with
// the CJK font (the built-in one where none is installed) and no ini file, and an exporter app
// whose local data folder is a temporary folder of its own, removed at the end, and whose
// preview worker takes requests and answers none. No OpenGL.
#pragma once

#include <imgui.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/shell/toolkit.hpp"

namespace ov::bench {

struct AppGuiFixture {
  std::filesystem::path folder;
  std::string folder_text = folder.string();
  ImGuiContext* gui = ImGui::CreateContext();
  std::unique_ptr<exporter::ExporterApp> app;

  // `folder_name` keeps each benchmark's folder apart from the others'.
  explicit AppGuiFixture(std::string_view folder_name)
      : folder(std::filesystem::temp_directory_path() /
               (std::string(folder_name) + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(folder);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1440, 900);
    io.DeltaTime = 1.0f / 60;
    io.IniFilename = nullptr;
    if (auto face = exporter::shell::find_cjk_font()) {
      (void)exporter::shell::load_fonts(*io.Fonts, *face, exporter::shell::glyph_ranges({}));
    } else {
      io.Fonts->AddFontDefault();
      io.Fonts->Build();
    }
    exporter::AppContext context;
    context.environment = [this](const char* name) -> const char* {
      return std::string_view(name) == "LOCALAPPDATA" ? folder_text.c_str() : nullptr;
    };
    context.note_user_input = [] {};
    context.start_preview_worker = [](exporter::PreviewWorkerEnds ends) {
      std::thread([ends = std::move(ends)]() mutable {
        while (ends.requests.recv()) {
        }
      }).detach();
    };
    app = std::make_unique<exporter::ExporterApp>(context, std::vector<std::string>{});
  }
  ~AppGuiFixture() {
    app.reset();
    ImGui::DestroyContext(gui);
    std::error_code error;
    std::filesystem::remove_all(folder, error);
  }
  AppGuiFixture(const AppGuiFixture&) = delete;
  AppGuiFixture& operator=(const AppGuiFixture&) = delete;
};

}  // namespace ov::bench
