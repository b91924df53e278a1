// Walks over the object trees of a document before anything is sampled: how strongly the
// placements on the way through references scale a root, which library slots a root reaches,
// whether a reference leads to solid geometry and whether a source holds flat-shaded facets.
// Every walk visits only shown Group members, in member order; entering a member or following a
// reference adds one level. Errors read "生产导出：" + the walk's message.
//
// A library slot reached many times is walked once per (slot, depth) (and, for the scale, per
// placement): results are those of the plain recursion, without its exponential cost on
// documents that share slots.
#pragma once

#include <cstdint>
#include <expected>
#include <set>

#include "orvacad-jcd/model.hpp"
#include "ov-session/session_error.hpp"
#include "ov-geometry/transform.hpp"
#include "ov-scene/gem_library.hpp"
#include "ov-solid/representation.hpp"

namespace ov::production {

inline constexpr std::uint32_t kSourceWalkDepthLimit = 64;
inline constexpr std::uint32_t kFlatFacetDepthLimit = 128;

// The largest stretch bound sqrt(R x C) (R, C the largest absolute row and column sums of the
// linear part) of every placement met on the way down, at least 1. Errors: "Reference depth
// exceeded" (depth above 64), "Reference library unavailable", "Invalid reference placement"
// (not finite), and the reference chain's own texts.
std::expected<double, session::SessionError> reference_placement_scale(const jcd::JcdObject& object,
                                                              const scene::GemLibrary* library,
                                                              const geometry::Mat4& placement,
                                                              std::uint32_t depth);

// Adds the slot of every library object the object's references reach (through shown members
// and library objects) to `slots`; a slot is walked when first inserted. Errors: "引用组嵌套过深"
// and the reference chain's texts; slots inserted before an error stay.
std::expected<void, session::SessionError> collect_library_slots(const jcd::JcdObject& object,
                                                        const scene::GemLibrary& library,
                                                        std::set<std::uint64_t>& slots,
                                                        std::uint32_t depth);

// True when the object reaches a Surface, Facet or Block (Curves and Axes do not). Every shown
// member is walked; every reference hop counts as a level. Errors: "引用或组嵌套过深" and the
// reference chain's texts.
std::expected<bool, session::SessionError> subtree_has_solid_geometry(const jcd::JcdObject& object,
                                                             const scene::GemLibrary& library,
                                                             std::uint32_t depth);

// True when the object holds a Facet whose smooth flag (0x20000) is clear; the first such
// member ends the walk. A Ref addresses `library` directly by its index. Errors:
// "交换法线来源嵌套超过128层", "交换法线来源引用不存在".
std::expected<bool, session::SessionError> subtree_has_flat_facets(const jcd::JcdObject& object,
                                                          const scene::GemLibrary* library,
                                                          std::uint32_t depth);

// The mesh as a Facet with `header`: every vertex through next_finished_point (fourth word 0),
// one polygon of 3 per triangle. The first refused vertex fails it.
std::expected<jcd::JcdObject, session::SessionError> facet_from_mesh(const solid::SolidMesh& mesh,
                                                            jcd::JcdObjectHeader header);

}  // namespace ov::production
