/*
 * Splits an exchange part made from several primary sources into one part per source, so that each
 * piece can carry its own material. It triangulates the source objects again, files each triangle
 * under its finished key, and looks up the triangles of the finished mesh in that table. The split
 * is all or nothing: when a finished triangle has no clear source, an empty optional tells the
 * caller to keep the part whole. Broken indices, failed keys and a refused progress stage are
 * returned as errors instead.
 */
#include "ov-production/files/appearance_partitions.hpp"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "ov-production/errors.hpp"
#include "ov-production/evaluation/exchange_polygon.hpp"
#include "ov-production/files/finished_triangle_key.hpp"
#include "job/placed_source.hpp"

namespace ov::production::appearance {
namespace {

// Two looks are the same only when both the material name and the flat flag agree. The defaulted
// comparison supplies the order for the set and the inequality test used on table clashes.
struct Appearance {
  std::string material_name;
  bool flat = false;
  friend auto operator<=>(const Appearance&, const Appearance&) = default;
};

struct KeyHash {
  std::size_t operator()(const FinishedTriangleKey& key) const {
    // Keys hold no NaN and no −0, so equal keys have equal bytes.
    static_assert(sizeof(key.corners) == 36);
    char bytes[36];
    std::memcpy(bytes, key.corners.data(), 36);
    return std::hash<std::string_view>{}(std::string_view(bytes, 36));
  }
};

// `source` is the first object that produced the triangle. `unique` means that one look claims it,
// not one object: it is cleared only when a source with a different look produces the same key.
struct SourceEntry {
  std::uint64_t source = 0;
  bool unique = true;
};

using NotSplit = std::optional<std::vector<ExchangePart>>;

std::array<double, 3> point_of(const solid::Point3& p) { return {p.x, p.y, p.z}; }

}  // namespace

std::expected<std::optional<std::vector<ExchangePart>>, session::SessionError> partition_by_source(
    const ProductionJob& job, const ExchangePart& part, const session::ProgressHandle& progress) {
  const auto& primary = part.provenance.primary_sources;
  if (primary.size() < 2) return NotSplit{};
  const auto flat_of = [&](std::uint64_t s) {
    return s < job.source_paths.size() && job.source_paths[s].flat;
  };

  std::map<std::uint64_t, Appearance> appearances;
  for (const auto& object : job.sources.objects)
    if (primary.contains(object.node))
      appearances[object.node] = {object.material_name, flat_of(object.node)};
  std::size_t references = 0;
  for (const std::uint64_t s : primary)
    if (s < job.source_paths.size() && job.source_paths[s].reference) ++references;
  std::set<Appearance> distinct;
  for (const auto& [s, look] : appearances) distinct.insert(look);
  // Sources that all look alike are still separated when at least two of them are references; with
  // one reference or none the part stays whole.
  if (distinct.size() <= 1 && references < 2) return NotSplit{};

  // A polygon of n corners counts as n - 2 triangles, so sizes 4, 3 and 6 add up to 7. Sizes below
  // 2 are left out because the unsigned subtraction would wrap. The sum also sets the table's
  // reserve.
  std::uint64_t budget = 0;
  for (const auto& object : job.sources.objects)
    if (appearances.contains(object.node) && object.facet)
      for (const std::int32_t n : object.facet->polygon_sizes)
        if (n >= 2) budget += static_cast<std::uint64_t>(n) - 2;
  if (budget > kPartitionFacetBudget) return NotSplit{};

  std::unordered_map<FinishedTriangleKey, SourceEntry, KeyHash> table;
  table.reserve(budget);
  for (const auto& object : job.sources.objects) {
    const auto look = appearances.find(object.node);
    if (look == appearances.end()) continue;
    if (auto stage = progress.set_stage(kSourceTrianglesStage); !stage)
      return std::unexpected(stage.error());
    // Without facets this object's triangles could not be found in the table, so no split is
    // attempted.
    if (!object.facet) return NotSplit{};
    const auto positions = placed_positions(object);
    const bool mirrored = placed_mirrored(object);
    const auto& corners = object.facet->polygon_indices;
    std::uint64_t start = 0;
    for (const std::int32_t size : object.facet->polygon_sizes) {
      if (size < 0)
        return std::unexpected(
            production_export_error("out of range integral type conversion attempted"));
      const auto count = static_cast<std::uint64_t>(size);
      // `start` never passes the end of the indices, so the subtraction cannot wrap. With 10
      // indices and start at 8, a polygon of 3 fails because only 2 are left.
      if (count > corners.size() - start)
        return std::unexpected(production_export_error("来源外观面索引不完整"));
      const std::span<const std::uint32_t> polygon(corners.data() + start, count);
      start += count;
      auto triangles = triangulate_exchange_polygon(positions, polygon, object.points);
      if (!triangles) return std::unexpected(std::move(triangles.error()));
      for (const auto& [a, b, c] : *triangles) {
        // Mirroring reverses the winding, so b and c change places to turn the triangle back
        // before its key is made.
        const std::array<std::uint32_t, 3> order =
            mirrored ? std::array{a, c, b} : std::array{a, b, c};
        auto key = finished_triangle_key(
            job, {point_of(positions[order[0]]), point_of(positions[order[1]]),
                  point_of(positions[order[2]])});
        if (!key) return std::unexpected(std::move(key.error()));
        // The first object to produce a key keeps it. When a later one has the same look the entry
        // stays unique, and the triangle goes to the earlier object in job order.
        const auto [entry, inserted] = table.try_emplace(*key, SourceEntry{object.node, true});
        if (!inserted && entry->second.unique &&
            appearances.at(entry->second.source) != look->second)
          entry->second.unique = false;
      }
    }
  }

  const auto& mesh = part.mesh;
  // An ordered map gives the pieces in ascending source order, independent of the hash table. A
  // source that matches no finished triangle gets no piece.
  std::map<std::uint64_t, std::vector<solid::Triangle>> groups;
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
    // Progress is checked on the first triangle and then on every 4096th, so that a stop is
    // noticed without a call for each triangle.
    if (t % 4096 == 0)
      if (auto stage = progress.set_stage(kFinishedTrianglesStage); !stage)
        return std::unexpected(stage.error());
    const auto& triangle = mesh.triangles[t];
    std::array<std::array<double, 3>, 3> points;
    for (std::size_t i = 0; i < 3; ++i) {
      if (triangle[i] >= mesh.positions.size())
        return std::unexpected(production_export_error("交换部件的面索引超出顶点范围"));
      points[i] = point_of(mesh.positions[triangle[i]]);
    }
    auto key = finished_triangle_key(job, points);
    if (!key) return std::unexpected(std::move(key.error()));
    const auto found = table.find(*key);
    if (found == table.end() || !found->second.unique) return NotSplit{};
    groups[found->second.source].push_back(triangle);
  }

  std::vector<ExchangePart> partitions;
  for (const auto& [source, triangles] : groups) {
    ExchangePart piece;
    std::unordered_map<std::uint32_t, std::uint32_t> renumbered;
    renumbered.reserve(triangles.size() * 3);
    piece.mesh.triangles.reserve(triangles.size());
    for (const auto& triangle : triangles) {
      solid::Triangle out{};
      for (std::size_t i = 0; i < 3; ++i) {
        // Vertices are numbered in the order they are first met: (7, 2, 9) and (9, 2, 4) become
        // (0, 1, 2) and (2, 1, 3). A vertex used by two sources is copied into both pieces.
        const auto [it, fresh] = renumbered.try_emplace(
            triangle[i], static_cast<std::uint32_t>(piece.mesh.positions.size()));
        if (fresh) piece.mesh.positions.push_back(mesh.positions[triangle[i]]);
        out[i] = it->second;
      }
      piece.mesh.triangles.push_back(out);
    }
    auto& provenance = piece.provenance;
    provenance = part.provenance;
    // Sources that are not primary stay with every piece. With all = {1, 2, 9} and primary = {1,
    // 2}, the piece for 2 ends with all = {2, 9} and primary = {2}.
    for (const std::uint64_t s : part.provenance.primary_sources) provenance.all_sources.erase(s);
    provenance.all_sources.insert(source);
    provenance.primary_sources = {source};
    provenance.material_name = appearances.at(source).material_name;
    provenance.primary_material_names = {provenance.material_name};
    // A source without a node entry falls back to the layer of the undivided part.
    piece.layer = source < job.sources.nodes.size()
                      ? static_cast<std::uint32_t>(job.sources.nodes[source].layer)
                      : part.layer;
    partitions.push_back(std::move(piece));
  }
  return partitions;
}

}  // namespace ov::production::appearance
