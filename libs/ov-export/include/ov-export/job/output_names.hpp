// The names a document's outputs get in the run folder: the output stem of a model path and the
// final outputs of one format that exist after a failed export.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ov::exporter {

// Characters kept of a model's stem, and its byte bound so that a prefixed and suffixed output
// name stays well inside the file system's 255-byte name limit.
inline constexpr std::size_t kStemCharacterLimit = 70;
inline constexpr std::size_t kStemByteLimit = 150;

// The stem used in output names: the file stem (".." and a name whose only "." leads keep the
// whole name), invalid UTF-8 replaced, cut to 70 characters and 150 bytes at a character
// boundary, control characters and < > : " / \ | ? * as "_", leading and trailing "." and " "
// removed; "model" when nothing is left.
std::string sanitize_output_stem(const std::filesystem::path& model);

// "0001-ring": the document number (index + 1) padded to four digits, "-", the stem.
std::string output_stem(std::size_t index, const std::filesystem::path& model);

// The names the outputs of format `format` (ExportFormat index) get under `stem`, in the
// format's candidate order; empty above 5.
std::vector<std::string> output_candidate_names(std::uint64_t format, const std::string& stem);

// The final outputs of format `format` (ExportFormat index) under `stem` that exist in the run
// folder, in the format's candidate order; BMP and JPG count only regular files. Never fails.
std::vector<std::filesystem::path> output_file_names(std::uint64_t format,
                                                     const std::filesystem::path& run_folder,
                                                     const std::string& stem);

}  // namespace ov::exporter
