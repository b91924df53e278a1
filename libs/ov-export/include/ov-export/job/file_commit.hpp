// Committing finished outputs into the run folder: copied to a temporary sibling under the
// write-target lock, flushed, checked against the source document's hash, renamed into place.
// No reader ever sees a half-written output; a failed commit leaves the target untouched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "ov-core/cancel.hpp"
#include "ov-io/file_stamp.hpp"
#include "ov-io/temp_file.hpp"

namespace ov::exporter {

inline constexpr std::size_t kCommitCopyBuffer = io::kCommitCopyBuffer;

// How the work file behind a commit is kept. A work file only ever replaced by renaming a new
// file over it (never written in place, as the committed writers do) may share its data with
// the output: the output is a new name for the work file's data, flushed, instead of a copy.
// Where the file system cannot give a second name the commit copies.
enum class WorkFile { Rewritable, ReplacedOnly };

std::optional<std::string> copy_file_atomically(const std::filesystem::path& work_file,
                                                const std::filesystem::path& target,
                                                const std::filesystem::path& source,
                                                const std::string& source_sha256,
                                                const core::CancelFlag& cancel,
                                                const io::FileStamp* source_stamp = nullptr,
                                                WorkFile work = WorkFile::Rewritable);

// Creates or truncates the file and writes all bytes (reports and intermediate files).
std::optional<std::string> write_file_bytes(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes);

// "来源 JCD 已被外部修改，本次输出未提交" when the source's hash differs from the one taken at
// the start (an empty recorded hash included), or the hashing error's text. `source_stamp` is
// the stamp of the file taken before the bytes behind `source_sha256` were read: while the file
// still shows a settled stamp it is unchanged without being read; any other stamp (or none)
// means hashing the file again.
std::optional<std::string> ensure_source_unchanged(const std::filesystem::path& source,
                                                   const std::string& source_sha256,
                                                   const io::FileStamp* source_stamp = nullptr);

// The temporary name of a commit: "." + target name + ".ov-" + pid + "-" + counter.
std::string commit_temporary_name(const std::string& target_name, std::uint64_t counter);

}  // namespace ov::exporter
