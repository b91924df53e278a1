#pragma once
// The inputs of the Boolean benchmarks as plain indexed meshes (no kernel types, so the
// outside peer's benchmark can use them without the kernel): two UV spheres of radius 1, the
// second offset by half a radius along a generic direction, and the process's peak memory.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace ov::bench_boolean {

struct IndexedMesh {
  std::vector<double> xyz;               // 3 per vertex
  std::vector<std::uint32_t> triangles;  // 3 per triangle, outward
};

// A UV sphere with `rings` bands and 2 x rings segments: about 4 rings^2 triangles.
inline IndexedMesh sphere(double cx, double cy, double cz, std::uint32_t rings) {
  const std::uint32_t segments = 2 * rings;
  IndexedMesh m;
  auto push = [&](double x, double y, double z) {
    m.xyz.push_back(x);
    m.xyz.push_back(y);
    m.xyz.push_back(z);
  };
  push(cx, cy, cz + 1.0);
  for (std::uint32_t i = 1; i < rings; ++i) {
    const double th = M_PI * i / rings;
    for (std::uint32_t j = 0; j < segments; ++j) {
      const double ph = 2.0 * M_PI * j / segments;
      push(cx + std::sin(th) * std::cos(ph), cy + std::sin(th) * std::sin(ph), cz + std::cos(th));
    }
  }
  push(cx, cy, cz - 1.0);
  const std::uint32_t south = 1 + (rings - 1) * segments;
  auto id = [&](std::uint32_t i, std::uint32_t j) { return 1 + (i - 1) * segments + j % segments; };
  auto tri = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    m.triangles.insert(m.triangles.end(), {a, b, c});
  };
  for (std::uint32_t j = 0; j < segments; ++j) {
    tri(0, id(1, j), id(1, j + 1));
    for (std::uint32_t i = 1; i + 1 < rings; ++i) {
      tri(id(i, j), id(i + 1, j), id(i + 1, j + 1));
      tri(id(i, j), id(i + 1, j + 1), id(i, j + 1));
    }
    tri(id(rings - 1, j), south, id(rings - 1, j + 1));
  }
  return m;
}

// Rings for about 10k, 100k and 1M triangles per sphere.
inline std::uint32_t rings_for(std::int64_t triangles) {
  return static_cast<std::uint32_t>(std::lround(std::sqrt(static_cast<double>(triangles) / 4.0)));
}

// The pair of operands of one size: unit sphere at the origin and one moved by 0.5 along
// (1, 0.3, 0.2) normalised.
inline std::pair<IndexedMesh, IndexedMesh> sphere_pair(std::int64_t triangles) {
  const std::uint32_t r = rings_for(triangles);
  const double n = std::sqrt(1.0 + 0.09 + 0.04);
  return {sphere(0, 0, 0, r), sphere(0.5 / n, 0.15 / n, 0.1 / n, r)};
}

// The stone benchmarks' operands: 1,000 gem-sized spheres (440 triangles) on a 10 x 10 x 10
// grid whose neighbours overlap, jittered along x; stone i of the list.
inline constexpr int kStoneCount = 1000;
inline IndexedMesh stone(int i) {
  const double x = (i % 10) * 1.6 + 0.01 * (i % 7), y = ((i / 10) % 10) * 1.6, z = (i / 100) * 1.6;
  return sphere(x, y, z, 11);
}

// A field of /proc/self/status ("VmRSS:", "VmHWM:") in MiB (Linux), 0 when absent.
inline double status_mib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
  return 0.0;
}

// Resets the process's peak resident size to its current size and returns that size (MiB), the
// baseline of extra_peak_mib.
inline double reset_peak_memory() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_mib("VmRSS:");
}

// How far the resident size rose above the baseline since the reset, in MiB: the working
// memory of the operation beyond its resident inputs.
inline double extra_peak_mib(double baseline) { return status_mib("VmHWM:") - baseline; }

}  // namespace ov::bench_boolean
