#pragma once
// Closed tori of chosen size for the solid backend's benchmarks, and the process's peak memory.

#include <sys/resource.h>

#include <cmath>
#include <numbers>

#include "ov-solid/representation.hpp"

namespace ov::solid::bench {

// A torus of nu x nv quads (2·nu·nv outward triangles) around `centre` in the z = centre.z
// plane: ring radius R, tube radius r.
inline SolidMesh torus(std::uint32_t nu, std::uint32_t nv, double R, double r,
                       Point3 centre = {0, 0, 0}) {
  SolidMesh m;
  m.positions.reserve(std::size_t{nu} * nv);
  for (std::uint32_t i = 0; i < nu; ++i) {
    const double u = 2 * std::numbers::pi * i / nu;
    for (std::uint32_t j = 0; j < nv; ++j) {
      const double v = 2 * std::numbers::pi * j / nv;
      m.positions.push_back({centre.x + (R + r * std::cos(v)) * std::cos(u),
                             centre.y + (R + r * std::cos(v)) * std::sin(u),
                             centre.z + r * std::sin(v)});
    }
  }
  const auto at = [&](std::uint32_t i, std::uint32_t j) { return (i % nu) * nv + (j % nv); };
  m.triangles.reserve(2 * std::size_t{nu} * nv);
  for (std::uint32_t i = 0; i < nu; ++i) {
    for (std::uint32_t j = 0; j < nv; ++j) {
      const std::uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      m.triangles.push_back({a, b, c});
      m.triangles.push_back({a, c, d});
    }
  }
  if (mesh_signed_volume(m) < 0) {
    for (Triangle& t : m.triangles) std::swap(t[1], t[2]);
  }
  return m;
}

// A torus of about `triangles` triangles (nu = 2·nv).
inline SolidMesh torus_of(std::size_t triangles) {
  const auto nv = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(triangles) / 4.0));
  return torus(2 * nv, nv, 10.0, 3.0);
}

inline double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

}  // namespace ov::solid::bench
