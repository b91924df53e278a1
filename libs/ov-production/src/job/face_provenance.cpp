/*
 * Records which scene objects and materials an exchange part came from, in sets for the whole part
 * and as one source key per face. A native part starts with a single source; merging a cutter
 * widens only the complete sets, while the primary sets stay those of the base. Composing several
 * parts unites both kinds of set and strings their face keys together in part order.
 */
#include "ov-production/job/face_provenance.hpp"

#include <algorithm>
#include <utility>

#include "ov-production/errors.hpp"
#include "ov-core/stop.hpp"

namespace ov::production {

// Equal keys collapse to one: {7, 7, 7} becomes Uniform{7}, {7, 8} stays PerFace. An empty list
// stays PerFace too, because all_of is true for it and front() would have nothing to read.
std::shared_ptr<const FaceSources> FaceSources::compact(std::vector<std::uint64_t> keys) {
  if (!keys.empty() &&
      std::all_of(keys.begin(), keys.end(), [&](std::uint64_t k) { return k == keys.front(); })) {
    return std::make_shared<const FaceSources>(Uniform{keys.front()});
  }
  return std::make_shared<const FaceSources>(PerFace{std::move(keys)});
}

PartProvenance native_part_provenance(const scene::SceneObject& object) {
  const std::uint64_t source = object.node;
  core::require(source < kSourceIndexLimit, "assertion failed: slot < 0x8000_0000");
  PartProvenance out;
  out.material_name = object.material_name;
  out.face_sources =
      std::make_shared<const FaceSources>(FaceSources::Uniform{source * kSingleSourceKeyFactor});
  out.primary_sources = {source};
  out.all_sources = {source};
  out.primary_material_names = {object.material_name};
  out.material_names = {object.material_name};
  out.derived = false;
  return out;
}

PartProvenance merge_cutter_provenance(const PartProvenance& base, const PartProvenance& cutter) {
  // The face keys are carried over with the copy, so they still describe the base's faces.
  PartProvenance out = base;
  out.all_sources.insert(cutter.all_sources.begin(), cutter.all_sources.end());
  out.material_names.insert(cutter.material_names.begin(), cutter.material_names.end());
  out.derived = true;
  return out;
}

std::expected<std::vector<std::uint64_t>, session::SessionError> expand_face_sources(
    const FaceSources& sources, std::uint64_t count) {
  if (const auto* uniform = std::get_if<FaceSources::Uniform>(&sources.form())) {
    return std::vector<std::uint64_t>(static_cast<std::size_t>(count), uniform->key);
  }
  const auto& keys = std::get<FaceSources::PerFace>(sources.form()).keys;
  // Only the per-face form has a length to check; a uniform key fits any count.
  if (keys.size() != count)
    return std::unexpected(production_export_error("成品逐面来源数量与几何不一致"));
  return keys;
}

std::expected<PartProvenance, session::SessionError> compose_provenance(
    std::span<const ExchangePart> parts) {
  PartProvenance out;
  if (!parts.empty()) out = parts.front().provenance;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const PartProvenance& p = parts[i].provenance;
    out.primary_sources.insert(p.primary_sources.begin(), p.primary_sources.end());
    out.all_sources.insert(p.all_sources.begin(), p.all_sources.end());
    out.primary_material_names.insert(p.primary_material_names.begin(),
                                      p.primary_material_names.end());
    out.material_names.insert(p.material_names.begin(), p.material_names.end());
  }
  out.derived = (!parts.empty() && parts.front().provenance.derived) || parts.size() >= 2;

  std::vector<std::uint64_t> keys;
  for (const ExchangePart& part : parts) {
    // One part without face keys leaves the whole without them, since a partial list would not
    // line up with the triangles. The sets gathered above are still returned, and this is no
    // error.
    if (!part.provenance.face_sources) {
      out.face_sources = nullptr;
      return out;
    }
    auto expanded = expand_face_sources(*part.provenance.face_sources, part.mesh.triangles.size());
    if (!expanded) return std::unexpected(std::move(expanded.error()));
    keys.insert(keys.end(), expanded->begin(), expanded->end());
  }
  out.face_sources = FaceSources::compact(std::move(keys));
  return out;
}

}  // namespace ov::production
