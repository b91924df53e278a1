// Booleans over exchange parts through the solid backend, carrying every triangle's face source
// key: faces that survive keep their keys, faces a cutter leaves on a difference or an
// intersection take the base's first source, so a cut face shows the material it was cut into.
// Errors are SessionError::Command "生产导出：" + the backend's text unless said otherwise.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "mesh-kernel/types_kernel_mesh.hpp"
#include "ov-session/session_error.hpp"
#include "ov-production/job/face_provenance.hpp"
#include "ov-solid/reference_face_sources.hpp"
#include "ov-solid/representation.hpp"

namespace ov::production {

// Operands of one attributed backend call: the accumulator and at most 31 more.
inline constexpr std::size_t kMaxBooleanOperands = 32;

// The solid backend operations the part Booleans use. The default forwards to ov::solid; tests
// record or script the calls.
class PartBackend {
 public:
  virtual ~PartBackend() = default;
  // attributed_grouped_union: no value when the backend declines.
  virtual std::expected<std::optional<solid::AttributedOperand>, solid::SolidError> grouped_union(
      solid::ReferenceSolidCache& cache,
      const std::vector<solid::AttributedOperand>& operands) const;
  // attributed_boolean of 2..32 operands, the first the base.
  virtual std::expected<solid::AttributedOperand, solid::SolidError> boolean(
      solid::ReferenceSolidCache& cache, kernel::BooleanOp op,
      const std::vector<solid::AttributedOperand>& operands) const;
  // boolean of operands the caller gives up (here: boolean itself; the real backend lets the
  // operands go once they are imported).
  virtual std::expected<solid::AttributedOperand, solid::SolidError> boolean_taking(
      solid::ReferenceSolidCache& cache, kernel::BooleanOp op,
      std::vector<solid::AttributedOperand> operands) const;
  // check_attributed_reference.
  virtual std::expected<void, solid::SolidError> check(
      solid::ReferenceSolidCache& cache, const solid::AttributedOperand& operand) const;
  // check of every operand in order, each answer in its slot (the real backend:
  // check_attributed_references, which makes the new imports side by side).
  virtual std::vector<std::expected<void, solid::SolidError>> check_each(
      solid::ReferenceSolidCache& cache,
      const std::vector<solid::AttributedOperand>& operands) const;
  // check_each of operands the caller gives up (here: check_each itself; the real backend's
  // new cache entries keep the operands instead of copies).
  virtual std::vector<std::expected<void, solid::SolidError>> check_each_taking(
      solid::ReferenceSolidCache& cache, std::vector<solid::AttributedOperand> operands) const;
  // The import check of a mesh without face sources (an equal import in the cache is reused).
  virtual std::expected<void, solid::SolidError> check_plain(solid::ReferenceSolidCache& cache,
                                                             const solid::SolidMesh& mesh) const;
  // The Boolean of 2..32 meshes without face sources.
  virtual std::expected<solid::SolidMesh, solid::SolidError> plain_boolean(
      solid::ReferenceSolidCache& cache, kernel::BooleanOp op,
      const std::vector<solid::SolidMesh>& meshes) const;
};

// The backend of the real evaluation.
const PartBackend& solid_part_backend();

// A Boolean's mesh and its face keys (none when an operand had none).
struct PartBooleanResult {
  solid::SolidMesh mesh;
  SharedFaceSources face_sources;
};

// The part as an operand of the attributed backend calls: copies of its mesh and its face keys
// expanded to one per triangle (expand_face_sources' error when they do not match). The part
// must have face keys.
std::expected<solid::AttributedOperand, session::SessionError> attributed_operand(const ExchangePart& part);

// attributed_operand of every part, in order; the first error ends the walk.
std::expected<std::vector<solid::AttributedOperand>, session::SessionError> attributed_operands(
    std::span<const ExchangePart> parts);

// Whether `part` imports into the solid kernel as a solid (with its face keys when it has them);
// the import stays in the cache. A face key count that differs from the triangles fails with
// expand_face_sources' error.
std::expected<void, session::SessionError> mesh_to_kernel_solid(
    const ExchangePart& part, solid::ReferenceSolidCache& cache,
    const PartBackend& backend = solid_part_backend());

// The parts `mesh_to_kernel_solid` accepts and those the backend refuses by a verdict on the
// mesh itself (open, not manifold, self-intersecting, not a valid operand), each list in input
// order. Any other failure of a check (an exhausted allocation or an internal error reported by
// the solid guard, a cancellation, a capacity) is the result, as is a face key count that
// differs from the triangles: such a part is no proven non-solid to be set aside.
std::expected<std::pair<std::vector<ExchangePart>, std::vector<ExchangePart>>, session::SessionError>
partition_export_items(std::vector<ExchangePart> parts, solid::ReferenceSolidCache& cache,
                       const PartBackend& backend = solid_part_backend());

// The Boolean of meshes without face keys: none gives an empty mesh; one is import-checked and
// copied; more are folded into an accumulator, at most 32 operands per call, ending as soon as
// the accumulator has no triangles.
std::expected<solid::SolidMesh, session::SessionError> fold_attributed_boolean(
    kernel::BooleanOp op, std::span<const solid::SolidMesh> meshes,
    solid::ReferenceSolidCache& cache, const PartBackend& backend = solid_part_backend());

namespace face_provenance {

// One Boolean over `parts` (for a difference the first is the base, the others cutters). No
// part: empty. One part: import-checked, its mesh copied and its face keys shared, whatever
// `op`. A part without face keys: fold_attributed_boolean, result without keys. Otherwise the
// keys are expanded; a union with `allow_grouped` first tries the backend's grouped union; a
// difference or intersection relabels every later operand's key to (key & 0xFFFF_FFFF) |
// (first base source << 32) when the first part has a base source; then the operands are folded
// 32 at a time, stopping at an empty accumulator. The result keys are compacted.
std::expected<PartBooleanResult, session::SessionError> boolean_items(
    kernel::BooleanOp op, std::span<const ExchangePart> parts, solid::ReferenceSolidCache& cache,
    bool allow_grouped, const PartBackend& backend = solid_part_backend());

// boolean_items on parts the caller gives up: their meshes become the operands instead of being
// copied (the parts are left empty), so a large part is not held twice during the Boolean. The
// result and the errors are boolean_items'.
std::expected<PartBooleanResult, session::SessionError> boolean_taking_items(
    kernel::BooleanOp op, std::vector<ExchangePart> parts, solid::ReferenceSolidCache& cache,
    bool allow_grouped, const PartBackend& backend = solid_part_backend());

}  // namespace face_provenance

}  // namespace ov::production
