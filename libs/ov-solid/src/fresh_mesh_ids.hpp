#pragma once
// Renumbering the mesh ids a Boolean drew while it ran, so that a result made out of turn
// carries ids drawn at its turn.
//
// A result's ids are either its operands' (drawn before it started) or ids it drew from the
// process-wide counter while it ran. Within one solid only the order of the ids tells runs
// apart, and the counter only grows, so a result made early and renumbered at its turn into
// a block drawn then holds ids in the same order, against every solid drawn before or after
// that turn, as the result made at its turn.

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "mesh-kernel/mesh_id.hpp"
#include "mesh-kernel/solid.hpp"

namespace ov::solid {

// The counter's next id, drawing none.
inline std::uint32_t mesh_id_mark() { return ov::kernel::next_mesh_id(0); }

// Renames every id of `solid` in [first, end) (the ids the counter handed out while it was
// made, as two mesh_id_mark() calls around its making bound them) to a block drawn now, in
// the same order: relation keys and their original ids, the triangles' mesh and original ids
// and the solid's own original id. False, and the solid untouched, when the counter wrapped
// while the solid was made or would wrap in the new block: the caller makes it again instead.
inline bool renumber_fresh_mesh_ids(ov::kernel::Solid& solid, std::uint32_t first,
                                    std::uint32_t end) {
  if (end < first) return false;
  const auto fresh = [&](std::int32_t id) {
    const auto u = static_cast<std::uint32_t>(id);
    return u >= first && u < end;
  };
  std::vector<std::uint32_t> drawn;
  for (const auto& [key, relation] : solid.relations) {
    if (fresh(key)) drawn.push_back(static_cast<std::uint32_t>(key));
    if (fresh(relation.original_id)) drawn.push_back(static_cast<std::uint32_t>(relation.original_id));
  }
  if (fresh(solid.original_id)) drawn.push_back(static_cast<std::uint32_t>(solid.original_id));
  // A triangle's ids are keys or originals of the relations in a whole solid; the scan also
  // covers any that are not, so that no id drawn while the solid was made is left behind.
  std::int32_t last_mesh = 0, last_original = 0;
  bool any = false;
  for (const ov::kernel::TriRef& ref : solid.tri_ref) {
    if (any && ref.mesh_id == last_mesh && ref.original_id == last_original) continue;
    any = true;
    last_mesh = ref.mesh_id;
    last_original = ref.original_id;
    if (fresh(ref.mesh_id)) drawn.push_back(static_cast<std::uint32_t>(ref.mesh_id));
    if (fresh(ref.original_id)) drawn.push_back(static_cast<std::uint32_t>(ref.original_id));
  }
  std::sort(drawn.begin(), drawn.end());
  drawn.erase(std::unique(drawn.begin(), drawn.end()), drawn.end());
  if (drawn.empty()) return true;
  const auto n = static_cast<std::uint32_t>(drawn.size());
  const std::uint32_t base = ov::kernel::next_mesh_id(n);
  if (base + n < base) return false;
  const auto rename = [&](std::int32_t& id) {
    if (!fresh(id)) return;
    const auto it = std::lower_bound(drawn.begin(), drawn.end(), static_cast<std::uint32_t>(id));
    id = static_cast<std::int32_t>(base + static_cast<std::uint32_t>(it - drawn.begin()));
  };
  std::map<std::int32_t, ov::kernel::Relation> relations;
  for (auto& [key, relation] : solid.relations) {
    std::int32_t k = key;
    rename(k);
    rename(relation.original_id);
    relations.emplace(k, relation);
  }
  solid.relations = std::move(relations);
  rename(solid.original_id);
  for (ov::kernel::TriRef& ref : solid.tri_ref) {
    rename(ref.mesh_id);
    rename(ref.original_id);
  }
  return true;
}

}  // namespace ov::solid
