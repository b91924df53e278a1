// Jewellery-like production trees for the evaluation benchmarks: a ring (a torus of 16,384
// triangles), small octahedral gem cutters, UV spheres, and the process's peak resident memory.
#pragma once

#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "ov-scene/scene_root_lists.hpp"

namespace prod_loads {

using ov::scene::RenderNode;

inline double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

struct Tri {
  std::vector<ov::geometry::Point3f> points;
  std::vector<std::uint32_t> corners;  // three per triangle, outward
};

inline void add_object(ov::scene::SceneRootLists& lists, const Tri& mesh) {
  ov::scene::SceneObject o;
  o.points = mesh.points;
  o.placed_points = mesh.points;
  o.facet = ov::scene::FacetTopology{std::vector<std::int32_t>(mesh.corners.size() / 3, 3),
                                     mesh.corners, 0};
  o.node = lists.objects.size();
  lists.objects.push_back(std::move(o));
  lists.nodes.emplace_back();
  lists.render_tree.push_back(RenderNode::leaf(static_cast<std::int32_t>(lists.nodes.size() - 1)));
}

// A grid over (u, v) of nu x nv quads mapped by `at`, poles or seams closed by wrapping.
template <class At>
inline Tri wrapped_grid(std::uint32_t nu, std::uint32_t nv, At at) {
  Tri m;
  for (std::uint32_t i = 0; i < nu; ++i)
    for (std::uint32_t j = 0; j < nv; ++j) m.points.push_back(at(i, j));
  const auto id = [&](std::uint32_t i, std::uint32_t j) { return (i % nu) * nv + (j % nv); };
  for (std::uint32_t i = 0; i < nu; ++i)
    for (std::uint32_t j = 0; j < nv; ++j)
      m.corners.insert(m.corners.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j),
                                         id(i + 1, j + 1), id(i, j + 1)});
  return m;
}

inline constexpr double kRing = 10.0, kTube = 1.5;

inline Tri ring() {
  return wrapped_grid(256, 32, [](std::uint32_t i, std::uint32_t j) {
    const double u = 2 * std::numbers::pi * i / 256, v = 2 * std::numbers::pi * j / 32;
    return ov::geometry::Point3f{static_cast<float>((kRing + kTube * std::cos(v)) * std::cos(u)),
                                 static_cast<float>((kRing + kTube * std::cos(v)) * std::sin(u)),
                                 static_cast<float>(kTube * std::sin(v))};
  });
}

// An octahedron of half-diagonal s around c.
inline Tri octahedron(double cx, double cy, double cz, double s) {
  Tri m;
  const double d[6][3] = {{s, 0, 0}, {-s, 0, 0}, {0, s, 0}, {0, -s, 0}, {0, 0, s}, {0, 0, -s}};
  for (const auto& o : d)
    m.points.push_back({static_cast<float>(cx + o[0]), static_cast<float>(cy + o[1]),
                        static_cast<float>(cz + o[2])});
  m.corners = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
  return m;
}

// A UV sphere of 8 x 16 quads (poles as rings of tiny quads collapsed by the mesh builder).
inline Tri sphere(double cx, double cy, double cz, double r) {
  Tri m;
  constexpr std::uint32_t nl = 8, nm = 16;
  m.points.push_back({static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(cz - r)});
  for (std::uint32_t i = 1; i < nl; ++i)
    for (std::uint32_t j = 0; j < nm; ++j) {
      const double t = std::numbers::pi * i / nl - std::numbers::pi / 2;
      const double p = 2 * std::numbers::pi * j / nm;
      m.points.push_back({static_cast<float>(cx + r * std::cos(t) * std::cos(p)),
                          static_cast<float>(cy + r * std::cos(t) * std::sin(p)),
                          static_cast<float>(cz + r * std::sin(t))});
    }
  m.points.push_back({static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(cz + r)});
  const auto id = [](std::uint32_t i, std::uint32_t j) { return 1 + (i - 1) * nm + j % nm; };
  const std::uint32_t top = 1 + (nl - 1) * nm;
  for (std::uint32_t j = 0; j < nm; ++j) {
    m.corners.insert(m.corners.end(), {0, id(1, j + 1), id(1, j)});
    m.corners.insert(m.corners.end(), {top, id(nl - 1, j), id(nl - 1, j + 1)});
    for (std::uint32_t i = 1; i + 1 < nl; ++i)
      m.corners.insert(m.corners.end(), {id(i, j), id(i, j + 1), id(i + 1, j + 1), id(i, j),
                                         id(i + 1, j + 1), id(i + 1, j)});
  }
  return m;
}

// Runs `evaluate` once per iteration: the part count of the last run, or nothing after a failure
// (reported to `state`).
template <class Evaluate>
std::optional<std::size_t> measure_parts(benchmark::State& state, Evaluate evaluate) {
  std::size_t parts = 0;
  for (auto _ : state) {
    auto result = evaluate();
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      return std::nullopt;
    }
    parts = result->size();
  }
  return parts;
}

}  // namespace prod_loads
