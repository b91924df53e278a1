// The `--batch` command line: options and input paths in any order become one export request
// (settings and an ordered list of model files); folders are searched for models.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov-export/job/export_settings.hpp"

namespace ov::exporter {

// At most this many models are taken from one folder argument.
inline constexpr std::size_t kFolderModelLimit = 10'000;
// Folders are listed down to this depth below a folder argument.
inline constexpr std::uint32_t kFolderDepthLimit = 32;

struct BatchRequest {
  ExportSettings settings;
  std::vector<std::filesystem::path> inputs;  // in command-line order, duplicates kept
  bool help = false;                          // `--help` met: print the usage, run nothing
};

// Applies the arguments to `defaults`, in order; a folder argument appends its models, sorted.
// The first bad option, missing or invalid value, walk error or refused name ends the parse with
// its message. `cpu_worker_limit` is read for `--csg-adaptive` without `--csg-workers`.
std::expected<BatchRequest, std::string> parse_batch_arguments(
    const std::vector<std::string>& arguments, ExportSettings defaults,
    const std::function<std::uint64_t()>& cpu_worker_limit);

// The models below one folder (links never followed, 32 levels deep), in path order; or
// "目录超过 10000 个模型，请分批添加", the system's text of a listing error, or the refusal of a
// name that is not UTF-8.
std::expected<std::vector<std::filesystem::path>, std::string> find_models(
    const std::filesystem::path& folder);

// True for a name whose extension (after its last ".", the name not starting with its only
// ".") is "ov" or "jcd" in any ASCII case.
bool is_model_file_name(std::string_view name);

// Number syntax of the options: "+"? digits within the type; decimal or inf/infinity/nan.
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<double> parse_decimal(std::string_view text);

// "参数或路径不是有效的 UTF-8 文本：" + the text with each byte of an invalid sequence as \xNN;
// nothing when the text is valid UTF-8.
std::optional<std::string> non_utf8_problem(std::string_view text);

// The usage text of `--help` (modes and every batch option).
std::string_view usage_text();

// The `--batch` mode: parse, run the batch export with the console sink, and the outcome:
// nothing on success, else the parse or run message or "N 个导出任务失败，详见报告".
std::optional<std::string> run_batch_cli(const std::vector<std::string>& arguments);

}  // namespace ov::exporter
