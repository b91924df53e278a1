#pragma once
// Documents for the metal-mass tests: JCD boxes, and a session whose estimates run against a
// machine with memory to spare (the coordinator and the free-memory figure are injected).

#include <gtest/gtest.h>

#include "../../ov-raster/tests/mass_fixture.hpp"
#include "../../ov-scene/tests/scene_fixtures.hpp"
#include "../../ov-session/tests/app_fixtures.hpp"
#include "ov-schedule/metal_mass.hpp"

namespace ov::schedule::test {

// The box (x0, y0, z0)..(x1, y1, z1) as a JCD Facet of six outward quads.
inline jcd::Facet box_facet(float x0, float y0, float z0, float x1, float y1, float z1,
                            std::uint32_t flags = 0) {
  const raster::test::Facet b = raster::test::box(x0, y0, z0, x1, y1, z1);
  jcd::Facet f;
  f.header = scene::testing::header(flags);
  for (const auto& p : b.points) f.points.push_back({p.x, p.y, p.z, 0});
  for (const std::uint32_t s : b.sizes) f.polygon_sizes.push_back(static_cast<std::int32_t>(s));
  f.polygon_indices = b.indices;
  return f;
}

class MassDocumentTest : public ::testing::Test {
 protected:
  raster::mass_test::RoomyCoordinator roomy_;
  MassEnvironment env_{[] {
                         return platform::MemoryStatus{64ull << 30, 32ull << 30, 32ull << 30};
                       },
                       {{}, roomy_.coordinator.get()}};
  session::test::ScratchFolder folder_;
  session::Session session_;

  session::DocumentEntry& open(std::vector<jcd::JcdObject> objects) {
    const auto path = folder_.write("model.jcd", session::test::jcd_bytes(std::move(objects)));
    EXPECT_TRUE(session_.open_document(path));
    return *session_.current_document_mut();
  }
};

}  // namespace ov::schedule::test
