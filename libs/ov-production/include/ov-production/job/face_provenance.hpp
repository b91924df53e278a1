// Where the parts of a production export come from: the sources of every part and, per
// triangle, the source that supplies its material (high half of the key) and its geometry
// (low half). Made when a source becomes a part, combined when parts are composed or cut.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ov-session/session_error.hpp"
#include "ov-scene/scene_root_lists.hpp"
#include "ov-solid/representation.hpp"

namespace ov::production {

// A part made from one source carries source x kSingleSourceKeyFactor on every face: both
// halves of the key name the source.
inline constexpr std::uint64_t kSingleSourceKeyFactor = 0x1'0000'0001;
// Source indices stay below 2^31, so bit 63 of a key is always clear.
inline constexpr std::uint64_t kSourceIndexLimit = 0x8000'0000;

// The face keys of one part's triangles. Immutable; shared between provenance records.
class FaceSources {
 public:
  // One key for every triangle, whatever the count.
  struct Uniform {
    std::uint64_t key = 0;
    friend bool operator==(const Uniform&, const Uniform&) = default;
  };
  // One key per triangle, in triangle order.
  struct PerFace {
    std::vector<std::uint64_t> keys;
    friend bool operator==(const PerFace&, const PerFace&) = default;
  };
  using Form = std::variant<Uniform, PerFace>;

  explicit FaceSources(Form form) : form_(std::move(form)) {}

  // Uniform when the list is non-empty and every key equals the first; otherwise PerFace taking
  // over the list (an empty list stays PerFace).
  static std::shared_ptr<const FaceSources> compact(std::vector<std::uint64_t> keys);

  const Form& form() const { return form_; }
  friend bool operator==(const FaceSources&, const FaceSources&) = default;

 private:
  Form form_;
};

using SharedFaceSources = std::shared_ptr<const FaceSources>;

// The sources and materials of one part. Copying shares `face_sources`.
struct PartProvenance {
  std::string material_name;
  SharedFaceSources face_sources;  // null: no per-face keys for this part
  std::set<std::uint64_t> primary_sources;
  std::set<std::uint64_t> all_sources;  // the primary ones and every cutter merged in
  std::set<std::string> primary_material_names;
  std::set<std::string> material_names;
  bool derived = false;  // made by combining more than one input
};

// One finished solid of the export: its mesh, where it comes from and the layer of its source.
struct ExchangePart {
  solid::SolidMesh mesh;
  PartProvenance provenance;
  std::uint32_t layer = 0;
};

// The provenance of a part made from `object` alone: key node x 0x1_0000_0001 on every face,
// the object's source as the only source, its material name as the only name. A source index of
// 2^31 or more is a broken promise of the caller and stops the program.
PartProvenance native_part_provenance(const scene::SceneObject& object);

// The base after `cutter` was subtracted: the cutter's sources and material names join
// `all_sources` and `material_names`; everything else stays the base's; derived.
PartProvenance merge_cutter_provenance(const PartProvenance& base, const PartProvenance& cutter);

// One key per triangle: `count` copies of a uniform key, or a copy of a per-face list of exactly
// `count` keys ("生产导出：成品逐面来源数量与几何不一致" otherwise).
std::expected<std::vector<std::uint64_t>, session::SessionError> expand_face_sources(
    const FaceSources& sources, std::uint64_t count);

// The provenance of the mesh made by concatenating `parts` in order: the first part's name and
// record with every further part's four sets united in; derived when two or more; face keys
// concatenated and compacted, or absent when any part has none. A failing expansion fails it.
std::expected<PartProvenance, session::SessionError> compose_provenance(std::span<const ExchangePart> parts);

}  // namespace ov::production
