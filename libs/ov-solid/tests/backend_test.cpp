/*
 * Tests the solid backend's import, export, simplification and failure guard on small built
 * meshes. Operator new and delete are replaced for the whole program, so that a test can make one
 * chosen allocation throw by setting a shared counter. Meshes go to kernel form and back, and
 * refusals are checked by their message text. The injection test starts the pool's workers before
 * it arms the counter, and disarms it before looking at the result.
 */
#include <gtest/gtest.h>

#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>

#include "mesh-kernel/internal_error.hpp"
#include "ov-solid/backend.hpp"
#include "ov-solid/panic_guard.hpp"
#include "simplify_seen.hpp"
#include "solid_fixtures.hpp"

// Allocation failure injection: after `g_allocations_left` more allocations on any thread,
// operator new throws std::bad_alloc once.
namespace {
// Negative means injection is off; zero makes the next allocation fail.
std::atomic<long> g_allocations_left{-1};

void* allocate(std::size_t size) {
  // The thread that takes the counter from 0 to -1 throws. With 2 set, two allocations pass, the
  // third throws and later ones succeed again, because the counter is then negative. fetch_sub
  // hands the value 0 to one thread only, even when several allocate at once.
  if (g_allocations_left.load(std::memory_order_relaxed) >= 0 &&
      g_allocations_left.fetch_sub(1, std::memory_order_relaxed) == 0) {
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would look like exhausted memory, so one byte is asked for.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Released through a pointer so the compiler does not pair this free with a new expression.
void (*volatile g_release)(void*) = std::free;
}  // namespace

// Every unaligned form is replaced, so whatever pair the library uses, both ends are ours.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The injected bad_alloc has to become null here, since an exception leaving a noexcept function
// ends the process.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
// The deletes release through free to match the malloc in allocate; leaving one form to the
// library could pair malloc with a foreign deallocator.
void operator delete(void* p) noexcept { g_release(p); }
void operator delete[](void* p) noexcept { g_release(p); }
void operator delete(void* p, std::size_t) noexcept { g_release(p); }
void operator delete[](void* p, std::size_t) noexcept { g_release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { g_release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { g_release(p); }

namespace ov::solid {
namespace {

using fixtures::add_cube;
using fixtures::cube;
using fixtures::tetrahedron;

// The thread pool starts its workers lazily, and a worker whose own start-up allocation fails
// ends the process: that is the pool's behaviour, outside any guard of ours. Every worker is
// started before failures are injected, so only the work itself sees them.
void start_every_pool_worker() {
  const int workers = tbb::this_task_arena::max_concurrency();
  std::atomic<int> arrived{0};
  // One index per worker, and the simple partitioner splits down to single indices. Each body
  // holds its thread until all have arrived, so one thread cannot run through several indices
  // while others stay unstarted.
  tbb::parallel_for(
      0, workers,
      [&](int) {
        arrived.fetch_add(1);
        // The deadline keeps the test from hanging if the pool supplies fewer threads than its
        // stated concurrency.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (arrived.load() < workers && std::chrono::steady_clock::now() < give_up) {
          std::this_thread::yield();
        }
      },
      tbb::simple_partitioner());
}

// Reduces a check to one string, so that accepted and refused meshes fit the same table.
std::string verdict(const SolidMesh& mesh) {
  const auto r = check_backend_solid(mesh);
  return r ? "ok" : r.error().message;
}

// Builds one mesh of `count` separate shells, each moved 3 further along x than the last.
SolidMesh tetrahedra(int count) {
  SolidMesh m;
  for (int k = 0; k < count; ++k) {
    // Taken before the copy's vertices are added, so it is the index of the copy's first vertex.
    const auto base = static_cast<std::uint32_t>(m.positions.size());
    for (const Point3& p : tetrahedron().positions)
      m.positions.push_back({p.x + 3.0 * k, p.y, p.z});
    for (const Triangle& t : tetrahedron().triangles) {
      m.triangles.push_back({base + t[0], base + t[1], base + t[2]});
    }
  }
  return m;
}

// The inner cube sits at depth 1, where a shell must face inward: the same geometry passes as a
// cavity and fails when it faces outward. The 32 and 33 shell cases stand on either side of the
// limit.
TEST(KernelImport, ShellsAreCheckedForNestingAndOrientation) {
  SolidMesh cavity = cube({0, 0, 0}, 4);
  add_cube(cavity, {1, 1, 1}, 1, /*outward=*/false);
  SolidMesh island = cube({0, 0, 0}, 4);
  add_cube(island, {1, 1, 1}, 1, /*outward=*/true);
  SolidMesh disjoint = cube();
  add_cube(disjoint, {3, 0, 0}, 1);
  SolidMesh overlapping = cube();
  add_cube(overlapping, {0.5, 0.5, 0.5}, 1);
  const struct {
    const char* name;
    SolidMesh mesh;
    const char* expected;
  } cases[] = {
      {"tetrahedron", tetrahedron(), "ok"},
      {"cavity", cavity, "ok"},
      {"outward inner cube", island, "shell 1 has incorrect orientation at nesting depth 1"},
      {"disjoint cubes", disjoint, "ok"},
      {"overlapping cubes", overlapping, "solid contains self-intersections or overlapping shells"},
      {"32 shells", tetrahedra(32), "ok"},
      {"33 shells", tetrahedra(33), "solid exceeds the 32-shell validation limit"},
      {"invalid mesh", SolidMesh{}, "solid requires at least four vertices and triangles"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(c.mesh), c.expected) << c.name;
}

TEST(KernelImport, ImportedSolidIsTheWholeMesh) {
  SolidMesh cavity = cube({0, 0, 0}, 4);
  add_cube(cavity, {1, 1, 1}, 1, false);
  const auto solid = import_validated_solid(cavity);
  ASSERT_TRUE(solid);
  // Two cubes of 12 triangles give 24 faces, and the cavity takes 1 from the 4 * 4 * 4 = 64
  // volume, leaving 63. Losing the inner shell would give 12 and 64.
  EXPECT_EQ(solid->num_faces(), 24u);
  EXPECT_NEAR(solid->volume_or_area(ov::kernel::Measure::Volume), 63.0, 1e-9);
}

TEST(KernelExport, EmptyIntersectionExportsAsEmptyMesh) {
  const auto a = import_validated_solid(cube());
  const auto b = import_validated_solid(cube({5, 5, 5}, 1));
  ASSERT_TRUE(a && b);
  // The cubes lie apart, so the intersection is empty; this must export as a mesh with no vertices
  // rather than as an error.
  const auto none = ov::kernel::Solid::boolean_fast(*a, *b, ov::kernel::BooleanOp::Intersection);
  const auto mesh = export_backend_solid(none);
  ASSERT_TRUE(mesh);
  EXPECT_TRUE(mesh->positions.empty() && mesh->triangles.empty());

  const auto round_trip = export_checked_solid(*a);
  ASSERT_TRUE(round_trip);
  EXPECT_DOUBLE_EQ(mesh_signed_volume(*round_trip), 1.0);

  // A failed kernel result is refused with the status's text, whichever status it is.
  const std::pair<ov::kernel::SolidStatus, const char*> statuses[] = {
      {ov::kernel::SolidStatus::NotManifold, "solid backend rejected geometry: Not Manifold"},
      {ov::kernel::SolidStatus::SelfIntersectingResult,
       "solid backend rejected geometry: Self-Intersecting Result"},
  };
  for (const auto& [status, message] : statuses) {
    const auto failed = export_backend_solid(ov::kernel::Solid::invalid(status));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, message);
  }
}

TEST(KernelExport, IndicesBeyondU32AreRefused) {
  ov::kernel::KernelMesh km = to_kernel_mesh(tetrahedron());
  // Entry 4 is the middle corner of the second triangle, and 2^32 is the first value past u32;
  // plain truncation would turn it into a valid-looking 0.
  km.tri_verts[4] = std::uint64_t{1} << 32;
  const auto mesh = from_kernel_mesh(km);
  ASSERT_FALSE(mesh);
  EXPECT_EQ(mesh.error().message, "backend vertex index exceeds u32");
}

// Large meshes convert on the pool: the same rows and triangles back on any thread count, and
// an index beyond u32 anywhere is refused.
TEST(KernelExport, LargeMeshesRoundTripOnAnyThreadCount) {
  SolidMesh big;
  // 12000 cubes of 12 triangles make 144000, above the 131072 asserted next. The coordinates
  // differ from cube to cube, so rows put in the wrong place show up in the comparison.
  for (int i = 0; i < 12000; ++i) fixtures::add_cube(big, {2.0 * i, -0.5 * i, 1e-3 * i}, 1.0);
  ASSERT_GT(big.triangles.size(), std::size_t{1} << 17);
  for (const int threads : {1, 8}) {
    tbb::task_arena arena(threads);
    arena.execute([&] {
      const ov::kernel::KernelMesh km = to_kernel_mesh(big);
      ASSERT_EQ(km.vert_properties.size(), 3 * big.positions.size());
      // Rows are three values wide, so this is the y of vertex 50000; the next check reads the
      // last corner of triangle 100000.
      EXPECT_EQ(km.vert_properties[3 * 50000 + 1], big.positions[50000].y);
      EXPECT_EQ(km.tri_verts[3 * 100000 + 2], big.triangles[100000][2]);
      const auto back = from_kernel_mesh(km);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->positions, big.positions);
      EXPECT_EQ(back->triangles, big.triangles);
      ov::kernel::KernelMesh wide = km;
      // Placed far into the list, so that a check of the leading triangles alone would miss it.
      wide.tri_verts[3 * 120000 + 1] = std::uint64_t{1} << 32;
      const auto refused = from_kernel_mesh(wide);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message, "backend vertex index exceeds u32");
    });
  }
}

TEST(Simplify, ToleranceRangeAndResult) {
  // Values on both sides of the range, plus NaN, which fails every ordered comparison, and
  // infinity.
  for (const double bad : {0.02, std::nan(""), 0.0000009, -0.001, HUGE_VAL}) {
    const auto r = simplify_solid_mesh(cube(), bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "成品简化公差须在 0.000001..0.01 mm");
  }
  // Both ends of the range are themselves allowed.
  for (const double good : {0.000001, 0.01}) {
    const auto r = simplify_solid_mesh(cube(), good);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_LE(r->triangles.size(), 12u);
    EXPECT_TRUE(validate_solid_mesh(*r, false));
    EXPECT_NEAR(mesh_signed_volume(*r), 1.0, 1e-12);
  }
}

TEST(Simplify, AResultThatFailsItsCheckIsRefusedSoTheOriginalIsKept) {
  // The kernel's simplified mesh is broken before it is checked again: turned inside out, or
  // opened by one missing triangle.
  const SimplifiedMeshAdjust inside_out = [](ov::kernel::KernelMesh& km) {
    // Swapping two corners reverses each triangle's winding. The mesh stays closed but its signed
    // volume turns negative, so the volume check is the one that refuses it.
    for (std::size_t t = 0; t + 2 < km.tri_verts.size(); t += 3)
      std::swap(km.tri_verts[t + 1], km.tri_verts[t + 2]);
  };
  const SimplifiedMeshAdjust opened = [](ov::kernel::KernelMesh& km) {
    // Drops the last triangle's three indices, and its face_id entry where there are any, so the
    // arrays still agree and the refusal comes from the open edges.
    km.tri_verts.resize(km.tri_verts.size() - 3);
    if (!km.face_id.empty()) km.face_id.pop_back();
  };
  const std::pair<SimplifiedMeshAdjust, std::string> cases[] = {
      {inside_out, "solid needs positive outward-oriented volume"},
      {opened, "is open, nonmanifold or inconsistently wound"},
  };
  const SolidMesh original = cube();
  // Without an adjustment the same call succeeds, so the refusals below come from the broken mesh.
  ASSERT_TRUE(simplify_solid_mesh_adjusted(original, 0.01, nullptr));
  for (const auto& [adjust, text] : cases) {
    const SolidMesh part = original;
    const auto r = simplify_solid_mesh_adjusted(part, 0.01, adjust);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().message.find(text), std::string::npos) << r.error().message;
    EXPECT_EQ(part, original);
  }
}

TEST(PanicGuard, InjectedAllocationFailureIsReportedAndTheProcessGoesOn) {
  SolidMesh cavity = cube({0, 0, 0}, 4);
  add_cube(cavity, {1, 1, 1}, 1, false);
  const SolidMesh before = cavity;
  start_every_pool_worker();
  bool failed_somewhere = false;
  // Fail the n-th allocation for a range of n: every outcome is the result or the guard's text.
  for (long n = 0; n < 400; n += 7) {
    g_allocations_left.store(n);
    const auto r = check_backend_solid(cavity);
    // Switched off before the expectations, whose own allocations could otherwise take the
    // failure.
    g_allocations_left.store(-1);
    if (!r) {
      EXPECT_EQ(r.error().message, kPanicMessage);
      failed_somewhere = true;
    }
  }
  // Guards against a loop in which no failure was ever reported, which would pass without testing
  // anything.
  EXPECT_TRUE(failed_somewhere);
  EXPECT_EQ(cavity, before);
  // With injection off the same mesh must pass again, so earlier failures left no lasting damage
  // behind.
  EXPECT_TRUE(check_backend_solid(cavity));
}

TEST(PanicGuard, KernelInternalErrorBecomesTheGuardMessage) {
  // The return type is spelled out because the body has no return statement to deduce it from.
  const auto r = run_guarded([]() -> std::expected<int, SolidError> {
    ov::kernel::internal_error("index 9 out of range for length 3");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "solid backend panicked; source geometry was not changed");
}

}  // namespace
}  // namespace ov::solid
