// Pins the balanced union of a block of overlapping gem-sized stones bit for bit, as the stone
// and cutter unions of a production tree run it: every engine, on one thread and on many. The
// tree's upper Booleans cut only a seam of their large operands, which is where speed work on
// the many-operand union goes; it must not move a single bit of the union.

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstdint>
#include <vector>

#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"
#include "mesh-kernel/union_tree.hpp"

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

TEST(UnionTreeDigest, StoneBlockUnionIsUnchangedOnAnyThreadCount) {
  // 4 x 4 x 2 stones of 440 triangles on a slightly jittered grid, each overlapping its
  // neighbours: one shell with many genus-making tunnels closed.
  std::vector<Solid> stones;
  for (int i = 0; i < 32; ++i) {
    const double x = (i % 4) * 0.8 + 0.01 * (i % 7), y = ((i / 4) % 4) * 0.8,
                 z = (i / 16) * 0.8 + 0.003 * (i % 5);
    stones.push_back(test::sphere_solid({x, y, z}, 0.5, 11, 22));
  }
  std::vector<const Solid*> list;
  for (const Solid& s : stones) list.push_back(&s);
  struct Case {
    BooleanEngine engine;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {BooleanEngine::Fast, 0x4aa31e93b963fb25ull},
      {BooleanEngine::Robust, 0x259fb05b411cca9full},
      {BooleanEngine::Automatic, 0x4aa31e93b963fb25ull},
  };
  for (const Case& c : cases) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{32}}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      const Solid r = union_tree::balanced_union(list, c.engine, nullptr);
      ASSERT_EQ(r.status, SolidStatus::NoError);
      EXPECT_TRUE(test::is_whole_solid(r, {.euler = std::nullopt, .volume = std::nullopt}));
      EXPECT_EQ(export_digest(r), c.expected)
          << "engine " << static_cast<int>(c.engine) << " on " << threads << " threads: 0x"
          << std::hex << export_digest(r);
    }
  }
}

}  // namespace
}  // namespace ov::kernel
