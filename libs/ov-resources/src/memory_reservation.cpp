/*
 * Holds one charge of reserved and allocated bytes against a coordinator, and has
 * Coordinator::resize make every change to its size. Moving hands the charge over without touching
 * the ledger.
 */
#include "ov-resources/memory_reservation.hpp"

#include <utility>

#include "ov-core/stop.hpp"

namespace ov::resources {

std::optional<MemoryReservation> MemoryReservation::reserve(std::uint64_t bytes) {
  return reserve(process_coordinator(), bytes);
}

std::optional<MemoryReservation> MemoryReservation::reserve(Coordinator& owner,
                                                            std::uint64_t bytes) {
  MemoryReservation reservation(owner);
  if (!reservation.try_resize(bytes, 0, false)) return std::nullopt;
  return reservation;
}

bool MemoryReservation::try_resize(std::uint64_t reserved, std::uint64_t allocated, bool force) {
  // An empty reservation without an owner returns here, so releasing it does not open the process
  // coordinator.
  if (reserved == reserved_ && allocated == allocated_) return true;
  if (owner_ == nullptr) owner_ = &process_coordinator();
  return owner_->resize(*this, reserved, allocated, force);
}

void MemoryReservation::release() {
  // A shrink never consults the budget: failing here would be a broken promise of ours.
  core::require(try_resize(0, 0, false), "memory reservation release refused");
}

// The source keeps its owner but holds zero bytes, so releasing it later gives nothing back twice.
MemoryReservation::MemoryReservation(MemoryReservation&& other) noexcept
    : owner_(other.owner_),
      reserved_(std::exchange(other.reserved_, 0)),
      allocated_(std::exchange(other.allocated_, 0)) {}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
  if (this != &other) {
    // The old charge must go back first; overwriting the amounts would leave it in the owner's
    // totals.
    release();
    owner_ = other.owner_;
    reserved_ = std::exchange(other.reserved_, 0);
    allocated_ = std::exchange(other.allocated_, 0);
  }
  return *this;
}

}  // namespace ov::resources
