// Face profiles of a precise mesh: how each face of a part's finished mesh is to look (material,
// flat or smooth normals, where its texture coordinates come from). Faces sharing one face source
// key share one profile. A part of one profile gets the profile's fields in its record; a part of
// several gets the list of profiles and a face appearance file naming the profile of every face.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ov-session/progress.hpp"
#include "ov-session/session_error.hpp"
#include "ov-production/job/production_job.hpp"
#include "ov-production/job/face_provenance.hpp"

namespace ov::production::face_provenance {

inline constexpr std::string_view kAppearancePartitionPolicy =
    "compute corner normals on complete f64 component, then partition by exact face source";
inline constexpr std::string_view kMaterialAttribution =
    "kernel discrete face source relation; cut faces inherit first base material";
inline constexpr std::string_view kAppearanceProvenance =
    "every post-CSG face; no nearest-face approximation";

// The profile of face source key `key` for a part with `triangles` faces carrying it: the
// material record is the first scene object whose source index is the key's high half, the
// texture record the first whose source index is its low half, the normal source the job's source
// path at the low half. Errors (after "生产导出："): "成品面的材质来源不存在",
// "成品面的法线来源不存在", "成品面的贴图坐标来源不存在".
std::expected<nlohmann::json, session::SessionError> face_profile(const ProductionJob& job,
                                                         std::uint64_t key,
                                                         std::uint64_t triangles);

// Adds the face profiles of a part of `triangle_count` faces to its `record`: nothing without
// face sources; one profile's nine fields when all faces share one key; otherwise
// "face_appearances", "face_profiles" (describing "<id>.face64", written into `folder`, which must
// not exist yet: "生产导出：逐面来源目标须为新文件") and "appearance_partition_policy". A record
// without a text "id" fails with "生产导出：交换对象缺少身份", a part without faces with
// "生产导出：非空网格缺少逐面外观来源". On any error the record is unchanged.
std::expected<void, session::SessionError> describe_faces(
    const ProductionJob& job, std::uint64_t triangle_count, const SharedFaceSources& face_sources,
    nlohmann::json& record, const session::ProgressHandle& progress, const std::filesystem::path& folder);

// describe_faces in two steps, so a part's appearance can be known before its files are written:
// the profiles of its faces (null without face sources; the part-without-faces and profile
// errors as describe_faces gives them), worked out without touching the record or the folder...
std::expected<nlohmann::json, session::SessionError> face_profiles_of(
    const ProductionJob& job, std::uint64_t triangle_count, const SharedFaceSources& face_sources);

// ...and the profiles recorded: one profile's fields in the record, or several with the face
// appearance file written into `folder`, exactly as describe_faces leaves the record and folder.
std::expected<void, session::SessionError> record_face_profiles(
    const ProductionJob& job, std::uint64_t triangle_count, const SharedFaceSources& face_sources,
    nlohmann::json profiles, nlohmann::json& record, const session::ProgressHandle& progress,
    const std::filesystem::path& folder);

}  // namespace ov::production::face_provenance
