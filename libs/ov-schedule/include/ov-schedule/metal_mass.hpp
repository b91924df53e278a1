// How much metal a document holds: the visible Surfaces, Facets and Blocks minus what their
// subtracting Group members cut away, where a gem reference inside a subtracting member cuts the
// seat of its stone. Placed gems and objects carrying the exclusion flags are not metal. The
// document is never changed: the estimate hides what is not metal in a private clone of the
// object list and measures the clone's scene on the raster grid.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>

#include "orvacad-jcd/model.hpp"
#include "ov-session/session.hpp"
#include "ov-session/session_error.hpp"
#include "ov-core/cancel.hpp"
#include "ov-platform/system_status.hpp"
#include "ov-raster/render/scene_metal_mass.hpp"
#include "ov-scene/gem_library.hpp"

namespace ov::schedule {

using raster::MetalMassEstimate;

inline constexpr std::uint64_t kMassMinFreeMemory = 805'306'367;  // must be exceeded
inline constexpr std::uint64_t kMassMaxDocumentObjects = 16'384;
inline constexpr std::uint32_t kMassMaxDepth = 128;
inline constexpr std::uint64_t kMassMaxClonePoints = 1'000'000;
inline constexpr std::uint64_t kMassMaxCloneIndices = 4'000'000;
inline constexpr std::uint64_t kMassMaxCutterReferences = 512;
inline constexpr std::uint64_t kMassMaxPoints = 300'000;
inline constexpr std::uint64_t kMassMaxIndices = 1'200'000;
inline constexpr std::uint64_t kMassMaxContourPoints = 25'000;
// Flags-word bits 9 and 19: the object is not metal.
inline constexpr std::uint32_t kMassExclusionMask = 0x80200;

namespace metal_mass {

session::SessionError err_point_count_overflow();          // "估重点数溢出"
session::SessionError err_outline_point_count_overflow();  // "估重轮廓点数溢出"
session::SessionError err_index_count_overflow();          // "估重索引数溢出"
session::SessionError err_object_count_overflow();         // "估重对象数溢出"
session::SessionError err_missing_gem_library();           // "估重缺少宝石资料库"
session::SessionError err_reference_count_overflow();      // "估重引用数溢出"
session::SessionError err_out_of_memory();                 // "估重内存不足"
// "估重已取消" when the flag is set.
std::expected<void, session::SessionError> check_cancel(const core::CancelFlag* cancel);

}  // namespace metal_mass

// The running totals of one geometry pass.
struct MassExpansionTotals {
  std::uint64_t objects = 0;     // visited
  std::uint64_t references = 0;  // cutter references followed
  std::uint64_t points = 0;
  std::uint64_t indices = 0;
  std::uint64_t contour_points = 0;
};

// What an estimate takes from its surroundings; tests replace the memory figure, the clock and
// the coordinator.
struct MassEnvironment {
  std::function<std::optional<platform::MemoryStatus>()> memory;  // query_memory_status if empty
  raster::MassRunEnvironment raster;
};

// Refused when the smaller of the available physical memory and the available page file is at
// most 805,306,367 bytes ("可用内存不足，暂不能估重"); a failed query passes.
std::expected<void, session::SessionError> check_mass_free_memory(const MassEnvironment& environment);

// The walk over the whole object list before it is copied: at most 16,384 roots, 16,384 visited
// objects and 128 levels, 1,000,000 points and 4,000,000 Facet indices.
std::expected<void, session::SessionError> check_mass_clone_budget(std::span<const jcd::JcdEntry> objects,
                                                          const core::CancelFlag* cancel);

// Adds the three amounts to the totals (each sum checked for overflow), then refuses totals above
// 300,000 points, 1,200,000 indices or 25,000 contour points ("估重几何展开超过安全容量").
std::expected<void, session::SessionError> charge_expansion_budget(MassExpansionTotals& totals,
                                                          std::uint64_t points,
                                                          std::uint64_t indices,
                                                          std::uint64_t contour_points);

// Charges the metal geometry of `object` (and of the gem shapes that its subtracting members cut)
// to the totals and checks that it is complete.
std::expected<void, session::SessionError> collect_mass_geometry(
    MassExpansionTotals& totals, const jcd::JcdObject& object, std::int32_t state, bool in_cutter,
    bool forced, bool inside_gem_reference, const scene::GemLibrary* library, std::uint32_t depth,
    const core::CancelFlag* cancel);

// Hides what is not metal in `object` (a clone) and says whether it holds metal.
std::expected<bool, session::SessionError> expand_mass_objects(std::uint64_t& visits, jcd::JcdObject& object,
                                                      std::int32_t state, bool in_cutter,
                                                      std::uint32_t depth,
                                                      const core::CancelFlag* cancel);

// Hides `object` in the clone: the low half of its state word becomes 2, or 0xFF9F when it was
// negative as a signed 16-bit value or the object is a Group without members; the layer stays.
void hide_for_mass(jcd::JcdObject& object);

// Whether `layer` (0 to 19) is shown in a snapshot's layer table.
bool mass_layer_shown(const session::LayerState& layers, std::uint32_t state_word);

// The metal of the document: nothing when it has no object list or nothing shown is metal.
// Errors are SessionError::Command texts, except the render snapshot's own errors.
std::expected<std::optional<MetalMassEstimate>, session::SessionError> estimate_metal_mass(
    const session::DocumentEntry& entry, const core::CancelFlag* cancel,
    const MassEnvironment& environment = {});

}  // namespace ov::schedule
