// A whole-file read charged against the memory budget every exporter process of the session
// shares: the file's size times a factor is reserved before a byte is read, so a document too
// large for what is left is refused with a clear message instead of exhausting memory. The bytes
// keep their charge until they are dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "ov-io/file_stamp.hpp"
#include "ov-io/io_error.hpp"
#include "ov-resources/memory_reservation.hpp"

namespace ov::io {

struct ChargedBuffer {
  std::vector<std::uint8_t> bytes;
  // Reserves at least the bytes' capacity; its allocated count equals that capacity.
  resources::MemoryReservation reservation;
  // The file's stamp taken before its first byte was read.
  FileStamp stamp;
};

// The factor the document loader passes: five times the file's size is charged up front.
inline constexpr std::uint64_t kDocumentChargeFactor = 5;

// The charge of `size` bytes x `factor` taken from `coordinator` (the process coordinator when
// null) before work on bytes of that size starts: "file exceeds the bounded read limit" when the
// product passes 64 bits, "当前可用内存不足以准备此文件，请释放内存后重试" (OutOfMemory) when
// the budget refuses it.
std::expected<resources::MemoryReservation, IoError> charge_document(
    std::uint64_t size, std::uint64_t factor, resources::Coordinator* coordinator = nullptr);

// Reads the whole file (at most `limit` bytes), charged to `coordinator` (the process
// coordinator when null). Refusals: "file exceeds the bounded read limit" (also when size x
// factor passes 64 bits), "当前可用内存不足以准备此文件，请释放内存后重试" (OutOfMemory, the
// charge refused before reading), "输入缓冲超过当前共享内存额度" (OutOfMemory, the buffer's
// capacity outgrew the charge and the budget refused the rest).
std::expected<ChargedBuffer, IoError> read_charged(const std::filesystem::path& path,
                                                   std::uint64_t limit, std::uint64_t factor,
                                                   resources::Coordinator* coordinator = nullptr);

}  // namespace ov::io
