// Pins the exact Boolean's exported results bit for bit: robust union, difference and
// intersection of two overlapping tessellated spheres, and a self-intersecting operand sent
// through the Automatic engine, each hashed and compared with a digest recorded from a
// known-good build, on one thread and on many, with and without the operands' cached
// self-intersection answers. Speed work on the exact pipeline must not move
// a single bit of its output.

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstdint>
#include <vector>

#include "mesh-kernel/solid.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

// FNV-1a over the exported arrays (mesh ids come from a process-wide counter and are left out).
std::uint64_t export_digest(const Solid& s) {
  std::uint64_t h = 14695981039346656037ull;
  const auto bytes = [&](const void* p, std::size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 1099511628211ull;
  };
  const auto vec = [&](const auto& v) {
    const std::uint64_t n = v.size();
    bytes(&n, sizeof n);
    if (n != 0) bytes(v.data(), n * sizeof(v[0]));
  };
  const KernelMesh m = s.to_kernel_mesh(-1);
  vec(m.vert_properties);
  vec(m.tri_verts);
  vec(m.face_id);
  vec(m.run_index);
  return h;
}

TEST(RobustBooleanDigest, ExportsAreUnchangedOnAnyThreadCount) {
  const Solid s1 = test::sphere_solid({0, 0, 0}, 1.0, 30, 40);
  const Solid s2 = test::sphere_solid({0.43, 0.13, 0.09}, 1.0, 30, 40);
  const Solid s3 = test::sphere_solid({0.2, -0.35, 0.3}, 0.7, 24, 32);
  const Solid tangled = Solid::compose_vec({&s1, &s3});  // two overlapping shells in one solid
  ASSERT_GE(s1.num_faces(), 2000u);
  ASSERT_TRUE(tangled.self_intersects());
  struct Case {
    const char* name;
    const Solid* a;
    BooleanOp op;
    BooleanEngine engine;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"spheres union", &s1, BooleanOp::Union, BooleanEngine::Robust, 0x53ca274bf5be7fa7ull},
      {"spheres difference", &s1, BooleanOp::Difference, BooleanEngine::Robust,
       0x10122c124f4dc0d6ull},
      {"spheres intersection", &s1, BooleanOp::Intersection, BooleanEngine::Robust,
       0x04a29a903de576aeull},
      {"self-intersecting operand, automatic", &tangled, BooleanOp::Difference,
       BooleanEngine::Automatic, 0x677fe9f27a1952cfull},
  };
  // First with no cached self-intersection answer on the spheres, then with their clean answer
  // cached, which lets the engine skip their self-cut search: the bytes must not move.
  ASSERT_FALSE(s1.self_intersection.get().has_value());
  ASSERT_FALSE(s2.self_intersection.get().has_value());
  for (const bool cached : {false, true}) {
    if (cached) {
      ASSERT_FALSE(s1.self_intersects());
      ASSERT_FALSE(s2.self_intersects());
    }
    for (const Case& c : cases) {
      for (const std::size_t threads : {std::size_t{1}, std::size_t{32}}) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        const Solid r = Solid::boolean(*c.a, s2, c.op, c.engine, nullptr);
        ASSERT_EQ(r.status, SolidStatus::NoError) << c.name;
        ASSERT_GT(r.num_faces(), 0u) << c.name;
        EXPECT_EQ(export_digest(r), c.expected)
            << c.name << " on " << threads << " threads, cached answers " << cached;
      }
    }
  }
}

}  // namespace
}  // namespace ov::kernel
