// The one metal expansion walk behind the whole-model and the scoped estimates.
#pragma once

#include <cstdint>
#include <expected>

#include <optional>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "ov-schedule/metal_mass.hpp"
#include "ov-session/render_snapshot.hpp"
#include "ov-session/session_error.hpp"
#include "ov-core/cancel.hpp"

namespace ov::schedule::metal_mass {

// expand_mass_objects when `scoped` is false. When it is set, every object met outside a cutter
// is classified first: a global cutter stays shown with its members expanded inside a cutter,
// and a Group hidden for metal may hold no global cutter at any depth.
std::expected<bool, session::SessionError> expand_objects(std::uint64_t& visits, jcd::JcdObject& object,
                                                 std::int32_t state, bool in_cutter,
                                                 std::uint32_t depth,
                                                 const core::CancelFlag* cancel, bool scoped);

// The free-memory check, the document's 1 x 1 render snapshot and the clone budget of its
// object list, with the cancel checks between them.
std::expected<session::RenderSnapshot, session::SessionError> mass_snapshot(const session::DocumentEntry& entry,
                                                          const core::CancelFlag* cancel,
                                                          const MassEnvironment& environment);

// A copy of the object list with what is not metal hidden, or none when no root on a shown
// layer holds metal.
std::expected<std::optional<std::vector<jcd::JcdEntry>>, session::SessionError> expand_clone(
    const std::vector<jcd::JcdEntry>& objects, const session::LayerState& layers,
    const core::CancelFlag* cancel, bool scoped);

// The scene of a clone with the snapshot's gem library and layers.
scene::SceneRootLists clone_scene(std::span<const jcd::JcdEntry> clone,
                                  const session::RenderSnapshot& snapshot);

}  // namespace ov::schedule::metal_mass
