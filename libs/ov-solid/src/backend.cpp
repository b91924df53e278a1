/*
 * Converts triangle meshes to kernel solids and back, and refuses geometry that does not pass as a
 * valid solid. Import validates the mesh, builds the solid, rejects self-intersections and, when
 * there are several shells, tests that their orientation fits how deeply they are nested. Export
 * reverses the conversion under a size limit, and its checked form sends the result through import
 * once more. Simplification uses the same conversions and compares the outcome with its input.
 * Failures come back as SolidError values.
 */
#include "ov-solid/backend.hpp"

#include <atomic>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "mesh-kernel/face_op.hpp"
#include "mesh-kernel/impl_mesh.hpp"
#include "mesh_rules.hpp"
#include "ov-solid/panic_guard.hpp"
#include "ov-solid/pooled_copy.hpp"
#include "simplify_seen.hpp"

namespace ov::solid {
namespace {

using ov::kernel::BooleanOp;
using ov::kernel::KernelMesh;
using ov::kernel::Solid;
using ov::kernel::SolidStatus;
using ov::kernel::SoupPolicy;
using ov::kernel::SwapPolicy;

constexpr std::size_t kMaxShells = 32;
// The extra 2 makes this limit agree with integer division by 3: with a limit of 2 triangles, 8
// indices still count as 2, while 9 make a third.
constexpr std::size_t kMaxExportIndices = kMaxSolidTriangles * 3 + 2;

struct Shell {
  Solid solid;
  double volume = 0.0;  // signed, as exported before any reorientation
};

// Every shell of `solid` as an outward-oriented solid with its exported signed volume.
std::expected<std::vector<Shell>, SolidError> outward_shells(std::vector<Solid> parts) {
  std::vector<Shell> shells;
  shells.reserve(parts.size());
  for (const Solid& part : parts) {
    KernelMesh exported = part.to_kernel_mesh(0);
    auto mesh = from_kernel_mesh(exported);
    if (!mesh) return std::unexpected(mesh.error());
    const double v = mesh_signed_volume(*mesh);
    // The sign gives the orientation and the magnitude scales the tolerance in nesting_depths, so
    // a zero or non-finite volume leaves nothing to work with.
    if (v == 0.0 || !std::isfinite(v)) return solid_failure("solid has a zero-volume shell");
    if (v < 0.0) {
      // Swapping two corners reverses a triangle's winding, which turns an inward shell outward,
      // so that a cavity can be intersected as a filled body. v keeps its negative sign for the
      // parity test in import_validated_solid.
      for (std::size_t i = 0; i + 2 < exported.tri_verts.size(); i += 3) {
        std::swap(exported.tri_verts[i + 1], exported.tri_verts[i + 2]);
      }
    }
    Solid shell = Solid::from_kernel_mesh(exported, SoupPolicy::Refuse, SwapPolicy::Swap);
    if (auto ok = check_status(shell); !ok) return std::unexpected(ok.error());
    shells.push_back({std::move(shell), v});
  }
  return shells;
}

// Nesting depth of every shell: how many other shells contain it. Shells must be disjoint or
// nested; a partial overlap is refused.
std::expected<std::vector<std::size_t>, SolidError> nesting_depths(const std::vector<Shell>& s) {
  std::vector<std::size_t> depth(s.size(), 0);
  for (std::size_t i = 0; i < s.size(); ++i) {
    for (std::size_t j = i + 1; j < s.size(); ++j) {
      const Solid common = Solid::boolean_fast(s[i].solid, s[j].solid, BooleanOp::Intersection);
      if (auto ok = check_status(common); !ok) return std::unexpected(ok.error());
      // An empty intersection means the two shells are disjoint, so neither depth changes.
      if (common.num_faces() == 0) continue;
      // Only the smaller shell can lie inside the other, and then the intersection is the whole of
      // it. A shell of volume 1 inside one of 8 must give 1 and gains one level; a result of 0.5
      // means they cross and is refused.
      const std::size_t k = std::fabs(s[j].volume) < std::fabs(s[i].volume) ? j : i;
      const double vk = std::fabs(s[k].volume);
      if (std::fabs(std::fabs(common.volume_or_area(ov::kernel::Measure::Volume)) - vk) >
          1e-8 * vk) {
        return solid_failure("solid has overlapping shell volumes");
      }
      ++depth[k];
    }
  }
  return depth;
}

}  // namespace

std::expected<void, SolidError> check_status(const Solid& solid) {
  if (solid.status == SolidStatus::NoError) return {};
  return solid_failure(
      fmt::format("solid backend rejected geometry: {}", ov::kernel::to_text(solid.status)));
}

namespace {

// From this many items the conversions below write on the pool.
constexpr std::size_t kPooledItems = std::size_t{1} << 16;

// Makes `v` n value-initialised items on pages first written on the pool.
template <class T>
void pooled_resize(std::vector<T>& v, std::size_t n) {
  // Clearing first means reserve has no old items to move and resize initialises all n. Since the
  // capacity is already there, resize does not reallocate and the touched pages stay in use.
  v.clear();
  v.reserve(n);
  if (n >= kPooledItems) touch_pages_on_pool(v.data(), n * sizeof(T));
  v.resize(n);
}

// body(begin, end) over [0, n), in blocks on the pool when n is large.
template <class Body>
void for_ranges(std::size_t n, const Body& body) {
  // Small inputs run as one call on the calling thread. Above the threshold, body runs
  // concurrently, so it may write only to items within its own range.
  if (n < kPooledItems) {
    body(std::size_t{0}, n);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

}  // namespace

KernelMesh to_kernel_mesh(MeshView mesh) {
  KernelMesh km;
  km.num_prop = 3;
  km.tolerance = 0.0;
  // The buffer is sized before the loop so that blocks can write without locking: vertex i owns
  // slots 3i to 3i+2, so vertex 2 fills 6, 7 and 8.
  pooled_resize(km.vert_properties, mesh.positions.size() * 3);
  for_ranges(mesh.positions.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const Point3& p = mesh.positions[i];
      km.vert_properties[3 * i] = p.x;
      km.vert_properties[3 * i + 1] = p.y;
      km.vert_properties[3 * i + 2] = p.z;
    }
  });
  pooled_resize(km.tri_verts, mesh.triangles.size() * 3);
  for_ranges(mesh.triangles.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t)
      for (std::size_t k = 0; k < 3; ++k) km.tri_verts[3 * t + k] = mesh.triangles[t][k];
  });
  return km;
}

std::expected<SolidMesh, SolidError> from_kernel_mesh(const KernelMesh& km) {
  SolidMesh mesh;
  const std::size_t stride = static_cast<std::size_t>(km.num_prop);
  // A zero stride yields no vertices instead of a division by zero. With a stride of 5, 20 values
  // give 4 vertices, and the last two values of each row are dropped.
  const std::size_t nv = stride == 0 ? 0 : km.vert_properties.size() / stride;
  pooled_resize(mesh.positions, nv);
  for_ranges(nv, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const double* row = km.vert_properties.data() + i * stride;
      // A row narrower than three values has no position; the kernel always writes three.
      mesh.positions[i] = {row[0], stride > 1 ? row[1] : 0.0, stride > 2 ? row[2] : 0.0};
    }
  });
  const std::size_t nt = km.tri_verts.size() / 3;
  // Blocks may set this from several threads. The return below leaves only its own block, while
  // others may carry on. Relaxed stores are enough because the loop has finished before the flag
  // is read, and a half-filled mesh is then discarded.
  std::atomic<bool> too_large{false};
  pooled_resize(mesh.triangles, nt);
  for_ranges(nt, [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t)
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint64_t index = km.tri_verts[3 * t + k];
        if (index > std::numeric_limits<std::uint32_t>::max()) {
          too_large.store(true, std::memory_order_relaxed);
          return;
        }
        mesh.triangles[t][k] = static_cast<std::uint32_t>(index);
      }
  });
  if (too_large.load()) return solid_failure("backend vertex index exceeds u32");
  return mesh;
}

std::expected<Solid, SolidError> import_validated_solid(const SolidMesh& mesh) {
  if (auto ok = validate_solid_mesh(mesh, false); !ok) return std::unexpected(ok.error());
  Solid solid = Solid::from_kernel_mesh(to_kernel_mesh(mesh), SoupPolicy::Refuse, SwapPolicy::Swap);
  if (auto ok = check_status(solid); !ok) return std::unexpected(ok.error());
  if (solid.self_intersects()) {
    return solid_failure("solid contains self-intersections or overlapping shells");
  }
  std::vector<Solid> parts = solid.decompose();
  // With fewer than two parts there is no nesting to test.
  if (parts.size() < 2) return solid;
  // The limit bounds the pairwise work in nesting_depths: 32 shells already need up to 496
  // intersections.
  if (parts.size() > kMaxShells)
    return solid_failure("solid exceeds the 32-shell validation limit");
  auto shells = outward_shells(std::move(parts));
  if (!shells) return std::unexpected(shells.error());
  auto depth = nesting_depths(*shells);
  if (!depth) return std::unexpected(depth.error());
  for (std::size_t m = 0; m < shells->size(); ++m) {
    const std::size_t d = (*depth)[m];
    const double v = (*shells)[m].volume;
    // Even depths must enclose material and odd depths must be cavities. An outer shell of volume
    // 8 at depth 0 with an inner one of -1 at depth 1 passes; an inner one of +1 is refused.
    const bool ok = d % 2 == 0 ? v > 0.0 : v <= 0.0;
    if (!ok) {
      return solid_failure(
          fmt::format("shell {} has incorrect orientation at nesting depth {}", m, d));
    }
  }
  // The reoriented shells served only the test; the caller gets the solid with its original
  // orientations.
  return solid;
}

std::expected<void, SolidError> check_backend_solid(const SolidMesh& mesh) {
  return run_guarded([&]() -> std::expected<void, SolidError> {
    auto solid = import_validated_solid(mesh);
    if (!solid) return std::unexpected(solid.error());
    return {};
  });
}

std::expected<SolidMesh, SolidError> export_backend_solid(const Solid& solid) {
  if (auto ok = check_status(solid); !ok) return std::unexpected(ok.error());
  const KernelMesh km = solid.to_kernel_mesh(0);
  if (km.tri_verts.size() > kMaxExportIndices) {
    return solid_failure("Boolean result exceeds the 200000-triangle limit");
  }
  auto mesh = from_kernel_mesh(km);
  if (!mesh) return mesh;
  if (auto ok = validate_solid_mesh(*mesh, true); !ok) return std::unexpected(ok.error());
  return mesh;
}

std::expected<SolidMesh, SolidError> export_checked_solid(const Solid& solid) {
  auto mesh = export_backend_solid(solid);
  // An empty result is returned as it is. Anything else is imported again, which adds the
  // self-intersection and nesting tests that export_backend_solid does not run.
  if (!mesh || mesh->triangles.empty()) return mesh;
  if (auto again = import_validated_solid(*mesh); !again) return std::unexpected(again.error());
  return mesh;
}

std::expected<SolidMesh, SolidError> simplify_solid_mesh(const SolidMesh& mesh, double tolerance) {
  return simplify_solid_mesh_adjusted(mesh, tolerance, nullptr);
}

std::expected<SolidMesh, SolidError> simplify_solid_mesh_adjusted(const SolidMesh& mesh,
                                                                  double tolerance,
                                                                  SimplifiedMeshAdjust adjust) {
  return run_guarded([&]() -> std::expected<SolidMesh, SolidError> {
    // NaN would slip through both range comparisons, so finiteness is tested separately.
    if (!std::isfinite(tolerance) || tolerance < 0.000001 || tolerance > 0.01) {
      return solid_failure("成品简化公差须在 0.000001..0.01 mm");
    }
    auto solid = to_backend_solid(mesh, 0.00002, std::nullopt);
    if (!solid) return std::unexpected(solid.error());
    if (solid->soup) return solid_failure("成品部件为非流形集合，保留原网格");
    Solid copy = solid->clone();
    if (copy.num_faces() > 0) {
      ov::kernel::impl_mesh::initialize_original(copy);
      ov::kernel::face_op::calculate_normals(copy);
    }
    const Solid simplified = copy.simplify(tolerance);
    if (auto ok = check_status(simplified); !ok) return std::unexpected(ok.error());
    KernelMesh km = simplified.to_kernel_mesh(0);
    // The hook runs before the count and validity tests, so its changes are checked too.
    if (adjust != nullptr) adjust(km);
    const std::size_t nt = km.tri_verts.size() / 3;
    // An equal count is accepted: from 12 triangles, 12 may come back but not 13 or none.
    if (nt == 0 || nt > mesh.triangles.size()) {
      return solid_failure("成品简化返回空网格或增加面数，保留原网格");
    }
    auto out = from_kernel_mesh(km);
    if (!out) return out;
    // A simplification that breaks the solid must not replace the part's mesh.
    if (auto ok = validate_mesh_within(*out, false, 3 * kMaxOperandTriangles, kMaxOperandTriangles);
        !ok) {
      return std::unexpected(ok.error());
    }
    return out;
  });
}

}  // namespace ov::solid
