// The walk over a gem mesh's faces that every mesh reader shares: each face size is read as a
// signed 32-bit count and its index range checked against the index list, with the caller's
// own messages for a range that overflows or runs past the list.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "ov-schedule/failure.hpp"

namespace ov::schedule::stone_schedule {

struct FaceRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::int32_t size = 0;
};

struct FaceRangeTexts {
  std::string_view overflow;
  std::string_view past_end;
};

// The face of `raw_size` corners starting at `cursor`: kIntegerConversionText for a negative
// size, the caller's texts for a range that overflows or ends past `index_count`.
inline std::expected<FaceRange, std::string_view> next_face(std::uint32_t raw_size,
                                                            std::uint64_t cursor,
                                                            std::uint64_t index_count,
                                                            const FaceRangeTexts& texts) {
  const auto size = static_cast<std::int32_t>(raw_size);
  if (size < 0) return std::unexpected(kIntegerConversionText);
  std::uint64_t end = 0;
  if (__builtin_add_overflow(cursor, static_cast<std::uint64_t>(size), &end)) {
    return std::unexpected(texts.overflow);
  }
  if (end > index_count) return std::unexpected(texts.past_end);
  return FaceRange{cursor, end, size};
}

}  // namespace ov::schedule::stone_schedule
