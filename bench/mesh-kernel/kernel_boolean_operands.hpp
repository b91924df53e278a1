#pragma once
// The sphere pairs of the Boolean benchmarks imported as kernel solids, built once per size
// and kept for the whole benchmark process.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "kernel_boolean_spheres.hpp"
#include "mesh-kernel/solid.hpp"

namespace ov::bench_boolean {

inline kernel::Solid import_solid(const IndexedMesh& m) {
  kernel::KernelMesh k;
  k.vert_properties = m.xyz;
  k.tri_verts.assign(m.triangles.begin(), m.triangles.end());
  return kernel::Solid::from_kernel_mesh(k, kernel::SoupPolicy::Refuse, kernel::SwapPolicy::Swap);
}

// The two spheres of about `triangles` triangles each, as solids.
inline const std::pair<kernel::Solid, kernel::Solid>& solid_pair(std::int64_t triangles) {
  static std::map<std::int64_t, std::pair<kernel::Solid, kernel::Solid>> cache;
  auto it = cache.find(triangles);
  if (it == cache.end()) {
    const auto [a, b] = sphere_pair(triangles);
    it = cache.emplace(triangles, std::pair{import_solid(a), import_solid(b)}).first;
  }
  return it->second;
}

// Whether the benchmarks check their sphere results as whole solids (one more untimed Boolean
// after each benchmark). The exact check takes over a minute at a million triangles, so it runs
// only when OV_BENCH_CHECK_RESULTS=1 is set.
inline bool check_results() {
  const char* value = std::getenv("OV_BENCH_CHECK_RESULTS");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace ov::bench_boolean
