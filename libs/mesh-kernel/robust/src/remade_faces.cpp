// The faces the clean-up passes made; see remade_faces.hpp.

#include "mesh-kernel/robust/remade_faces.hpp"

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <bit>

#include "mesh-kernel/internal_error.hpp"

namespace ov::kernel::robust::remade_faces {
namespace {

constexpr std::uint64_t k_no_face = 0;

// Hashes the position, not the vertex index, so a face keeps its key when vertices are renumbered.
std::uint64_t corner_hash(const Vec3& p) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull;
  for (const double v : {p.x, p.y, p.z}) {
    h ^= std::bit_cast<std::uint64_t>(v + 0.0);  // -0.0 + 0.0 is 0.0
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  return h;
}

// The order-free key of face f, never k_no_face; k_no_face for a removed face.
std::uint64_t key_of(const Solid& s, std::size_t f) {
  if (s.halfedge[3 * f].start_vert < 0) return k_no_face;
  std::uint64_t sum = 0;
  // A sum does not depend on the order of its terms, so neither the starting corner nor the face's
  // direction changes the key; a flipped face counts as the same one.
  for (std::size_t c = 0; c < 3; ++c)
    sum += corner_hash(at(s.vert_pos, s.halfedge[3 * f + c].start_vert));
  sum ^= sum >> 29;
  return sum == k_no_face ? 1 : sum;
}

}  // namespace

std::vector<std::uint64_t> face_keys(const Solid& s) {
  std::vector<std::uint64_t> keys(s.num_faces());
  tbb::parallel_for(std::size_t{0}, keys.size(), [&](std::size_t f) { keys[f] = key_of(s, f); });
  // corners_of_new_faces looks keys up by binary search, so the list it is given must be sorted
  // like this. Removed faces stay in it as zeros at the front.
  tbb::parallel_sort(keys.begin(), keys.end());
  return keys;
}

std::vector<std::uint8_t> corners_of_new_faces(const Solid& after,
                                               std::span<const std::uint64_t> before) {
  const std::size_t faces = after.num_faces();
  std::vector<std::uint8_t> fresh(faces, 0);
  tbb::parallel_for(std::size_t{0}, faces, [&](std::size_t f) {
    const std::uint64_t k = key_of(after, f);
    // Each face has its own byte, so the threads write to separate elements.
    fresh[f] = k != k_no_face && !std::binary_search(before.begin(), before.end(), k) ? 1 : 0;
  });
  std::vector<std::uint8_t> out(after.vert_pos.size(), 0);
  // Runs on one thread, since neighbouring faces share corners and would write the same entry of
  // out.
  for (std::size_t f = 0; f < faces; ++f) {
    if (!fresh[f]) continue;
    for (std::size_t c = 0; c < 3; ++c)
      out[checked_index(after.halfedge[3 * f + c].start_vert, out.size())] = 1;
  }
  return out;
}

}  // namespace ov::kernel::robust::remade_faces
