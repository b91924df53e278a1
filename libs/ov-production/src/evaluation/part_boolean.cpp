/*
 * Runs Booleans and solidity checks on exchange parts through a replaceable backend, while keeping
 * track of which source each face came from. Parts with face sources become operands with one
 * 64-bit key per triangle, pass through the backend, and have their result keys compacted again;
 * if any part lacks them, the whole operation runs on plain meshes and the result has none. Long
 * operand lists are folded in batches. The taking variants consume their parts to save copies and
 * otherwise follow the same path as the copying ones.
 */
#include "ov-production/evaluation/part_boolean.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <variant>

#include "ov-production/errors.hpp"
#include "ov-core/stop.hpp"
#include "ov-solid/pooled_copy.hpp"

namespace ov::production {
namespace {

using kernel::BooleanOp;
using solid::AttributedOperand;
using solid::SolidError;
using solid::SolidMesh;

session::SessionError backend_error(const SolidError& error) { return command_from_error(error.message); }

// expand_face_sources, a large list's fresh pages first written on the pool: the 2M-triangle
// base's one key written out faulted in 16 MB one page after another on the calling thread.
std::expected<std::vector<std::uint64_t>, session::SessionError> expanded_keys(
    const FaceSources& sources, std::size_t count) {
  // The threshold is in keys, so the byte limit is divided by the eight bytes of a key. Shorter
  // lists are expanded on the calling thread.
  if (count < solid::kPooledCopyBytes / sizeof(std::uint64_t))
    return expand_face_sources(sources, count);
  if (const auto* uniform = std::get_if<FaceSources::Uniform>(&sources.form())) {
    std::vector<std::uint64_t> keys;
    keys.reserve(count);
    // Must stand between the reserve and the assign: the pages belong to the reserved block, and
    // the assign fits its capacity, so it writes to those same pages without reallocating.
    solid::touch_pages_on_pool(keys.data(), count * sizeof(std::uint64_t));
    keys.assign(count, uniform->key);
    return keys;
  }
  const auto& keys = std::get<FaceSources::PerFace>(sources.form()).keys;
  if (keys.size() != count) return expand_face_sources(sources, count);  // its refusal
  return solid::pooled_copy(keys);
}

// The backend's verdicts on a mesh itself: open, not manifold, self-intersecting, not a valid
// operand. Whatever else a check returns (the guard's report of an exhausted allocation or an
// internal error, a cancellation, a used-up id range, ids that no longer match the triangles, a
// result over the kernel's capacity) says nothing about the part.
constexpr std::array<std::string_view, 3> kVerdictPrefixes{
    "open reference Boolean operand:", "invalid reference Boolean operand",
    "reference Boolean vertex index out of range"};
constexpr std::array<std::string_view, 5> kVerdictStatuses{
    "Non-Finite Vertex", "Not Manifold", "Vertex Out of Bounds", "Not Closed",
    "Self-Intersecting Result"};
constexpr std::array<std::string_view, 2> kStatusPrefixes{"solid backend rejected geometry: ",
                                                          "attributed reference import: "};

// Tells a refusal caused by the mesh from any other failure by its text. The first list matches on
// the start alone. After a status prefix the whole remainder must match: "attributed reference
// import: Not Closed" leaves "Not Closed" and is a verdict, while the same prefix with an unlisted
// status is not. A changed backend wording therefore turns a refused part into a failed run.
bool is_mesh_verdict(const SolidError& error) {
  const std::string_view text = error.message;
  for (std::string_view prefix : kVerdictPrefixes)
    if (text.starts_with(prefix)) return true;
  for (std::string_view prefix : kStatusPrefixes) {
    if (!text.starts_with(prefix)) continue;
    const std::string_view status = text.substr(prefix.size());
    return std::find(kVerdictStatuses.begin(), kVerdictStatuses.end(), status) !=
           kVerdictStatuses.end();
  }
  return false;
}

// The backend's check of one part: nothing when it imports as a solid, else the backend's
// refusal; a face key count that differs from the triangles fails before the check.
std::expected<std::optional<SolidError>, session::SessionError> check_part(
    const ExchangePart& part, solid::ReferenceSolidCache& cache, const PartBackend& backend) {
  // Two kinds of failure stay separate: keys that do not expand are the outer error, and the
  // backend's refusal is the returned value. partition_export_items needs the distinction to sort
  // refused parts.
  std::expected<void, SolidError> checked;
  if (part.provenance.face_sources) {
    auto operand = attributed_operand(part);
    if (!operand) return std::unexpected(std::move(operand.error()));
    checked = backend.check(cache, *operand);
  } else {
    checked = backend.check_plain(cache, part.mesh);
  }
  if (checked) return std::nullopt;
  return std::move(checked.error());
}

// The source that cut faces take: the smallest base source of the first part.
std::optional<std::uint64_t> first_base_source(const ExchangePart& part) {
  // Without a base source keyed_boolean leaves the cut faces' keys as they are.
  if (part.provenance.primary_sources.empty()) return std::nullopt;
  return *part.provenance.primary_sources.begin();
}

// The accumulator folded with the remaining operands, 31 per call.
template <class Operand, class Call>
std::expected<Operand, session::SessionError> fold(std::vector<Operand> operands, Call call) {
  // The list must not be empty, since the front is read unchecked; the callers here handle shorter
  // lists themselves. A single operand would come back without any backend call.
  Operand accumulator = std::move(operands.front());
  std::size_t next = 1;
  while (next < operands.size()) {
    // One place in each call is taken by the accumulator. With 70 operands the calls take 31, 31
    // and 7 new ones, so three calls finish the list.
    const std::size_t k = std::min(operands.size() - next, kMaxBooleanOperands - 1);
    std::vector<Operand> batch;
    batch.reserve(k + 1);
    // The accumulator goes first in each batch, which matters for a difference: the later operands
    // are cut from the first one.
    batch.push_back(std::move(accumulator));
    for (std::size_t i = 0; i < k; ++i) batch.push_back(std::move(operands[next + i]));
    next += k;
    auto result = call(std::move(batch));
    if (!result) return std::unexpected(backend_error(result.error()));
    accumulator = std::move(*result);
    if (accumulator.triangles.empty()) break;
  }
  return accumulator;
}

}  // namespace

std::expected<std::optional<AttributedOperand>, SolidError> PartBackend::grouped_union(
    solid::ReferenceSolidCache& cache, const std::vector<AttributedOperand>& operands) const {
  return solid::attributed_grouped_union(cache, operands);
}

std::expected<AttributedOperand, SolidError> PartBackend::boolean(
    solid::ReferenceSolidCache& cache, BooleanOp op,
    const std::vector<AttributedOperand>& operands) const {
  return solid::attributed_boolean(cache, op, operands);
}

// Takes the operands by value but passes them on by reference, so a backend that overrides nothing
// here still works, only without saving copies.
std::expected<AttributedOperand, SolidError> PartBackend::boolean_taking(
    solid::ReferenceSolidCache& cache, BooleanOp op,
    std::vector<AttributedOperand> operands) const {
  return boolean(cache, op, operands);
}

std::expected<void, SolidError> PartBackend::check(solid::ReferenceSolidCache& cache,
                                                   const AttributedOperand& operand) const {
  return solid::check_attributed_reference(cache, operand);
}

std::vector<std::expected<void, SolidError>> PartBackend::check_each(
    solid::ReferenceSolidCache& cache, const std::vector<AttributedOperand>& operands) const {
  std::vector<std::expected<void, SolidError>> out;
  out.reserve(operands.size());
  // One answer per operand, in operand order and without stopping at a refusal; callers pair
  // answers with parts by index.
  for (const AttributedOperand& operand : operands) out.push_back(check(cache, operand));
  return out;
}

std::vector<std::expected<void, SolidError>> PartBackend::check_each_taking(
    solid::ReferenceSolidCache& cache, std::vector<AttributedOperand> operands) const {
  return check_each(cache, operands);
}

std::expected<void, SolidError> PartBackend::check_plain(solid::ReferenceSolidCache& cache,
                                                         const SolidMesh& mesh) const {
  return solid::check_reference_mesh(cache, mesh);
}

std::expected<SolidMesh, SolidError> PartBackend::plain_boolean(
    solid::ReferenceSolidCache& cache, BooleanOp op, const std::vector<SolidMesh>& meshes) const {
  return solid::reference_mesh_boolean(cache, op, meshes);
}

// Builds an operand from copies, leaving the part unchanged. The keys are expanded to one per
// triangle first, so a count mismatch is reported before the meshes are copied.
std::expected<AttributedOperand, session::SessionError> attributed_operand(const ExchangePart& part) {
  core::require(part.provenance.face_sources != nullptr,
                "an attributed operand needs a part with face sources");
  auto keys = expanded_keys(*part.provenance.face_sources, part.mesh.triangles.size());
  if (!keys) return std::unexpected(std::move(keys.error()));
  return AttributedOperand{solid::pooled_copy(part.mesh.positions),
                           solid::pooled_copy(part.mesh.triangles), std::move(*keys)};
}

// All or nothing: the first part whose keys do not expand discards the operands made so far.
std::expected<std::vector<AttributedOperand>, session::SessionError> attributed_operands(
    std::span<const ExchangePart> parts) {
  std::vector<AttributedOperand> operands;
  operands.reserve(parts.size());
  for (const ExchangePart& part : parts) {
    auto operand = attributed_operand(part);
    if (!operand) return std::unexpected(std::move(operand.error()));
    operands.push_back(std::move(*operand));
  }
  return operands;
}

namespace {

// The real backend: its checks of several parts make their imports side by side.
class SolidPartBackend final : public PartBackend {
 public:
  std::vector<std::expected<void, SolidError>> check_each(
      solid::ReferenceSolidCache& cache,
      const std::vector<AttributedOperand>& operands) const override {
    return solid::check_attributed_references(cache, operands);
  }
  std::vector<std::expected<void, SolidError>> check_each_taking(
      solid::ReferenceSolidCache& cache, std::vector<AttributedOperand> operands) const override {
    return solid::check_attributed_references_taking(cache, std::move(operands));
  }
  std::expected<AttributedOperand, SolidError> boolean_taking(
      solid::ReferenceSolidCache& cache, BooleanOp op,
      std::vector<AttributedOperand> operands) const override {
    return solid::attributed_boolean_taking(cache, op, std::move(operands));
  }
};

}  // namespace

const PartBackend& solid_part_backend() {
  // Built on first use and shared from then on; initialisation of a function-local static is
  // thread-safe in C++.
  static const SolidPartBackend backend;
  return backend;
}

// Only the verdict is kept, not the imported solid. Both a key mismatch and a refusal by the
// backend become errors here, unlike in partition_export_items, where a refusal of the mesh merely
// sorts the part.
std::expected<void, session::SessionError> mesh_to_kernel_solid(const ExchangePart& part,
                                                       solid::ReferenceSolidCache& cache,
                                                       const PartBackend& backend) {
  auto checked = check_part(part, cache, backend);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (*checked) return std::unexpected(backend_error(**checked));
  return {};
}

std::expected<std::pair<std::vector<ExchangePart>, std::vector<ExchangePart>>, session::SessionError>
partition_export_items(std::vector<ExchangePart> parts, solid::ReferenceSolidCache& cache,
                       const PartBackend& backend) {
  // The first list takes the parts that import as solids, the second those refused for their mesh.
  // Each list keeps the input order.
  std::pair<std::vector<ExchangePart>, std::vector<ExchangePart>> out;
  const bool all_keyed = std::all_of(parts.begin(), parts.end(), [](const ExchangePart& p) {
    return p.provenance.face_sources != nullptr;
  });
  // Checked together, each answer as the checks one by one would give it; a part whose face
  // keys do not expand is met one by one, where its error comes at its turn.
  std::optional<std::vector<AttributedOperand>> operands;
  // A failure to expand is deliberately not returned here: the loop at the end meets it again,
  // after any error that an earlier part gives.
  if (parts.size() >= 2 && all_keyed)
    if (auto made = attributed_operands(parts)) operands = std::move(*made);
  if (operands) {
    auto checked = backend.check_each_taking(cache, std::move(*operands));
    operands.reset();
    // The answers are matched to parts by index, so a shorter list would be read past its end.
    core::require(checked.size() == parts.size(), "a part check answers for every part");
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // Only a verdict on the mesh may send a part to the second list. Anything else, such as a
      // cancellation, ends the call, or good parts would be sorted as bad ones.
      if (!checked[i] && !is_mesh_verdict(checked[i].error()))
        return std::unexpected(backend_error(checked[i].error()));
      (checked[i] ? out.first : out.second).push_back(std::move(parts[i]));
    }
    return out;
  }
  for (ExchangePart& part : parts) {
    auto checked = check_part(part, cache, backend);
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (*checked && !is_mesh_verdict(**checked)) return std::unexpected(backend_error(**checked));
    (*checked ? out.second : out.first).push_back(std::move(part));
  }
  return out;
}

// Plain counterpart of the keyed Boolean: no meshes give an empty mesh, one is checked and
// returned as it is, and more are folded.
std::expected<SolidMesh, session::SessionError> fold_attributed_boolean(BooleanOp op,
                                                               std::span<const SolidMesh> meshes,
                                                               solid::ReferenceSolidCache& cache,
                                                               const PartBackend& backend) {
  if (meshes.empty()) return SolidMesh{};
  if (meshes.size() == 1) {
    if (auto checked = backend.check_plain(cache, meshes.front()); !checked)
      return std::unexpected(backend_error(checked.error()));
    return meshes.front();
  }
  return fold(
      std::vector<SolidMesh>(meshes.begin(), meshes.end()),
      [&](const std::vector<SolidMesh>& batch) { return backend.plain_boolean(cache, op, batch); });
}

namespace face_provenance {

namespace {

// The keyed Boolean of boolean_items on operands already made; `base`: the first part's base
// source for a difference or intersection.
std::expected<PartBooleanResult, session::SessionError> keyed_boolean(
    BooleanOp op, std::vector<AttributedOperand> operands, std::optional<std::uint64_t> base,
    solid::ReferenceSolidCache& cache, bool allow_grouped, const PartBackend& backend) {
  const auto finish = [](AttributedOperand result) {
    return PartBooleanResult{{std::move(result.positions), std::move(result.triangles)},
                             FaceSources::compact(std::move(result.face_sources))};
  };

  if (op == BooleanOp::Union && allow_grouped) {
    // The operands are lent, not moved, because an empty answer means the grouped union declined
    // and the fold below still needs them.
    auto grouped = backend.grouped_union(cache, operands);
    if (!grouped) return std::unexpected(backend_error(grouped.error()));
    if (*grouped) return finish(std::move(**grouped));
  }
  if (op != BooleanOp::Union && base) {
    // Replaces the upper 32 bits of each later operand's keys and keeps the lower ones. With base
    // 5, key 0x00000002'00000007 becomes 0x00000005'00000007, so faces left by a cutting part
    // count as the first part's source.
    const std::uint64_t high = *base << 32;
    for (std::size_t i = 1; i < operands.size(); ++i)
      for (std::uint64_t& key : operands[i].face_sources) key = (key & 0xFFFF'FFFFu) | high;
  }
  bool first_batch = true;
  auto result = fold(std::move(operands), [&](std::vector<AttributedOperand> batch) {
    // From the second batch on, the first operand is the running result, which only this
    // batch reads: its import takes the cache's entry instead of copying it.
    if (!first_batch) cache.hand_over(batch.front());
    first_batch = false;
    return backend.boolean_taking(cache, op, std::move(batch));
  });
  if (!result) return std::unexpected(std::move(result.error()));
  return finish(std::move(*result));
}

bool all_keyed(std::span<const ExchangePart> parts) {
  return std::all_of(parts.begin(), parts.end(),
                     [](const ExchangePart& p) { return p.provenance.face_sources != nullptr; });
}

}  // namespace

// One part is only checked and returned with its own mesh and face sources. For more, a single
// part without face sources makes the whole operation plain.
std::expected<PartBooleanResult, session::SessionError> boolean_items(BooleanOp op,
                                                             std::span<const ExchangePart> parts,
                                                             solid::ReferenceSolidCache& cache,
                                                             bool allow_grouped,
                                                             const PartBackend& backend) {
  if (parts.empty()) return PartBooleanResult{};
  if (parts.size() == 1) {
    if (auto checked = mesh_to_kernel_solid(parts.front(), cache, backend); !checked)
      return std::unexpected(std::move(checked.error()));
    return PartBooleanResult{parts.front().mesh, parts.front().provenance.face_sources};
  }
  if (!all_keyed(parts)) {
    std::vector<SolidMesh> meshes;
    meshes.reserve(parts.size());
    for (const ExchangePart& part : parts) meshes.push_back(part.mesh);
    auto mesh = fold_attributed_boolean(op, meshes, cache, backend);
    if (!mesh) return std::unexpected(std::move(mesh.error()));
    // The null face sources mark a result that cannot serve as a keyed operand later.
    return PartBooleanResult{std::move(*mesh), nullptr};
  }

  auto walked = attributed_operands(parts);
  if (!walked) return std::unexpected(std::move(walked.error()));
  const auto base = op != BooleanOp::Union ? first_base_source(parts.front()) : std::nullopt;
  return keyed_boolean(op, std::move(*walked), base, cache, allow_grouped, backend);
}

// Moves positions and triangles out of the parts instead of copying them. The parts are consumed
// even when a later one fails to expand, so a caller cannot fall back on them.
std::expected<PartBooleanResult, session::SessionError> boolean_taking_items(
    BooleanOp op, std::vector<ExchangePart> parts, solid::ReferenceSolidCache& cache,
    bool allow_grouped, const PartBackend& backend) {
  // These cases need whole parts: boolean_items checks a single one and uses plain meshes where
  // face sources are missing.
  if (parts.size() < 2 || !all_keyed(parts))
    return boolean_items(op, parts, cache, allow_grouped, backend);
  // Read before the loop, which empties the first part along with the rest.
  const auto base = op != BooleanOp::Union ? first_base_source(parts.front()) : std::nullopt;
  std::vector<AttributedOperand> operands;
  operands.reserve(parts.size());
  for (ExchangePart& part : parts) {
    // The triangle count is needed here, so the keys are expanded before the triangles are moved
    // away.
    auto keys = expanded_keys(*part.provenance.face_sources, part.mesh.triangles.size());
    if (!keys) return std::unexpected(std::move(keys.error()));
    operands.push_back(AttributedOperand{std::move(part.mesh.positions),
                                         std::move(part.mesh.triangles), std::move(*keys)});
    // Drops what is left of the part, including its compact face sources, before the next part's
    // keys are expanded, which keeps peak memory lower.
    part = ExchangePart{};
  }
  return keyed_boolean(op, std::move(operands), base, cache, allow_grouped, backend);
}

}  // namespace face_provenance

}  // namespace ov::production
