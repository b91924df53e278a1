// The helper programs the exporter starts: gozwright (GoZ files) and the export script run by
// the Python runtime (PDF drawings, document images, JPG, 3DM bundles). Program paths are fixed
// relative to the exporter's own folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ov-export/job/helper_process.hpp"
#include "ov-core/cancel.hpp"

namespace ov::exporter {

// Where the helpers of an installation are: `folder` is the exporter's own folder.
struct HelperPaths {
  std::filesystem::path gozwright;
  std::filesystem::path python;  // runtime/python beside the programs, else the system python3
  std::filesystem::path script;
  static HelperPaths beside(const std::filesystem::path& folder);
};

// The paths for this installation, or the start failure text when the exporter cannot find its
// own folder.
std::optional<HelperPaths> installed_helper_paths(std::string* failure);

std::optional<std::string> run_gozwright(const std::string& first,
                                         const std::filesystem::path& second,
                                         const std::vector<std::string>& further,
                                         const core::CancelFlag& cancel);
std::optional<std::string> run_gozwright_parts(const std::filesystem::path& table,
                                               const std::filesystem::path& goz_file,
                                               const std::string& name,
                                               const core::CancelFlag& cancel);
std::optional<std::string> run_gozwright_split_parts(const std::filesystem::path& table,
                                                     const std::filesystem::path& folder,
                                                     const core::CancelFlag& cancel);
std::optional<std::string> run_python_export_helper(const std::string& mode,
                                                    const std::filesystem::path& input,
                                                    const std::filesystem::path& output,
                                                    const core::CancelFlag& cancel);

// The command lines, for the runners above and their tests.
HelperCommand gozwright_command(const HelperPaths& paths, std::vector<std::string> arguments);
HelperCommand python_export_command(const HelperPaths& paths, const std::string& mode,
                                    const std::filesystem::path& input,
                                    const std::filesystem::path& output);

// "已取消" when the flag is set.
std::optional<std::string> cancelled_text(const core::CancelFlag& cancel);

// files.txt of a split GoZ package: "part-00001.GoZ\n" ... for 1..max(n, 1).
std::string goz_split_file_list(std::uint64_t count);

}  // namespace ov::exporter
