/*
 * Keeps GPU geometry within a per-buffer device limit and a total byte allowance. The budget
 * counts bytes held by the scene and bytes held by preparation; a request is first tested as a
 * temporary peak on top of both, and then charged to the scene. Lists grow through the same
 * checks, with capacity rather than length being charged. Arithmetic is tested for overflow before
 * it is done, and failures come back as error text.
 */
#include "ov-scene/viewport_mesh/gpu_budget.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace ov::scene {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kElementLimit = 1ull << 32;

bool add_overflows(std::uint64_t a, std::uint64_t b) { return a > kMax - b; }
// Dividing avoids the very overflow being tested for; the a != 0 test guards the division.
bool mul_overflows(std::uint64_t a, std::uint64_t b) { return a != 0 && b > kMax / a; }

std::unexpected<std::string> buffer_too_big(std::uint64_t bytes, std::uint64_t device_limit) {
  return std::unexpected(fmt::format("dynamic GPU budget: buffer needs {} bytes, device permits {}",
                                     bytes, device_limit));
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Makes room for additional elements, doing nothing if the capacity suffices. Otherwise it picks a
// target, tests the peak, grows the list and charges the added capacity.
template <class T>
BudgetResult reserve_list(DynamicGpuBudget& budget, std::vector<T>& list, std::uint64_t slot,
                          std::uint64_t additional) {
  const std::uint64_t length = list.size();
  const std::uint64_t capacity = list.capacity();
  if (add_overflows(length, additional)) {
    return std::unexpected("dynamic GPU budget: capacity overflow");
  }
  const std::uint64_t needed = length + additional;
  if (needed <= capacity) return {};
  if (mul_overflows(needed, slot))
    return std::unexpected("dynamic GPU budget: buffer size overflow");
  if (needed >= kElementLimit || needed * slot > budget.device_limit) {
    return buffer_too_big(needed * slot, budget.device_limit);
  }
  const std::uint64_t target = budget.growth_target(slot, needed, capacity);
  // The tests above already fit needed to the device and element limits, so it is the allowance
  // that falls short here. Calling check_peak yields the message with the byte figures.
  if (target < needed) {
    if (auto peak = budget.check_peak(needed * slot); !peak) return peak;
    return std::unexpected("dynamic GPU budget: device capacity exhausted");
  }
  // Old and new storage exist together while the list moves, so the peak takes the full new size
  // but the charge just the difference. Growing from 100 to 200 slots of 4 bytes tests 800 and
  // charges 400.
  if (auto peak = budget.check_peak(target * slot); !peak) return peak;
  if (auto grown = grow_gpu_list(list, target); !grown) return grown;
  return budget.charge_scene((target - capacity) * slot);
}

}  // namespace

BudgetResult DynamicGpuBudget::check_cancel() const {
  if (core::is_cancelled(cancel)) return std::unexpected("GPU geometry preparation cancelled");
  return {};
}

// Tests bytes on top of scene and preparation without recording them. Cancellation is looked at
// first, which makes any growth or charge a point where preparation can stop.
BudgetResult DynamicGpuBudget::check_peak(std::uint64_t bytes) const {
  if (auto cancelled = check_cancel(); !cancelled) return cancelled;
  // The second test adds scene and preparation itself, so it must come after the first has ruled
  // out overflow.
  if (add_overflows(scene_bytes, prep_bytes) || add_overflows(scene_bytes + prep_bytes, bytes)) {
    return std::unexpected("dynamic GPU budget: size overflow");
  }
  const std::uint64_t total = scene_bytes + prep_bytes + bytes;
  if (total > allowance) {
    return std::unexpected(fmt::format(
        "dynamic GPU budget: preparation peak needs at least {} bytes, available allowance {}",
        total, allowance));
  }
  return {};
}

// Raises scene_bytes after the checks pass, so a refused charge leaves the budget unchanged.
BudgetResult DynamicGpuBudget::charge_scene(std::uint64_t bytes) {
  if (auto peak = check_peak(bytes); !peak) return peak;
  if (add_overflows(scene_bytes, bytes)) {
    return std::unexpected("dynamic GPU budget: scene size overflow");
  }
  const std::uint64_t total = scene_bytes + bytes;
  if (total > allowance) {
    return std::unexpected(
        fmt::format("dynamic GPU budget: scene needs at least {} bytes, available allowance {}",
                    total, allowance));
  }
  scene_bytes = total;
  return {};
}

// For a buffer of known size; the element count must stay below 2^32 as well as the bytes within
// the device limit.
BudgetResult DynamicGpuBudget::charge_buffer(std::uint64_t count, std::uint64_t element_size) {
  if (mul_overflows(count, element_size)) {
    return std::unexpected("dynamic GPU budget: buffer size overflow");
  }
  const std::uint64_t bytes = count * element_size;
  if (count >= kElementLimit || bytes > device_limit) return buffer_too_big(bytes, device_limit);
  return charge_scene(bytes);
}

// Doubles the capacity, or takes needed if larger, then cuts that to what fits. With slot 4,
// device limit 4000, allowance 10000, scene 6000 and preparation 1000, the caps are 1000 and 750
// elements; capacity 400 and needed 401 ask for 800 and get 750. The result can be below needed,
// which callers must check. The slot must not be zero.
std::uint64_t DynamicGpuBudget::growth_target(std::uint64_t slot, std::uint64_t needed,
                                              std::uint64_t capacity) const {
  const std::uint64_t by_device = device_limit / slot;
  const std::uint64_t by_allowance =
      saturating_sub(saturating_sub(allowance, scene_bytes), prep_bytes) / slot;
  const std::uint64_t doubled = std::max(needed, mul_overflows(capacity, 2) ? kMax : 2 * capacity);
  return std::min({by_device, by_allowance, doubled, std::uint64_t{4294967295u}});
}

BudgetResult DynamicGpuBudget::reserve_vertices(std::vector<GpuVertex>& list,
                                                std::uint64_t additional) {
  return reserve_list(*this, list, kGpuVertexSlot, additional);
}

BudgetResult DynamicGpuBudget::reserve_indices(std::vector<std::uint32_t>& list,
                                               std::uint64_t additional) {
  return reserve_list(*this, list, kGpuIndexSlot, additional);
}

// Tests whether an append would fit but charges nothing. The corners are added to both the vertex
// and the index count, since a triangle may need three of its own in each.
BudgetResult DynamicGpuBudget::charge_append(std::uint64_t vertex_count, std::uint64_t index_count,
                                             std::uint64_t points, std::uint64_t triangles,
                                             std::uint64_t extra) {
  if (mul_overflows(triangles, 3))
    return std::unexpected("dynamic GPU budget: triangle size overflow");
  const std::uint64_t corners = 3 * triangles;
  if (add_overflows(vertex_count, corners)) return std::unexpected("vertex size overflow");
  const std::uint64_t v = vertex_count + corners;
  if (mul_overflows(v, kGpuVertexSlot))
    return std::unexpected("dynamic GPU budget: buffer size overflow");
  if (v >= kElementLimit || v * kGpuVertexSlot > device_limit) {
    return buffer_too_big(v * kGpuVertexSlot, device_limit);
  }
  if (add_overflows(index_count, corners)) return std::unexpected("index size overflow");
  const std::uint64_t i = index_count + corners;
  if (mul_overflows(i, kGpuIndexSlot))
    return std::unexpected("dynamic GPU budget: buffer size overflow");
  if (i >= kElementLimit || i * kGpuIndexSlot > device_limit) {
    return buffer_too_big(i * kGpuIndexSlot, device_limit);
  }
  const auto overflow =
      std::unexpected(std::string("dynamic GPU budget: preparation size overflow"));
  if (mul_overflows(points, 28) || mul_overflows(triangles, 12) || mul_overflows(corners, 72)) {
    return overflow;
  }
  // Ten points and four triangles with no extra give 280 + 48 + 864 = 1192 bytes.
  std::uint64_t peak = 28 * points;
  for (std::uint64_t part : {12 * triangles, 72 * corners, extra}) {
    if (add_overflows(peak, part)) return overflow;
    peak += part;
  }
  return check_peak(peak);
}

// Adds one instance, growing the list just when it is full. A failed check returns before the
// push, so the instance is not added.
BudgetResult push_gpu_instance(DynamicGpuBudget& budget, std::vector<GpuInstance>& instances,
                               const GpuInstance& instance) {
  const std::uint64_t n = instances.size();
  const std::uint64_t capacity = instances.capacity();
  if (n >= 4294967295u || (n + 1) * kGpuInstanceSlot > budget.device_limit) {
    return buffer_too_big((n + 1) * kGpuInstanceSlot, budget.device_limit);
  }
  if (n == capacity) {
    const std::uint64_t target = budget.growth_target(kGpuInstanceSlot, n + 1, capacity);
    // A target above n has room for at least the one new element; otherwise the allowance is
    // exhausted.
    if (target > n) {
      if (auto peak = budget.check_peak(target * kGpuInstanceSlot); !peak) return peak;
      if (auto grown = grow_gpu_list(instances, target); !grown) return grown;
      if (auto charged = budget.charge_scene((target - capacity) * kGpuInstanceSlot); !charged) {
        return charged;
      }
    } else {
      if (auto peak = budget.check_peak((n + 1) * kGpuInstanceSlot); !peak) return peak;
      return std::unexpected("dynamic GPU budget: device capacity exhausted");
    }
  }
  instances.push_back(instance);
  return {};
}

}  // namespace ov::scene
