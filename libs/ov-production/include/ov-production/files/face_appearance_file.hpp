// The face appearance file ("KZAFV1"): one 64-bit word per triangle of a precise mesh file, the
// face's source key in bits 0..62 and, in bit 63, whether its normal source must stay flat. Read
// beside the precise mesh to split it by appearance and keep faceted faces flat.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "ov-session/progress.hpp"
#include "ov-session/session_error.hpp"
#include "ov-production/job/production_job.hpp"

namespace ov::production {

inline constexpr std::array<std::uint8_t, 8> kFaceAppearanceSignature = {'K', 'Z', 'A', 'F',
                                                                         'V', '1', 0,   0};
inline constexpr std::uint64_t kFlatFaceBit = std::uint64_t{1} << 63;
inline constexpr std::string_view kFaceAppearanceStage = "正在保留逐面材质与刻面来源";
inline constexpr std::string_view kFaceAppearanceCommitStage = "正在提交内部逐面外观来源";

// Writes the file at `target` (which must be new): signature, the key count, then each key with
// bit 63 set when the source path named by its low 32 bits is flat. A key naming no source path
// fails with "生产导出：逐面法线来源不存在". Checkpoints every 4096 keys and before the rename.
// Returns the SHA-256 of the committed file (lowercase hexadecimal). Any failure deletes the
// temporary file and leaves no target. Flushed and committed as the precise mesh file is: the
// file to the device, the folder left to the package's last commit.
std::expected<std::string, session::SessionError> write_face_appearance_sidecar(
    const std::filesystem::path& target, std::span<const std::uint64_t> keys,
    const session::ProgressHandle& progress, const ProductionJob& job);

}  // namespace ov::production
