/*
 * Flattens a facet mesh into little-endian bytes and, separately, computes the inverse of an
 * object's placement for its texture mapping.
 */
#include "ov-scene/facet_mesh.hpp"

#include <bit>
#include <cstring>

namespace ov::scene {
namespace {

void put_u32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
  at[2] = static_cast<std::uint8_t>(v >> 16);
  at[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

std::vector<std::uint8_t> facet_mesh_bytes(const FacetMesh& mesh) {
  // The buffer is sized up front because the writes through `at` are unchecked, so this sum must
  // match the loops below. One triangle with three points takes 36 + 4 + 12 = 52 bytes.
  std::vector<std::uint8_t> bytes(12 * mesh.points.size() + 4 * mesh.polygon_sizes.size() +
                                  4 * mesh.polygon_indices.size());
  std::uint8_t* at = bytes.data();
  for (const Point3f& p : mesh.points) {
    put_u32(at, std::bit_cast<std::uint32_t>(p.x));
    put_u32(at + 4, std::bit_cast<std::uint32_t>(p.y));
    put_u32(at + 8, std::bit_cast<std::uint32_t>(p.z));
    at += 12;
  }
  for (std::uint32_t size : mesh.polygon_sizes) {
    put_u32(at, size);
    at += 4;
  }
  for (std::uint32_t index : mesh.polygon_indices) {
    put_u32(at, index);
    at += 4;
  }
  return bytes;
}

std::pair<Mat4, std::uint8_t> placement_with_inverse(std::uint32_t kind, std::uint8_t mapping_mode,
                                                     const Mat4& local_frame,
                                                     const Mat4& placement) {
  // Only facets fold their local frame into the matrix to invert; other kinds ignore
  // `local_frame`.
  const Mat4 mapped =
      kind == kFacetKind ? geometry::transform::mat4_mul(placement, local_frame) : placement;
  Mat4 inverse = Mat4::identity();
  // A failed inversion yields identity, whatever the call left in `inverse`, and the caller gets
  // no sign of it.
  if (!geometry::transform::invert(mapped, 4, inverse)) inverse = Mat4::identity();
  return {inverse, mapping_mode};
}

}  // namespace ov::scene
