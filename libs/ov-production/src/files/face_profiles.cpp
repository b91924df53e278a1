/*
 * Turns per-face source keys into JSON that tells where the appearance of each group of triangles
 * came from. face_profiles_of counts the triangles per key and has face_profile describe each
 * distinct key; record_face_profiles then stores the outcome in a part's record. One profile is
 * merged straight into the record, while several also need a sidecar file with the key of every
 * triangle. The two steps can run apart, and describe_faces joins them for a single part.
 */
#include "ov-production/files/face_profiles.hpp"

#include <cmath>
#include <map>
#include <string>

#include "ov-production/files/committed_file.hpp"
#include "ov-production/errors.hpp"
#include "ov-production/files/face_appearance_file.hpp"
#include "ov-production/job/part_record.hpp"
#include "spare_files.hpp"

namespace ov::production::face_provenance {
namespace {

constexpr std::int32_t kFacetKind = 4;

// Scans linearly and returns the first object with that node, or null. The pointer goes into
// job.sources.objects and is good only while that container stays as it is.
const scene::SceneObject* object_with_source(const ProductionJob& job, std::uint64_t source) {
  for (const auto& object : job.sources.objects)
    if (object.node == source) return &object;
  return nullptr;
}

}  // namespace

std::expected<nlohmann::json, session::SessionError> face_profile(const ProductionJob& job,
                                                         std::uint64_t key,
                                                         std::uint64_t triangles) {
  // The key packs two source numbers: 12884901895 is 3 * 2^32 + 7, so the material comes from
  // source 3 and the geometry from source 7.
  const std::uint64_t material_source = key >> 32;
  const std::uint64_t geometry_source = key & 0xFFFF'FFFFu;
  const auto* material = object_with_source(job, material_source);
  if (!material) return std::unexpected(production_export_error("成品面的材质来源不存在"));
  // Guards the indexing of source_paths below. The geometry source must pass two lookups, as a
  // path entry for its normals and as a scene object for its texture coordinates.
  if (geometry_source >= job.source_paths.size())
    return std::unexpected(production_export_error("成品面的法线来源不存在"));
  const auto* texture = object_with_source(job, geometry_source);
  if (!texture) return std::unexpected(production_export_error("成品面的贴图坐标来源不存在"));
  const auto& normal_source = job.source_paths[geometry_source];

  // Stays JSON null unless the geometry source is an object of the facet kind that really holds a
  // facet, so the field is present in every profile.
  nlohmann::json source_mesh_uv = nullptr;
  if (texture->kind == kFacetKind && texture->facet) {
    // Reference expansion records the placement of a library instance in its second frame.
    const auto payload_to_world =
        texture->instanced == 1 ? texture->frame_b : geometry::Mat4::identity();
    source_mesh_uv = {{"kind", "facet_payload_xy"},
                      {"payload_to_world_matrix", matrix_values_json(payload_to_world)}};
  }
  // Unlike the geometry source, a material source beyond source_paths is no error: the object was
  // found, and only its path is left null.
  nlohmann::json material_source_path = nullptr;
  if (material_source < job.source_paths.size())
    material_source_path = job.source_paths[material_source].path;

  // The key is stored as decimal text. Readers that hold JSON numbers as doubles are exact only up
  // to 2^53, which keys reach once the material source is 2^21 or more.
  return nlohmann::json{
      {"profile", std::to_string(key)},
      {"triangles", triangles},
      {"material_name", material->material_name},
      {"material_binding", "source"},
      {"normal_policy", normal_source.flat ? "flat" : "smooth"},
      {"normal_source_path", normal_source.path},
      {"material_source_path", material_source_path},
      {"material_mapping",
       {{"mode", material->mapping_mode},
        {"inverse_matrix", matrix_values_json(material->mapping_matrix)}}},
      {"source_mesh_uv", source_mesh_uv},
      {"material_attribution", kMaterialAttribution},
      {"appearance_provenance", kAppearanceProvenance},
  };
}

std::expected<nlohmann::json, session::SessionError> face_profiles_of(
    const ProductionJob& job, std::uint64_t triangle_count, const SharedFaceSources& face_sources) {
  // A mesh without face sources gives JSON null, not an empty array; record_face_profiles takes
  // that null as nothing to record.
  if (!face_sources) return nlohmann::json(nullptr);
  auto keys = expand_face_sources(*face_sources, triangle_count);
  if (!keys) return std::unexpected(std::move(keys.error()));
  // The ordered map fixes the order of the profiles: ascending by key, so by material source first
  // and geometry source second. Keys 7, 3, 7 give 3 with one triangle, then 7 with two.
  std::map<std::uint64_t, std::uint64_t> counts;
  for (const std::uint64_t key : *keys) ++counts[key];

  nlohmann::json profiles = nlohmann::json::array();
  for (const auto& [key, count] : counts) {
    auto profile = face_profile(job, key, count);
    if (!profile) return std::unexpected(std::move(profile.error()));
    profiles.push_back(std::move(*profile));
  }
  // Reached with no profiles only when the expansion gave no keys at all, which is an error
  // because face sources were supplied.
  if (profiles.empty()) return std::unexpected(production_export_error("非空网格缺少逐面外观来源"));
  return profiles;
}

std::expected<void, session::SessionError> record_face_profiles(
    const ProductionJob& job, std::uint64_t triangle_count, const SharedFaceSources& face_sources,
    nlohmann::json profiles, nlohmann::json& record, const session::ProgressHandle& progress,
    const std::filesystem::path& folder) {
  return record_face_profiles(job, triangle_count, face_sources, std::move(profiles), record,
                              progress, folder, nullptr, nullptr);
}

std::expected<void, session::SessionError> record_face_profiles(
    const ProductionJob& job, std::uint64_t triangle_count, const SharedFaceSources& face_sources,
    nlohmann::json profiles, nlohmann::json& record, const session::ProgressHandle& progress,
    const std::filesystem::path& folder, SpareFiles* spares, PendingCommits* pending) {
  if (!face_sources || profiles.is_null()) return {};
  // With a single profile all triangles share one appearance, so its fields go into the record,
  // replacing fields of the same name, and no file is written. The key and the count are left out.
  if (profiles.size() == 1) {
    for (const auto& [name, value] : profiles[0].items())
      if (name != "profile" && name != "triangles") record[name] = value;
    return {};
  }

  // The file name comes from the record's id, so the record must already be filled far enough to
  // give one.
  auto id = exchange_record_id(record);
  if (!id) return std::unexpected(std::move(id.error()));
  const std::string name = *id + ".face64";
  const auto target = folder / name;
  // Checked before the keys are expanded and written, so a taken name fails early.
  if (path_is_taken(target))
    return std::unexpected(production_export_error("逐面来源目标须为新文件"));
  // The keys were expanded once already for the profiles; expanding them again costs less than
  // holding every part's keys between the two steps.
  auto keys = expand_face_sources(*face_sources, triangle_count);
  if (!keys) return std::unexpected(std::move(keys.error()));
  // With `pending`, the digest comes back before the file is in place. The record is then final
  // only once the caller's commit_all has succeeded.
  auto digest = write_face_appearance_sidecar(target, *keys, progress, job, spares, pending);
  if (!digest) return std::unexpected(std::move(digest.error()));

  // These fields are set only after the sidecar writer succeeded, so an error above leaves no
  // reference to a file that was not written.
  record["face_appearances"] = std::move(profiles);
  // The size is computed, not measured: 1000 triangles give 8016 bytes. It matches the file as
  // long as the expansion yields exactly one key per triangle.
  record["face_profiles"] = {{"path", name},
                             {"encoding", "KZAFV1"},
                             {"triangles", triangle_count},
                             {"bytes", 16 + 8 * triangle_count},
                             {"sha256", *digest}};
  record["appearance_partition_policy"] = kAppearancePartitionPolicy;
  return {};
}

// Passes no spare files and no pending commits, so a sidecar is committed before this returns.
std::expected<void, session::SessionError> describe_faces(
    const ProductionJob& job, std::uint64_t triangle_count, const SharedFaceSources& face_sources,
    nlohmann::json& record, const session::ProgressHandle& progress, const std::filesystem::path& folder) {
  auto profiles = face_profiles_of(job, triangle_count, face_sources);
  if (!profiles) return std::unexpected(std::move(profiles.error()));
  return record_face_profiles(job, triangle_count, face_sources, std::move(*profiles), record,
                              progress, folder);
}

}  // namespace ov::production::face_provenance
