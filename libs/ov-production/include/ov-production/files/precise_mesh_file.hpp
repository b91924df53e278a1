// The precise mesh file ("KZM64V1"): a part's finished mesh at full precision (f64 vertices,
// original indices and triangle order) beside the f32 STL, described in the part's record under
// "render_mesh" for the 3DM writer that builds double-precision meshes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ov-session/progress.hpp"
#include "ov-session/session_error.hpp"
#include "ov-production/job/production_job.hpp"
#include "ov-production/job/face_provenance.hpp"

namespace ov::production {

inline constexpr std::array<std::uint8_t, 8> kPreciseMeshSignature = {'K', 'Z', 'M', '6',
                                                                      '4', 'V', '1', 0};
inline constexpr std::string_view kPreciseMeshStage = "正在保留双精度镶口网格";
inline constexpr std::string_view kPreciseMeshCommitStage = "正在提交内部双精度网格";
inline constexpr std::string_view kPreciseMeshPrecision =
    "post-CSG f64 coordinates and original indices; no save-grid rounding";

// Size of the file of a mesh with `vertices` and `triangles`: 24 + 24 V + 12 T.
std::uint64_t precise_mesh_file_bytes(std::uint64_t vertices, std::uint64_t triangles);

// For an evaluated job, writes the part's mesh to "<id>.mesh64" in `folder` (the id read from
// the record's "id"; "生产导出：交换对象缺少身份" when missing or not text) and sets the record's
// "render_mesh". The target must be new ("生产导出：双精度交换目标须为新文件"); a non-finite
// coordinate fails with "生产导出：双精度网格坐标非有限数", an index not below V with
// "生产导出：双精度网格索引越界". Native jobs return at once, leaving the record alone. Any
// failure of the file deletes the temporary file, leaves no target and leaves the record
// unchanged. Once committed, the faces are described (face_provenance::describe_faces), whose
// error is returned with the file kept. The file is written under its write-target lock, read
// back for its digest and flushed to the device; the folder is not flushed here: the file
// belongs to a package folder made new for it, whose last commit (bundle.json) flushes the
// folder once for every sidecar.
std::expected<void, session::SessionError> write_precise_mesh_sidecar(const ProductionJob& job,
                                                             const ExchangePart& part,
                                                             nlohmann::json& record,
                                                             const session::ProgressHandle& progress,
                                                             const std::filesystem::path& folder);

// The face profiles of a part worked out ahead of its files (face_profiles_of's result).
using PreparedFaceProfiles = std::expected<nlohmann::json, session::SessionError>;

// write_precise_mesh_sidecar with the part's face profiles worked out beforehand: the same file,
// record and errors in the same order (a profile error is returned where describe_faces would
// have failed, after the mesh file is committed).
std::expected<void, session::SessionError> write_precise_mesh_sidecar(
    const ProductionJob& job, const ExchangePart& part, nlohmann::json& record,
    const session::ProgressHandle& progress, const std::filesystem::path& folder,
    PreparedFaceProfiles profiles);

}  // namespace ov::production
