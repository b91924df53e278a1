// The open-file dialog: the desktop's own file chooser (zenity) started from an argument vector
// on a thread of its own, answering with one message on a channel.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kz-exporter/ui/exporter_app.hpp"

namespace ov::exporter {

inline constexpr std::string_view kDialogFailurePrefix = "无法打开文件对话框：";

// The chooser's arguments: several files, the filter "OV / JCD" (ov and jcd, either case), one
// path per line, starting in `folder` when given.
std::vector<std::string> dialog_arguments(const std::optional<std::filesystem::path>& folder);

// The dialog thread's body: shows the chooser found as `program` and sends the chosen paths (an
// empty list when the user cancels) or "无法打开文件对话框：" + the reason; then ends, closing
// its sender.
void open_files_dialog_thread(core::Sender<DialogMessage> sender,
                              std::optional<std::filesystem::path> folder,
                              const std::optional<std::filesystem::path>& program);

// `name` found in the folders of PATH, or none.
std::optional<std::filesystem::path> find_on_path(
    std::string_view name, const app::EnvironmentLookup& lookup = std::getenv);

// Starts the dialog thread (detached) with zenity from PATH.
void start_zenity_dialog(core::Sender<DialogMessage> sender,
                         std::optional<std::filesystem::path> folder);

}  // namespace ov::exporter
