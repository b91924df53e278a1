// Face sets proved free of self-intersections; see proven_face_sets.hpp.

#include "ov-solid/proven_face_sets.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

namespace ov::solid {
namespace {

using ov::kernel::Vec3;

// Gives -0.0 and 0.0 the same bits, in step with the corner comparison, which treats them as
// equal.
std::uint64_t bits_of(double v) { return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v); }

// A strong 64-bit finaliser (splitmix64).
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

bool less(const Vec3& a, const Vec3& b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.z < b.z;
}

}  // namespace

// Digests the faces by corner coordinates, not by vertex number, as a face count and two sums of
// face hashes. Addition makes the result independent of face order and of how the range is split
// over threads.
FaceSetDigest face_set_digest(const ov::kernel::Solid& solid) {
  const std::size_t n = solid.halfedge.size() / 3;
  using Sums = std::array<std::uint64_t, 3>;
  const Sums sums = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, n, 8192), Sums{0, 0, 0},
      [&](const tbb::blocked_range<std::size_t>& r, Sums s) {
        for (std::size_t f = r.begin(); f != r.end(); ++f) {
          // Faces with a negative start vertex are neither counted nor hashed; the cast below
          // would turn that value into a huge index.
          if (solid.halfedge[3 * f].start_vert < 0) continue;
          std::array<Vec3, 3> c;
          for (std::size_t k = 0; k < 3; ++k)
            c[k] = solid.vert_pos[static_cast<std::size_t>(solid.halfedge[3 * f + k].start_vert)];
          // Hashing starts at the smallest corner and keeps the cyclic order, so a triangle with
          // distinct corners hashes alike whichever corner is stored first. Stored as B, C, A with
          // A smallest, it is read as A, B, C; the opposite winding reads A, C, B and is hashed as
          // a different sequence.
          std::size_t first = 0;
          for (std::size_t k = 1; k < 3; ++k)
            if (less(c[k], c[first])) first = k;
          std::uint64_t h1 = 0x243F6A8885A308D3ull, h2 = 0x13198A2E03707344ull;
          for (std::size_t k = 0; k < 3; ++k) {
            const Vec3& p = c[(first + k) % 3];
            for (const double v : {p.x, p.y, p.z}) {
              const std::uint64_t b = bits_of(v);
              h1 = mix(h1 ^ b);
              h2 = mix((h2 + b) * 0xD6E8FEB86659FD93ull);
            }
          }
          s[0] += 1;
          // Unsigned sums wrap without error, and a face present twice counts twice, where an
          // exclusive or would cancel it.
          s[1] += h1;
          s[2] += h2;
        }
        return s;
      },
      [](Sums a, const Sums& b) {
        for (std::size_t k = 0; k < 3; ++k) a[k] += b[k];
        return a;
      });
  return {sums[0], sums[1], sums[2]};
}

// The search and the insertion share one lock, so two threads adding the same digest store it
// once.
void ProvenFaceSets::add(const FaceSetDigest& digest) {
  const std::lock_guard lock(mutex_);
  if (std::find(sets_.begin(), sets_.end(), digest) == sets_.end()) sets_.push_back(digest);
}

bool ProvenFaceSets::contains(const FaceSetDigest& digest) const {
  const std::lock_guard lock(mutex_);
  return std::find(sets_.begin(), sets_.end(), digest) != sets_.end();
}

// Lets an import skip digesting a whole solid when nothing has been proved yet. Another thread may
// add a set right after the lock is released.
bool ProvenFaceSets::empty() const {
  const std::lock_guard lock(mutex_);
  return sets_.empty();
}

}  // namespace ov::solid
