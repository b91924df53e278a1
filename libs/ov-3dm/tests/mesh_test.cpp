// Mesh calls through the bridge: a closedness question sent in one request answers as the
// library does for the mesh built and given normals call by call.
#include "ov-3dm/mesh.hpp"

#include <gtest/gtest.h>

namespace ov::threedm {
namespace {

MeshArrays tetrahedron() {
  MeshArrays m;
  m.v = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  m.f = {0, 2, 1, 1, 0, 1, 3, 3, 0, 3, 2, 2, 1, 2, 3, 3};
  return m;
}

MeshArrays open_tetrahedron() {
  MeshArrays m = tetrahedron();
  m.f.resize(12);
  return m;
}

TEST(MeshCalls, ClosedAskedInOneRequestIsTheLibrarysFlag) {
  Bridge bridge(OV_3DM_BRIDGE_DIR);
  MeshCalls calls(bridge);
  const std::vector<MeshArrays> meshes{tetrahedron(), open_tetrahedron(), tetrahedron()};
  std::vector<bool> by_calls;
  for (const auto& mesh : meshes) {
    const auto handle = calls.create(mesh);
    ASSERT_TRUE(handle.has_value()) << handle.error().display();
    ASSERT_TRUE(calls.compute_vertex_normals(*handle).value_or(false));
    by_calls.push_back(calls.is_closed(*handle).value_or(false));
    ASSERT_TRUE(calls.release(*handle).has_value());
  }
  EXPECT_EQ(by_calls, (std::vector<bool>{true, false, true}));

  for (const auto& mesh : meshes) ASSERT_TRUE(calls.request_closed(mesh).has_value());
  std::vector<bool> by_request;
  for (std::size_t k = 0; k < meshes.size(); ++k) {
    const auto closed = calls.closed_reply();
    ASSERT_TRUE(closed.has_value()) << closed.error().display();
    by_request.push_back(*closed);
  }
  EXPECT_EQ(by_request, by_calls);
}

}  // namespace
}  // namespace ov::threedm
