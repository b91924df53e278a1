// Little-endian loads and stores of the snapshot and payload formats. Loads read through
// memcpy, so they need no alignment; every caller checks bounds before it reads.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "ov-geometry/point.hpp"
#include "ov-geometry/transform.hpp"

namespace ov::raster::le {

static_assert(std::endian::native == std::endian::little);

inline std::uint32_t u32(const std::uint8_t* at) {
  std::uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
inline std::int32_t i32(const std::uint8_t* at) { return std::bit_cast<std::int32_t>(u32(at)); }
inline float f32(const std::uint8_t* at) { return std::bit_cast<float>(u32(at)); }
inline geometry::Point3f point(const std::uint8_t* at) {
  return {f32(at), f32(at + 4), f32(at + 8)};
}
inline geometry::Mat4 mat4(const std::uint8_t* at) {
  geometry::Mat4 m;
  std::memcpy(m.m.data(), at, 64);
  return m;
}

inline void put_u32(std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, 4); }
// Stores the words one after the other; returns the position after the last.
inline std::uint8_t* put_words(std::uint8_t* at, std::span<const std::uint32_t> words) {
  for (std::uint32_t w : words) {
    put_u32(at, w);
    at += 4;
  }
  return at;
}
inline void put_u64(std::uint8_t* at, std::uint64_t v) { std::memcpy(at, &v, 8); }
inline void put_f32(std::uint8_t* at, float v) { std::memcpy(at, &v, 4); }
inline void put_mat4(std::uint8_t* at, const geometry::Mat4& m) { std::memcpy(at, m.m.data(), 64); }
inline void put_points(std::uint8_t* at, std::span<const geometry::Point3f> points) {
  static_assert(sizeof(geometry::Point3f) == 12);
  if (!points.empty()) std::memcpy(at, points.data(), points.size() * 12);
}

// Whether `[offset, offset + size)` fits in `length`, without wrapping.
inline bool fits(std::uint64_t offset, std::uint64_t size, std::uint64_t length) {
  return offset <= length && size <= length - offset;
}

}  // namespace ov::raster::le
