// The open-file dialog: the desktop's own file chooser (zenity) started from an argument vector
// on a thread of its own, answering with one message on a channel.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kz-exporter/ui/shell/exporter_app.hpp"

namespace ov::exporter {

inline constexpr std::string_view kDialogFailurePrefix = "无法打开文件对话框：";

// The chooser's arguments: titled "添加模型", several files, the filter "OV / JCD" (ov and jcd,
// either case), one path per line, starting in `folder` when given and not empty.
std::vector<std::string> dialog_arguments(const std::optional<std::filesystem::path>& folder);

// What shows the dialog and waits for it: the chosen paths (none when the user cancelled) or the
// chooser's own failure text. It may throw.
using DialogRunner = std::function<std::expected<DialogChoice, std::string>(
    const std::optional<std::filesystem::path>& folder)>;

// The dialog thread's body: runs `runner` and sends its answer; a failure that escapes the
// runner is sent as "导出计算异常：" + its text ("未知异常" without one). A receiver that is gone
// drops the message. The sender is closed on return.
void run_open_file_dialog(core::Sender<DialogMessage> sender,
                          std::optional<std::filesystem::path> folder, const DialogRunner& runner);

// Runs the chooser found as `program` (none: "无法打开文件对话框：找不到 zenity") with
// `arguments` and returns what it printed; none when the user cancelled (exit code 1); other
// failures are "无法打开文件对话框：" + the reason.
std::expected<std::optional<std::string>, std::string> run_chooser(
    const std::optional<std::filesystem::path>& program, std::vector<std::string> arguments);

// The chooser found as `program` (none: "无法打开文件对话框：找不到 zenity"): zenity's cancel
// (exit code 1) is no choice; other failures are "无法打开文件对话框：" + the reason. The chooser
// is killed with its thread, so one still open when the program exits goes with it.
std::expected<DialogChoice, std::string> run_zenity_dialog(
    const std::optional<std::filesystem::path>& program,
    const std::optional<std::filesystem::path>& folder);

// run_open_file_dialog over the chooser found as `program`.
void open_files_dialog_thread(core::Sender<DialogMessage> sender,
                              std::optional<std::filesystem::path> folder,
                              const std::optional<std::filesystem::path>& program);

// `name` found in the folders of PATH, or none.
std::optional<std::filesystem::path> find_on_path(
    std::string_view name, const session::EnvironmentLookup& lookup = std::getenv);

// Starts the dialog thread (detached) with zenity from PATH.
void start_zenity_dialog(core::Sender<DialogMessage> sender,
                         std::optional<std::filesystem::path> folder);

}  // namespace ov::exporter
