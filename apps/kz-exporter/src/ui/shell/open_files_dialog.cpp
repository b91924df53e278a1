/*
 * Asks the user for model files through an external zenity process and reports the outcome as a
 * single DialogMessage. The program is looked up on the starting thread; a detached thread then
 * runs it, collects its output, splits that into paths and sends the result. Failures travel as
 * strings through the same channel as answers, so the receiver needs no other signal from the
 * thread. Cancelling is kept apart from failure along the whole path.
 */
#include "kz-exporter/ui/shell/open_files_dialog.hpp"

#include <unistd.h>

#include <array>
#include <cstddef>
#include <thread>

#include "ov-export/batch/export_thread.hpp"
#include "ov-platform/child_process.hpp"

namespace ov::exporter {
namespace fs = std::filesystem;

namespace {
// The chooser's answer is a list of paths; more than this is not an answer.
constexpr std::size_t kDialogOutputLimit = 4 * 1024 * 1024;
}  // namespace

std::vector<std::string> dialog_arguments(const std::optional<fs::path>& folder) {
  std::vector<std::string> args{"--file-selection", "--multiple", "--separator=\n",
                                "--title=添加模型",
                                "--file-filter=OV / JCD | *.ov *.jcd *.OV *.JCD"};
  // Joining with an empty component adds a trailing slash, so "/home/a" becomes "/home/a/" and
  // zenity opens inside that folder instead of preselecting it in its parent.
  if (folder && !folder->empty()) args.push_back("--filename=" + (*folder / "").string());
  return args;
}

std::optional<fs::path> find_on_path(std::string_view name, const session::EnvironmentLookup& lookup) {
  const char* path = lookup("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const std::size_t colon = rest.find(':');
    // With no colon left, substr takes the whole remainder, so the last entry is tested before the
    // loop gives up. Empty entries are skipped: "/a::/b" tries /a and then /b.
    const std::string_view folder = rest.substr(0, colon);
    if (!folder.empty()) {
      const fs::path candidate = fs::path(folder) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// There are three outcomes: an error string, an empty optional for a cancelled dialog, or the raw
// output text.
std::expected<std::optional<std::string>, std::string> run_chooser(
    const std::optional<fs::path>& program, std::vector<std::string> arguments) {
  const std::string prefix(kDialogFailurePrefix);
  if (!program) return std::unexpected(prefix + "找不到 zenity");
  platform::ChildSpec spec;
  spec.program = *program;
  spec.arguments = std::move(arguments);
  spec.standard_error = platform::ChildStream::null_device;
  auto child = platform::ChildProcess::start(spec);
  if (!child) return std::unexpected(prefix + child.error().message());
  std::string output;
  std::array<std::byte, 8192> buffer{};
  while (true) {
    auto got = child->output().read_some(buffer);
    // A read error ends the loop just like end of output; the exit status below then decides
    // whether the run counts as a success.
    if (!got || *got == 0) break;
    if (output.size() + *got > kDialogOutputLimit) {
      child->kill();
      break;
    }
    output.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  auto exit = child->wait();
  if (!exit) return std::unexpected(prefix + exit.error().message());
  // zenity ends with 1 when the user cancels.
  if (!exit->signalled && exit->code == 1) return std::optional<std::string>{};
  if (!exit->success()) {
    return std::unexpected(prefix + (exit->signalled ? "signal " : "exit code ") +
                           std::to_string(exit->code));
  }
  return std::optional<std::string>(std::move(output));
}

std::expected<DialogChoice, std::string> run_zenity_dialog(const std::optional<fs::path>& program,
                                                           const std::optional<fs::path>& folder) {
  auto output = run_chooser(program, dialog_arguments(folder));
  if (!output) return std::unexpected(std::move(output.error()));
  if (!*output) return DialogChoice{};
  const std::string& text = **output;
  std::vector<fs::path> paths;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Empty lines yield no path, so a closing newline is harmless: "/a.ov\n/b.ov\n" gives two
    // paths, and start ends at 12, the text's size.
    if (end > start) paths.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return DialogChoice(std::move(paths));
}

void run_open_file_dialog(core::Sender<DialogMessage> sender, std::optional<fs::path> folder,
                          const DialogRunner& runner) {
  if (folder && folder->empty()) folder.reset();
  DialogMessage message;
  // An exception leaving a detached thread would terminate the program, so whatever the runner
  // throws is turned into a message.
  try {
    auto answer = runner(folder);
    if (answer) {
      message = std::move(*answer);
    } else {
      message = std::move(answer.error());
    }
  } catch (const std::exception& failure) {
    message = std::string(kExportPanicPrefix) + failure.what();
  } catch (...) {
    message = std::string(kExportPanicPrefix) + std::string(kUnknownPanic);
  }
  (void)sender.send(std::move(message));
}

void open_files_dialog_thread(core::Sender<DialogMessage> sender, std::optional<fs::path> folder,
                              const std::optional<fs::path>& program) {
  run_open_file_dialog(
      std::move(sender), std::move(folder),
      [&](const std::optional<fs::path>& start) { return run_zenity_dialog(program, start); });
}

void start_zenity_dialog(core::Sender<DialogMessage> sender, std::optional<fs::path> folder) {
  // std::thread keeps its own copies of the arguments, so the reference to the program path stays
  // valid for the thread's run.
  std::thread(open_files_dialog_thread, std::move(sender), std::move(folder),
              find_on_path("zenity"))
      .detach();
}

}  // namespace ov::exporter
