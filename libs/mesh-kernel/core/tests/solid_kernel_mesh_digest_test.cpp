// Pins the finished results of the fast Boolean bit for bit: the exported mesh and the solid's
// own arrays (connectivity, normals, face references) are hashed and compared with digests
// recorded from a known-good build, on one thread and on many. Any change to the finishing
// passes (triangulation, edge passes, sorting) that moves a single bit shows up here.

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "mesh-kernel/solid.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

struct Digest {
  std::uint64_t h = 14695981039346656037ull;
  void bytes(const void* p, std::size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
      h ^= c[i];
      h *= 1099511628211ull;
    }
  }
  template <class T>
  void vec(const std::vector<T>& v) {
    const std::uint64_t n = v.size();
    bytes(&n, sizeof n);
    if (!v.empty()) bytes(v.data(), v.size() * sizeof(T));
  }
};

// Mesh ids come from a process-wide counter, so they (and nothing else) are left out.
std::uint64_t digest(const Solid& s) {
  Digest d;
  const KernelMesh m = s.to_kernel_mesh(-1);
  d.vec(m.vert_properties);
  d.vec(m.tri_verts);
  d.vec(m.face_id);
  d.vec(m.run_index);
  d.vec(s.vert_pos);
  d.vec(s.halfedge);
  d.vec(s.vert_normal);
  d.vec(s.face_normal);
  d.vec(s.properties);
  for (const TriRef& r : s.tri_ref) {
    d.bytes(&r.face_id, sizeof r.face_id);
    d.bytes(&r.coplanar_id, sizeof r.coplanar_id);
  }
  return d.h;
}

struct Case {
  const char* name;
  int pair;  // 0: two offset spheres, 1: box with a sphere through its top face
  BooleanOp op;
  bool simplify;  // the result is then simplified within 1e-3
  std::uint64_t expected;
};

TEST(BooleanDigest, FinishedResultsAreUnchangedOnAnyThreadCount) {
  const Solid s1 = test::sphere_solid({0, 0, 0}, 1.0, 100, 100);
  const Solid s2 = test::sphere_solid({0.43, 0.13, 0.09}, 1.0, 100, 100);
  const Solid box = test::box_solid({0, 0, 0}, {2, 2, 2});
  const Solid s3 = test::sphere_solid({1.1, 0.9, 2.05}, 0.6, 60, 70);
  ASSERT_GE(s1.num_faces(), 19000u);
  const Case cases[] = {
      {"spheres union", 0, BooleanOp::Union, false, 0x10a580df2c072678ull},
      {"spheres difference", 0, BooleanOp::Difference, false, 0x80efaa50884f05d8ull},
      {"spheres intersection", 0, BooleanOp::Intersection, false, 0xd50d947cb670c90full},
      {"spheres union simplified", 0, BooleanOp::Union, true, 0x72890d0ff763d140ull},
      {"box minus sphere", 1, BooleanOp::Difference, false, 0xcebb9b75ab8c5e07ull},
      {"box union sphere", 1, BooleanOp::Union, false, 0xbb81addadc616da1ull},
  };
  for (const Case& c : cases) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{32}}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      const Solid& a = c.pair == 0 ? s1 : box;
      const Solid& b = c.pair == 0 ? s2 : s3;
      Solid r = Solid::boolean_fast(a, b, c.op);
      ASSERT_EQ(r.status, SolidStatus::NoError) << c.name;
      ASSERT_GT(r.num_faces(), 0u) << c.name;
      if (c.simplify) r = r.simplify(1e-3);
      const std::uint64_t got = digest(r);
      EXPECT_EQ(got, c.expected) << c.name << " on " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace ov::kernel
