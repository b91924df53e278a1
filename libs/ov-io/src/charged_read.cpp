/*
 * Reads a regular file into memory only after its cost has been reserved, so a refused reservation
 * stops the read before the buffer is allocated. read_charged checks the opened file's size
 * against the limit, lets charge_document reserve size times factor, reads, then fits the
 * reservation to the buffer's real capacity. Bytes, reservation and stamp are returned together.
 */
#include "ov-io/charged_read.hpp"

#include "ov-core/stop.hpp"
#include "ov-io/bounded_read.hpp"

namespace ov::io {

std::expected<resources::MemoryReservation, IoError> charge_document(
    std::uint64_t size, std::uint64_t factor, resources::Coordinator* coordinator) {
  // Refuses a product beyond 64 bits: with factor 4, sizes from 2^62 up. The zero test protects
  // the division.
  if (factor != 0 && size > UINT64_MAX / factor) {
    return std::unexpected(IoError::invalid_data(kBoundedReadLimitMessage));
  }
  resources::MemoryReservation reservation =
      coordinator ? resources::MemoryReservation(*coordinator) : resources::MemoryReservation();
  if (!reservation.try_resize(size * factor, 0, false)) {
    return std::unexpected(
        IoError{IoErrorKind::OutOfMemory, "当前可用内存不足以准备此文件，请释放内存后重试", 0});
  }
  return reservation;
}

std::expected<ChargedBuffer, IoError> read_charged(const std::filesystem::path& path,
                                                   std::uint64_t limit, std::uint64_t factor,
                                                   resources::Coordinator* coordinator) {
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  const std::uint64_t size = file->size();
  if (size > limit) return std::unexpected(IoError::invalid_data(kBoundedReadLimitMessage));
  auto charge = charge_document(size, factor, coordinator);
  if (!charge) return std::unexpected(std::move(charge.error()));
  resources::MemoryReservation reservation = std::move(*charge);
  // Taken now because the file is moved into the read below.
  const FileStamp stamp = file->stamp();
  // The cap is the size seen before the charge: a file that grew since is refused.
  auto bytes = bounded_read_loop(std::move(*file), size);
  if (!bytes) return std::unexpected(bytes.error());  // the reservation is released on return
  const std::uint64_t capacity = bytes->capacity();
  // The capacity can exceed the reservation, for instance when factor is 0, so the reservation is
  // raised first.
  if (capacity > reservation.reserved() && !reservation.try_resize(capacity, 0, false)) {
    return std::unexpected(IoError{IoErrorKind::OutOfMemory, "输入缓冲超过当前共享内存额度", 0});
  }
  // Records the capacity as allocated while keeping the reserved amount unchanged.
  const bool charged = reservation.try_resize(reservation.reserved(), capacity, true);
  core::require(charged && reservation.allocated() <= reservation.reserved(),
                "a charged read's allocation stays within its reservation");
  return ChargedBuffer{std::move(*bytes), std::move(reservation), stamp};
}

}  // namespace ov::io
