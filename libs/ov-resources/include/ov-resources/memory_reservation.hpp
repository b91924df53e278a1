#pragma once
// A charge against the session's shared memory budget, taken before large work allocates and
// given back when dropped. The process sums its reservations and publishes the sums in its
// ledger slot in whole 64 KiB granules (reserved rounded up, allocated rounded down).

#include <cstdint>
#include <optional>

#include "ov-resources/coordinator.hpp"

namespace ov::resources {

class MemoryReservation {
 public:
  // An empty reservation (0 reserved, 0 allocated) on the process coordinator, or on `owner`.
  MemoryReservation() = default;
  explicit MemoryReservation(Coordinator& owner) : owner_(&owner) {}

  // A reservation of `bytes` reserved and 0 allocated, or nothing when the budget refuses it.
  static std::optional<MemoryReservation> reserve(std::uint64_t bytes);
  static std::optional<MemoryReservation> reserve(Coordinator& owner, std::uint64_t bytes);

  // Changes the amounts; true when the reservation now holds exactly them, false (unchanged)
  // when growth of the session's reserved granules would pass the budget less everything the
  // session reserved (unless `force`), or the process total would pass 2^64 - 65536 bytes.
  // Shrinking and changes of the allocated amount always succeed.
  bool try_resize(std::uint64_t reserved, std::uint64_t allocated, bool force);
  // Resizes to 0 and 0; cannot fail.
  void release();

  std::uint64_t reserved() const { return reserved_; }
  std::uint64_t allocated() const { return allocated_; }

  MemoryReservation(MemoryReservation&& other) noexcept;
  MemoryReservation& operator=(MemoryReservation&& other) noexcept;
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;
  ~MemoryReservation() { release(); }

 private:
  friend class Coordinator;
  Coordinator* owner_ = nullptr;  // null: the process coordinator, bound at first resize
  std::uint64_t reserved_ = 0;
  std::uint64_t allocated_ = 0;
};

}  // namespace ov::resources
