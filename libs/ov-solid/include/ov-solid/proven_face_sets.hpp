#pragma once
// Face sets proved free of self-intersections, shared by the reference caches of one
// evaluation. A Boolean's result carries the proof that it does not intersect itself; the
// worker cache that converts it back to an operand forgets the solid when it is dropped, and a
// cache further up that imports the same mesh would search its faces again (the largest search
// of an evaluated export). The self-intersection answer depends only on the faces' corner
// positions, so a digest of those decides that the import is the proved face set.
//
// face_set_digest(solid): the live faces' count and two independent 64-bit sums over the
// faces of a mix of the face's nine corner coordinates (bit patterns, -0.0 read as 0.0), each
// face read from its smallest corner (lexicographic) on, keeping its turn; the same for any
// face order or first corner, and on any number of threads. ProvenFaceSets holds digests; add
// and contains may be called from any thread.

#include <cstdint>
#include <mutex>
#include <vector>

#include "mesh-kernel/solid.hpp"

namespace ov::solid {

struct FaceSetDigest {
  std::uint64_t faces = 0;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  friend bool operator==(const FaceSetDigest&, const FaceSetDigest&) = default;
};

FaceSetDigest face_set_digest(const ov::kernel::Solid& solid);

// Solids below this many faces are searched quicker than digested twice; they are neither
// recorded nor looked up.
inline constexpr std::size_t kMinProvenFaces = 65'536;

class ProvenFaceSets {
 public:
  void add(const FaceSetDigest& digest);
  bool contains(const FaceSetDigest& digest) const;
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::vector<FaceSetDigest> sets_;
};

}  // namespace ov::solid
