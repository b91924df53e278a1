// Shared fixtures of the stone schedule tests: small meshes, placements, and the measured
// built-in library.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "../../ov-scene/tests/scene_fixtures.hpp"
#include "ov-schedule/library_weight.hpp"
#include "ov-schedule/scope_stones.hpp"
#include "ov-resources/coordinator.hpp"
#include "ov-resources/ledger_store.hpp"
#include "ov-scene/embedded_gemlib.hpp"

namespace ov::schedule::testing {

struct Mesh {
  std::vector<geometry::Point3f> points;
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint32_t> indices;
};

// The unit cube [0, 1]^3 moved by `offset` as six quadrilaterals, outward (or inward) facing.
inline Mesh cube(float offset = 0, bool inward = false) {
  Mesh m;
  for (int i = 0; i < 8; ++i) {
    m.points.push_back({static_cast<float>(i & 1) + offset, static_cast<float>((i >> 1) & 1),
                        static_cast<float>((i >> 2) & 1)});
  }
  const std::uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                     {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& face : faces) {
    m.sizes.push_back(4);
    for (int k = 0; k < 4; ++k) m.indices.push_back(face[inward ? 3 - k : k]);
  }
  return m;
}

// Appends `b` to `a` as a further shell.
inline Mesh joined(Mesh a, const Mesh& b) {
  const auto base = static_cast<std::uint32_t>(a.points.size());
  a.points.insert(a.points.end(), b.points.begin(), b.points.end());
  a.sizes.insert(a.sizes.end(), b.sizes.begin(), b.sizes.end());
  for (const std::uint32_t i : b.indices) a.indices.push_back(base + i);
  return a;
}

// A row-vector placement: rows are the images of the axes, then the translation.
inline geometry::Mat4 placement(const std::array<float, 9>& linear,
                                std::array<float, 3> translation = {0, 0, 0}) {
  return geometry::Mat4{{linear[0], linear[1], linear[2], 0, linear[3], linear[4], linear[5], 0,
                         linear[6], linear[7], linear[8], 0, translation[0], translation[1],
                         translation[2], 1}};
}

inline std::vector<geometry::Point3f> placed(const std::vector<geometry::Point3f>& points,
                                             const geometry::Mat4& m) {
  std::vector<geometry::Point3f> out;
  for (const auto& p : points) {
    const double x = p.x, y = p.y, z = p.z;
    out.push_back({static_cast<float>(x * m[0] + y * m[4] + z * m[8] + m[12]),
                   static_cast<float>(x * m[1] + y * m[5] + z * m[9] + m[13]),
                   static_cast<float>(x * m[2] + y * m[6] + z * m[10] + m[14])});
  }
  return out;
}

// A budget with room for any library on a coordinator of its own.
struct Budget {
  resources::Coordinator coordinator{resources::make_local_store(), resources::machine_probe()};
  ScheduleBudget budget;
  explicit Budget(std::uint64_t limit = 1ull << 30) {
    budget.coordinator = &coordinator;
    budget.reservation = budget.open_reservation();
    budget.limit = limit;
  }
};

// The measured stones of `slots`.
inline LibraryStoneData measured(std::shared_ptr<const scene::GemLibrary> slots, bool standard) {
  Budget budget;
  session::ProgressHandle progress;
  auto data = library_weight::library_stone_volumes(std::move(slots), progress, budget.budget);
  if (!data) std::abort();
  data->standard_library = standard;
  return *std::move(data);
}

inline const LibraryStoneData& standard_library() {
  static const LibraryStoneData data =
      measured(scene::embedded_gemlib::standard_gemlib().gem_library, true);
  return data;
}

// The stone mark of a header's flags.
inline constexpr std::uint32_t kGemFlags = 0x200;

// The mesh as a JCD Facet (stored points with a zero fourth word).
inline jcd::Facet facet_of(const Mesh& mesh, std::uint32_t flags = kGemFlags,
                           std::uint32_t state = 0) {
  jcd::Facet f;
  f.header = scene::testing::header(flags, state);
  for (const auto& p : mesh.points) f.points.push_back({p.x, p.y, p.z, 0});
  for (const auto s : mesh.sizes) f.polygon_sizes.push_back(static_cast<std::int32_t>(s));
  f.polygon_indices = mesh.indices;
  return f;
}

// The top view: projected x and y are the model's x and y.
inline views::SelectionScope top_view(float x0, float y0, float x1, float y1) {
  views::SelectionScope s;
  s.view_projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  s.x0 = x0;
  s.y0 = y0;
  s.x1 = x1;
  s.y1 = y1;
  return s;
}

}  // namespace ov::schedule::testing
