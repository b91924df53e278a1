// Appearance partitions of a finished part: a part that merged facet sources of different looks
// (material name, flat or smooth normals), or several reference sources, is split exactly into
// one part per source by finding every finished triangle among the sources' triangles in the form
// the finished STL stores them. A triangle that does not match exactly keeps the part whole.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "ov-session/progress.hpp"
#include "ov-session/session_error.hpp"
#include "ov-production/job/production_job.hpp"
#include "ov-production/job/face_provenance.hpp"

namespace ov::production::appearance {

// Most source triangles the matching table may hold; larger sources keep the part whole.
inline constexpr std::uint64_t kPartitionFacetBudget = 2'000'000;
inline constexpr std::string_view kSourceTrianglesStage = "正在保留来源材质与刻面";
inline constexpr std::string_view kFinishedTrianglesStage = "正在核对成品外观来源";

// The partitions of `part` in ascending source index, each with at least one triangle, its own
// vertices (numbered in order of first use) and provenance, and the layer of its source node; or
// none when the part stays whole (fewer than two primary sources, one look and fewer than two
// references, more than 2,000,000 source triangles, a source without facets, a finished triangle
// not found or found with two looks). Errors: a negative polygon size "生产导出：out of range
// integral type conversion attempted", polygon corners beyond the corner list
// "生产导出：来源外观面索引不完整", and the triangulation's, the finished key's and the progress
// handle's errors unchanged.
std::expected<std::optional<std::vector<ExchangePart>>, session::SessionError> partition_by_source(
    const ProductionJob& job, const ExchangePart& part, const session::ProgressHandle& progress);

}  // namespace ov::production::appearance
