/*
 * Builds the command lines of the export helpers and runs them. Each run function wraps its
 * arguments in a callable; run_with tests for cancellation, finds the helper paths beside the
 * executable, lets the callable make the command and passes it to run_helper_process. The result
 * is a message on failure or cancellation and nothing on success. The gozwright and Python routes
 * differ only in the command they make.
 */
#include "ov-export/job/helper_invocations.hpp"

#include <cstdlib>
#include <functional>

#include <fmt/format.h>

#include "ov-export/job/export_outcome.hpp"
#include "ov-platform/process_paths.hpp"

namespace ov::exporter {
namespace {

constexpr const char* kMeshWriterVariable = "KZ_3DM_MESH_WRITER";

// `make` is called before this function returns and is not kept, so the callers' lambdas may
// capture their arguments by reference.
std::optional<std::string> run_with(const std::function<HelperCommand(const HelperPaths&)>& make,
                                    const core::CancelFlag& cancel) {
  // Tested ahead of the path lookup, so a cancelled export reports the cancellation and not a
  // lookup failure.
  if (cancel.is_cancelled()) return std::string(kCancelledText);
  std::string failure;
  const auto paths = installed_helper_paths(&failure);
  if (!paths) return failure;
  return run_helper_process(make(*paths), cancel);
}

}  // namespace

HelperPaths HelperPaths::beside(const std::filesystem::path& folder) {
  HelperPaths paths;
  paths.gozwright = folder / "helpers/gozwright";
  const std::filesystem::path bundled = folder / "runtime/python";
  std::error_code error;
  // The bundled interpreter wins when it is present. The error_code overload makes a path that
  // cannot be examined count as absent instead of throwing.
  paths.python = std::filesystem::exists(bundled, error) ? bundled : OV_PYTHON3_PATH;
  paths.script = folder / "helpers/export_files.py";
  return paths;
}

// `failure` may be null and is written only when nullopt is returned. Nothing here checks that
// gozwright or the script exists, so a missing one surfaces only once a command runs.
std::optional<HelperPaths> installed_helper_paths(std::string* failure) {
  const auto folder = platform::executable_folder();
  if (!folder) {
    if (failure) *failure = "输出辅助程序无法启动：" + platform::io_error_text(folder.error());
    return std::nullopt;
  }
  return HelperPaths::beside(*folder);
}

HelperCommand gozwright_command(const HelperPaths& paths, std::vector<std::string> arguments) {
  return {paths.gozwright, std::move(arguments), {}};
}

HelperCommand python_export_command(const HelperPaths& paths, const std::string& mode,
                                    const std::filesystem::path& input,
                                    const std::filesystem::path& output) {
  HelperCommand command;
  // The interpreter's own options have to stand before the script path; after it they would reach
  // the script as arguments.
  command.program = paths.python;
  // -E -s: no PYTHON* variable and no user site folder can change which code runs.
  command.arguments = {"-E", "-s", paths.script.native(), mode, input.native(), output.native()};
  // A value already in the environment, even an empty one, is left alone; the default is added
  // only when the variable is unset.
  if (std::getenv(kMeshWriterVariable) == nullptr) {
    command.environment_additions.emplace_back(kMeshWriterVariable, "native");
  }
  return command;
}

std::optional<std::string> run_gozwright(const std::string& first,
                                         const std::filesystem::path& second,
                                         const std::vector<std::string>& further,
                                         const core::CancelFlag& cancel) {
  std::vector<std::string> arguments = {first, second.native()};
  arguments.insert(arguments.end(), further.begin(), further.end());
  return run_with([&](const HelperPaths& p) { return gozwright_command(p, arguments); }, cancel);
}

std::optional<std::string> run_gozwright_parts(const std::filesystem::path& table,
                                               const std::filesystem::path& goz_file,
                                               const std::string& name,
                                               const core::CancelFlag& cancel) {
  // The helper receives --parts, the table, the GoZ file, --name and the name, in this order.
  return run_gozwright("--parts", table, {goz_file.native(), "--name", name}, cancel);
}

std::optional<std::string> run_gozwright_split_parts(const std::filesystem::path& table,
                                                     const std::filesystem::path& folder,
                                                     const core::CancelFlag& cancel) {
  return run_gozwright("--split-parts", table, {folder.native()}, cancel);
}

std::optional<std::string> run_python_export_helper(const std::string& mode,
                                                    const std::filesystem::path& input,
                                                    const std::filesystem::path& output,
                                                    const core::CancelFlag& cancel) {
  return run_with(
      [&](const HelperPaths& p) { return python_export_command(p, mode, input, output); }, cancel);
}

std::optional<std::string> cancelled_text(const core::CancelFlag& cancel) {
  if (cancel.is_cancelled()) return std::string(kCancelledText);
  return std::nullopt;
}

// Numbers start at 1 and are padded to at least five digits: a count of 2 gives part-00001.GoZ and
// part-00002.GoZ, each ended by a newline. A count of 0 still lists one part, and numbers above
// 99999 simply grow longer.
std::string goz_split_file_list(std::uint64_t count) {
  std::string text;
  for (std::uint64_t i = 1; i <= std::max<std::uint64_t>(count, 1); ++i) {
    text += fmt::format("part-{:05}.GoZ\n", i);
  }
  return text;
}

}  // namespace ov::exporter
