// The exchange part record: the descriptive half of one entry of the package's object list (role,
// stable identity, display name, layer, material, source objects, normal and material policies).
// The package adds where the part's triangles lie; the sidecar writers add their descriptions.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ov-session/session_error.hpp"
#include "ov-production/job/production_job.hpp"
#include "ov-production/job/face_provenance.hpp"

namespace ov::production {

inline constexpr std::string_view kNormalPolicyBasis =
    "original facet smooth flag, including reference aliases; mixed faceted primary inputs "
    "retain flat normals";

// The row-major 4x4 f32 matrix as 16 JSON numbers, each widened to f64, a non-finite value null.
nlohmann::json matrix_values_json(const geometry::Mat4& matrix);

// The part's identity: "KZ-" + the first 24 lowercase hexadecimal digits of the SHA-256 of the
// compact JSON text {"layer","mode","part","primary_source_paths","source_paths"}. The same
// inputs always give the same id.
std::expected<std::string, session::SessionError> exchange_part_id(std::int32_t layer, std::string_view mode,
                                                          std::uint64_t record_index,
                                                          const nlohmann::json& primary_paths,
                                                          const nlohmann::json& source_paths);

// The record's "id" text; "生产导出：交换对象缺少身份" when it is missing or not text.
std::expected<std::string, session::SessionError> exchange_record_id(const nlohmann::json& record);

// The record of `part` at `record_index` (0-based) of an export in `mode` ("native" or
// "evaluated"). Source slots beyond the job's source paths are left out of every list and of the
// role, but count for the material attribution and the single-source material mapping.
std::expected<nlohmann::json, session::SessionError> exchange_part_record(const ProductionJob& job,
                                                                 const ExchangePart& part,
                                                                 std::uint64_t record_index,
                                                                 std::string_view mode);

}  // namespace ov::production
