// Reads a binary STL back as its connected shells (triangles joined by bitwise equal corners),
// with the measures the sample's geometry test takes of them: volume, bounds, and whether a
// point lies within a convex shell.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

namespace ov::sample::testing {

using Vec = std::array<double, 3>;
using Triangle = std::array<Vec, 3>;

struct Shell {
  std::vector<Triangle> triangles;
  Vec low{};
  Vec high{};
};

// The triangles of a binary STL, corners widened to double; nothing for a short file.
inline std::vector<Triangle> read_stl(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  std::vector<Triangle> out;
  if (bytes.size() < 84) return out;
  std::uint32_t count = 0;
  std::memcpy(&count, bytes.data() + 80, 4);
  if (bytes.size() < 84 + 50ull * count) return out;
  for (std::uint32_t t = 0; t < count; ++t) {
    float v[9];
    std::memcpy(v, bytes.data() + 84 + 50ull * t + 12, sizeof v);
    out.push_back({Vec{v[0], v[1], v[2]}, Vec{v[3], v[4], v[5]}, Vec{v[6], v[7], v[8]}});
  }
  return out;
}

// Shells in the order of their first triangle.
inline std::vector<Shell> split_shells(const std::vector<Triangle>& triangles) {
  std::map<Vec, std::size_t> ids;
  std::vector<std::size_t> parent;
  auto id_of = [&](const Vec& p) {
    auto [it, added] = ids.try_emplace(p, parent.size());
    if (added) parent.push_back(parent.size());
    return it->second;
  };
  auto find = [&](std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  std::vector<std::array<std::size_t, 3>> corners;
  for (const Triangle& t : triangles) {
    corners.push_back({id_of(t[0]), id_of(t[1]), id_of(t[2])});
    for (int k = 1; k < 3; ++k) parent[find(corners.back()[k])] = find(corners.back()[0]);
  }
  std::map<std::size_t, std::size_t> shell_of_root;
  std::vector<Shell> shells;
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    const std::size_t root = find(corners[i][0]);
    auto [it, added] = shell_of_root.try_emplace(root, shells.size());
    if (added) {
      Shell s;
      s.low.fill(std::numeric_limits<double>::infinity());
      s.high.fill(-std::numeric_limits<double>::infinity());
      shells.push_back(std::move(s));
    }
    Shell& s = shells[it->second];
    s.triangles.push_back(triangles[i]);
    for (const Vec& p : triangles[i])
      for (int k = 0; k < 3; ++k) {
        s.low[k] = std::min(s.low[k], p[k]);
        s.high[k] = std::max(s.high[k], p[k]);
      }
  }
  return shells;
}

inline Vec minus(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Signed enclosed volume, relative to the shell's low corner.
inline double volume(const Shell& s) {
  double sum = 0;
  for (const Triangle& t : s.triangles) {
    const Vec a = minus(t[0], s.low), b = minus(t[1], s.low), c = minus(t[2], s.low);
    sum += dot(a, cross(b, c));
  }
  return sum / 6;
}

inline double total_volume(const std::vector<Shell>& shells) {
  return std::accumulate(shells.begin(), shells.end(), 0.0,
                         [](double sum, const Shell& s) { return sum + volume(s); });
}

// How far `p` lies outside a closed, outward convex shell: the largest signed distance to the
// planes of its triangles (negative inside). Degenerate triangles are passed over.
inline double convex_excess(const Shell& s, const Vec& p) {
  double worst = -std::numeric_limits<double>::infinity();
  for (const Triangle& t : s.triangles) {
    const Vec n = cross(minus(t[1], t[0]), minus(t[2], t[0]));
    const double length = std::sqrt(dot(n, n));
    if (length < 1e-12) continue;
    worst = std::max(worst, dot(n, minus(p, t[0])) / length);
  }
  return worst;
}

// The winding number of a closed shell about `p`: the sum of the solid angles its triangles
// subtend, over 4π (1 inside an outward shell, 0 outside).
inline double winding_number(const Shell& s, const Vec& p) {
  double sum = 0;
  for (const Triangle& t : s.triangles) {
    const Vec a = minus(t[0], p), b = minus(t[1], p), c = minus(t[2], p);
    const double la = std::sqrt(dot(a, a)), lb = std::sqrt(dot(b, b)), lc = std::sqrt(dot(c, c));
    const double numerator = dot(a, cross(b, c));
    const double denominator = la * lb * lc + dot(a, b) * lc + dot(b, c) * la + dot(c, a) * lb;
    sum += 2 * std::atan2(numerator, denominator);
  }
  return sum / (4 * std::numbers::pi);
}

}  // namespace ov::sample::testing
