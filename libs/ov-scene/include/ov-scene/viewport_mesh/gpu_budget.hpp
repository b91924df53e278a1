// The memory accountant of one preparation of GPU geometry: every list that grows and every
// buffer that will be uploaded is charged before it is allocated, against the device's largest
// buffer and the allowance of the whole preparation, and every check is a cancellation point.
#pragma once

#include <cstdint>
#include <expected>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ov-core/cancel.hpp"
#include "ov-scene/viewport_mesh/gpu_records.hpp"

namespace ov::scene {

inline constexpr std::uint64_t kGpuVertexSlot = 68;
inline constexpr std::uint64_t kGpuIndexSlot = 4;
inline constexpr std::uint64_t kGpuInstanceSlot = 160;

using BudgetResult = std::expected<void, std::string>;

struct DynamicGpuBudget {
  std::uint64_t device_limit = 0;
  std::uint64_t allowance = 0;
  const core::CancelFlag* cancel = nullptr;
  std::uint64_t scene_bytes = 0;  // only grows
  std::uint64_t prep_bytes = 0;   // working bytes of the object being prepared

  BudgetResult check_cancel() const;
  BudgetResult check_peak(std::uint64_t bytes) const;
  BudgetResult charge_scene(std::uint64_t bytes);
  BudgetResult charge_buffer(std::uint64_t count, std::uint64_t element_size);
  BudgetResult reserve_vertices(std::vector<GpuVertex>& list, std::uint64_t additional);
  BudgetResult reserve_indices(std::vector<std::uint32_t>& list, std::uint64_t additional);
  BudgetResult charge_append(std::uint64_t vertex_count, std::uint64_t index_count,
                             std::uint64_t points, std::uint64_t triangles, std::uint64_t extra);

  // The capacity a list of `slot`-byte elements may grow to for `needed` elements.
  std::uint64_t growth_target(std::uint64_t slot, std::uint64_t needed,
                              std::uint64_t capacity) const;
};

// Grows a list to exactly `target` slots, reporting a refused allocation as text.
template <class List>
BudgetResult grow_gpu_list(List& list, std::uint64_t target) {
  try {
    list.reserve(static_cast<typename List::size_type>(target));
  } catch (const std::length_error&) {
    return std::unexpected(
        "GPU buffer allocation: memory allocation failed because the computed capacity exceeded "
        "the collection's maximum");
  } catch (const std::bad_alloc&) {
    return std::unexpected(
        "GPU buffer allocation: memory allocation failed because the memory allocator returned an "
        "error");
  }
  return {};
}

BudgetResult push_gpu_instance(DynamicGpuBudget& budget, std::vector<GpuInstance>& instances,
                               const GpuInstance& instance);

}  // namespace ov::scene
