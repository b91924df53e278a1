// Allocation failures in the surface pipeline are reported as messages, not as a crash.
// This program replaces the global allocator so that a test can refuse every request from a
// given size on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "ov-geometry/surface_export.hpp"
#include "ov-geometry/surface_sampling.hpp"
#include "surface_fixtures.hpp"

namespace {
thread_local std::size_t refuse_from = std::numeric_limits<std::size_t>::max();
}  // namespace

void* operator new(std::size_t size) {
  if (size >= refuse_from) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The replacement delete frees what the replacement new got from malloc; GCC cannot see that
// the two replacements pair up and warns under the sanitizers' instrumentation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace ov::geometry {
namespace {

using fixtures::open_grid;

std::vector<Point3f> ramp(std::uint64_t rows, std::uint64_t columns) {
  std::vector<Point3f> points;
  for (std::uint64_t i = 0; i < rows * columns; ++i) {
    points.push_back({static_cast<float>(i % columns), static_cast<float>(i / columns),
                      static_cast<float>(i % 3)});
  }
  return points;
}

// Each case refuses allocations from a size that only the named step's buffer reaches first.
TEST(SurfaceMeshAllocation, RefusedAllocationsBecomeMessages) {
  struct Case {
    const char* name;
    SurfaceGrid grid;
    std::size_t refuse_from;
    const char* message;
  };
  const Case cases[] = {
      // 6 x 6 padded points: 432 bytes.
      {"padded grid", open_grid(4, 4), 400, "surface control-grid allocation failed"},
      // 9 patches of 16 coefficients: 1,728 bytes; the padded grid still fits.
      {"coefficients", open_grid(4, 4), 1000, "surface coefficient allocation failed or cancelled"},
      // 25 x 25 samples: 7,500 bytes per grid.
      {"evaluation", open_grid(4, 4, 8, 8), 5000,
       "surface evaluation allocation failed or cancelled"},
      // The coarse sampler's intermediate grid: 6 x 27 points, 1,944 bytes.
      {"coarse", open_grid(4, 4, 0, 8), 1800, "coarse surface allocation failed or cancelled"},
  };
  for (const auto& c : cases) {
    const auto controls = ramp(c.grid.rows, c.grid.columns);
    refuse_from = c.refuse_from;
    const auto mesh =
        surface_export::prepare_surface_mesh(c.grid, controls, surface_export::Caps::Without);
    refuse_from = std::numeric_limits<std::size_t>::max();
    ASSERT_FALSE(mesh.has_value()) << c.name;
    EXPECT_EQ(mesh.error().message, c.message) << c.name;
  }
  const auto controls = ramp(4, 4);
  EXPECT_TRUE(
      surface_export::prepare_surface_mesh(open_grid(4, 4), controls, surface_export::Caps::With)
          .has_value());
}

TEST(SurfaceMeshAllocationDeathTest, WrapperStopsWithItsMessage) {
  const auto controls = ramp(4, 4);
  const SurfacePlan plan = *surface_export::plan_surface(open_grid(4, 4), 16);
  EXPECT_DEATH(
      {
        refuse_from = 400;
        surface_sampling::padded_grid(plan, controls);
      },
      "surface control-grid allocation failed");
}

}  // namespace
}  // namespace ov::geometry
