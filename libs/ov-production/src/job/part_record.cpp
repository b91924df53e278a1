/*
 * Builds the JSON record that describes one exchange part. Source slots are turned into path
 * texts, the sorted path lists are hashed into the part's id, and the id then names both the
 * record and its mesh file. The path lists must therefore be final before the id is made.
 */
#include "ov-production/job/part_record.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "ov-production/errors.hpp"
#include "ov-core/hash.hpp"

namespace ov::production {
namespace {

// Texts sorted by their bytes, each once.
nlohmann::json sorted_unique(std::vector<std::string> texts) {
  // Sorting comes first because unique only drops neighbours. Byte order puts "10/0" before "2",
  // and the fixed order keeps the hashed id independent of slot order.
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

std::string_view role_of(const ProductionJob& job, const std::vector<std::uint64_t>& valid) {
  // all_of is true for an empty list, so without this line a part with no valid source would be
  // called a gem.
  if (valid.empty()) return "component";
  const auto all = [&](bool ExchangeSourcePath::*flag) {
    return std::all_of(valid.begin(), valid.end(),
                       [&](std::uint64_t s) { return job.source_paths[s].*flag; });
  };
  // Every source must carry the flag: two gems give "gem", a gem with an unflagged source gives
  // "body". Sources that are both gem and reference count as gems, as this test runs first.
  if (all(&ExchangeSourcePath::gem)) return "gem";
  if (all(&ExchangeSourcePath::reference)) return "component";
  return "body";
}

std::string_view name_word(std::string_view role) {
  if (role == "body") return "Body";
  if (role == "gem") return "Gem";
  return "Part";
}

}  // namespace

nlohmann::json matrix_values_json(const geometry::Mat4& matrix) {
  nlohmann::json out = nlohmann::json::array();
  for (const float v : matrix.m) {
    // JSON has no NaN or infinity; null holds the place so that the other entries keep their
    // positions.
    if (std::isfinite(v))
      out.push_back(static_cast<double>(v));
    else
      out.push_back(nullptr);
  }
  return out;
}

std::expected<std::string, session::SessionError> exchange_part_id(std::int32_t layer, std::string_view mode,
                                                          std::uint64_t record_index,
                                                          const nlohmann::json& primary_paths,
                                                          const nlohmann::json& source_paths) {
  // nlohmann::json keeps object keys sorted, so the hashed text does not depend on the order
  // written here. Renaming a key or writing a value differently changes the ids.
  const nlohmann::json identity = {{"layer", layer},
                                   {"mode", mode},
                                   {"part", record_index},
                                   {"primary_source_paths", primary_paths},
                                   {"source_paths", source_paths}};
  std::string text;
  try {
    text = identity.dump();
  } catch (const nlohmann::json::exception& e) {
    // Only text that is not UTF-8 cannot be written.
    doc::json::ReadError error;
    error.message = e.what();
    return std::unexpected(command_from_json_error(error));
  }
  const auto digest = core::hash::sha256(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // Of the 64 hex digits of a SHA-256 the first 24 (96 bits) are kept, so an id has 27 characters.
  return "KZ-" + core::hash::digest_hex(digest).substr(0, 24);
}

std::expected<std::string, session::SessionError> exchange_record_id(const nlohmann::json& record) {
  // find also returns end() for a value that is not an object, so that case gets the same error.
  const auto id = record.find("id");
  if (id == record.end() || !id->is_string())
    return std::unexpected(production_export_error("交换对象缺少身份"));
  return id->get<std::string>();
}

std::expected<nlohmann::json, session::SessionError> exchange_part_record(const ProductionJob& job,
                                                                 const ExchangePart& part,
                                                                 std::uint64_t record_index,
                                                                 std::string_view mode) {
  const auto& provenance = part.provenance;
  const auto slots = job.source_paths.size();
  std::vector<std::uint64_t> valid_primary;
  // Slots past the end of source_paths are left out, which lets role_of and the loop below index
  // without a check.
  for (const std::uint64_t s : provenance.primary_sources)
    if (s < slots) valid_primary.push_back(s);

  const std::string_view role = role_of(job, valid_primary);
  std::vector<std::string> primary_texts;
  std::set<std::uint64_t> roots;
  bool flat = false;
  for (const std::uint64_t s : valid_primary) {
    primary_texts.push_back(job.source_paths[s].path);
    roots.insert(job.source_paths[s].root_index);
    // One flat source is enough to make the whole part flat.
    flat = flat || job.source_paths[s].flat;
  }
  std::vector<std::string> all_texts;
  for (const std::uint64_t s : provenance.all_sources)
    if (s < slots) all_texts.push_back(job.source_paths[s].path);
  const auto primary_paths = sorted_unique(std::move(primary_texts));
  const auto source_paths = sorted_unique(std::move(all_texts));

  // The layer word is stored unsigned but is the source's signed layer number.
  const auto layer = static_cast<std::int32_t>(part.layer);
  auto id = exchange_part_id(layer, mode, record_index, primary_paths, source_paths);
  if (!id) return std::unexpected(std::move(id.error()));

  nlohmann::json mapping = nullptr;
  // With several primary sources there is no single mapping to report, so it stays null, as it
  // does when no object carries the node. The count is of the whole set, including slots filtered
  // out above.
  if (provenance.primary_sources.size() == 1) {
    const std::uint64_t only = *provenance.primary_sources.begin();
    for (const auto& object : job.sources.objects)
      if (object.node == only) {
        mapping = {{"inverse_matrix", matrix_values_json(object.mapping_matrix)},
                   {"mode", object.mapping_mode}};
        break;
      }
  }

  // Numbers in names start at 1: a body with record_index 0 is "Body 0001".
  return nlohmann::json{
      {"derived", provenance.derived},
      {"id", *id},
      {"identity_kind", provenance.derived ? "evaluated_result" : "source_component_mesh"},
      {"kind", "mesh"},
      {"layer", layer},
      {"material_attribution",
       provenance.primary_sources.size() <= 1 ? "base" : "first_base_of_merged_result"},
      {"material_binding", provenance.primary_material_names.size() < 2 ? "source" : "mixed"},
      {"material_mapping", mapping},
      {"material_name", provenance.material_name},
      {"material_sources", provenance.material_names},
      {"mesh", *id + ".stl"},
      {"name", fmt::format("{} {:04}", name_word(role), record_index + 1)},
      {"normal_policy", flat ? "flat" : "smooth"},
      {"normal_policy_basis", kNormalPolicyBasis},
      {"primary_source_paths", primary_paths},
      {"role", role},
      {"source_paths", source_paths},
      {"source_root_arenas", roots},
  };
}

}  // namespace ov::production
