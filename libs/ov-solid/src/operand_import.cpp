// to_backend_solid: the import of reference operands with their repairs.

#include <tbb/blocked_range.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "diagnostics.hpp"
#include "ov-core/internal_error.hpp"
#include "ov-solid/backend.hpp"

namespace ov::solid {
namespace {

using ov::kernel::KernelMesh;
using ov::kernel::Solid;

constexpr double kTightBudget = 1e-10;
constexpr std::size_t kMaxHoleOpenEdges = 96;
// Each repair pass changes the mesh; real operands close within a few passes. The cap only
// ends pathological repair chains, with the ordinary refusal.
constexpr int kMaxRepairPasses = 64;
// From this many triangles a first pass imports the operand while its edges are checked.
constexpr std::size_t kOverlappedCheckTriangles = std::size_t{1} << 16;

struct ComponentStats {
  std::uint64_t vertices = 0;
  std::uint64_t open_edges = 0;
  double diameter = 0.0;
};

struct Component {
  std::vector<std::uint32_t> vertices;  // ascending
  ComponentStats stats;
};

double distance(const Point3& a, const Point3& b) {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Connected components of the open edges' end points, found from the smallest unplaced vertex
// by a depth-first walk, with their statistics.
std::vector<Component> open_components(MeshView mesh, const std::vector<EdgeEntry>& open) {
  std::map<std::uint32_t, std::vector<std::uint32_t>> adjacent;
  for (const EdgeEntry& e : open) {
    adjacent[e.key.lo].push_back(e.key.hi);
    adjacent[e.key.hi].push_back(e.key.lo);
  }
  std::map<std::uint32_t, std::size_t> component_of;
  std::vector<Component> components;
  for (const auto& [start, unused] : adjacent) {
    if (component_of.contains(start)) continue;
    const std::size_t c = components.size();
    components.emplace_back();
    std::vector<std::uint32_t> stack{start};
    component_of[start] = c;
    while (!stack.empty()) {
      const std::uint32_t v = stack.back();
      stack.pop_back();
      components[c].vertices.push_back(v);
      for (const std::uint32_t w : adjacent[v]) {
        if (component_of.emplace(w, c).second) stack.push_back(w);
      }
    }
    std::sort(components[c].vertices.begin(), components[c].vertices.end());
  }
  for (const EdgeEntry& e : open) ++components[component_of[e.key.lo]].stats.open_edges;
  for (Component& comp : components) {
    comp.stats.vertices = comp.vertices.size();
    if (comp.vertices.size() > 3) {
      comp.stats.diameter = std::numeric_limits<double>::infinity();
      continue;
    }
    for (std::size_t i = 0; i < comp.vertices.size(); ++i) {
      for (std::size_t j = i + 1; j < comp.vertices.size(); ++j) {
        comp.stats.diameter =
            std::max(comp.stats.diameter,
                     distance(mesh.positions[comp.vertices[i]], mesh.positions[comp.vertices[j]]));
      }
    }
  }
  return components;
}

// A patch whose sides run against the hole's boundary, or none.
std::optional<Triangle> hole_patch(const EdgeTable& edges, const std::vector<std::uint32_t>& v) {
  const auto consistent = [&](const Triangle& t) {
    for (std::size_t s = 0; s < 3; ++s) {
      const std::uint32_t x = t[s];
      const std::uint32_t y = t[(s + 1) % 3];
      const EdgeRecord* r = edges.find({std::min(x, y), std::max(x, y)});
      if (r == nullptr || r->balance != (x < y ? -1 : 1)) return false;
    }
    return true;
  };
  const Triangle first{v[0], v[1], v[2]};
  if (consistent(first)) return first;
  const Triangle second{v[0], v[2], v[1]};
  if (consistent(second)) return second;
  return std::nullopt;
}

std::string refusal_text(std::size_t triangles, const std::vector<EdgeEntry>& open,
                         const std::vector<Component>& components) {
  const EdgeEntry& first = open.front();
  std::string list;
  for (const Component& c : components) {
    if (!list.empty()) list += ", ";
    list += fmt::format("({}, {}, {})", c.stats.vertices, c.stats.open_edges,
                        diagnostics::debug_decimal(c.stats.diameter));
  }
  return fmt::format(
      "open reference Boolean operand: {} triangles, {} boundary edges, first Some((({}, {}), "
      "({}, {}))), components [{}]",
      triangles, open.size(), first.key.lo, first.key.hi, first.record.uses, first.record.balance,
      list);
}

Solid closed_import(MeshView mesh, std::optional<std::span<const std::uint32_t>> ids) {
  KernelMesh km = to_kernel_mesh(mesh);
  if (ids) {
    for (std::size_t t = 0; t < ids->size(); ++t) {
      if (t == 0 || (*ids)[t] != (*ids)[t - 1]) {
        km.run_index.push_back(3 * t);
        km.run_original_id.push_back((*ids)[t]);
      }
    }
    km.run_index.push_back(3 * mesh.triangles.size());
  }
  Solid solid =
      Solid::from_kernel_mesh(km, ov::kernel::SoupPolicy::Weld, ov::kernel::SwapPolicy::Swap);
  if (ids && solid.status == ov::kernel::SolidStatus::NoError) solid.face_source = true;
  return solid;
}

// One repaired operand: the mesh and, when ids are carried, one id per triangle.
struct Operand {
  SolidMesh mesh;
  std::vector<std::uint32_t> ids;
};

// Three-edge holes within the budget closed by one patch each, or nothing.
std::optional<Operand> patch_holes(MeshView mesh, std::optional<std::span<const std::uint32_t>> ids,
                                   const EdgeTable& edges, const std::vector<EdgeEntry>& open,
                                   const std::vector<Component>& components, double budget) {
  std::vector<Triangle> patches;
  for (const Component& c : components) {
    if (c.stats.diameter <= budget && c.stats.vertices == 3 && c.stats.open_edges == 3) {
      if (auto p = hole_patch(edges, c.vertices)) patches.push_back(*p);
    }
  }
  if (patches.empty() || patches.size() != components.size() ||
      open.size() != 3 * components.size() ||
      mesh.triangles.size() + patches.size() > kMaxOperandTriangles) {
    return std::nullopt;
  }
  Operand out{mesh.copy(), ids ? std::vector<std::uint32_t>(ids->begin(), ids->end())
                               : std::vector<std::uint32_t>{}};
  for (const Triangle& p : patches) {
    out.mesh.triangles.push_back(p);
    if (!ids) continue;
    const auto has = [](const Triangle& t, std::uint32_t v) {
      return t[0] == v || t[1] == v || t[2] == v;
    };
    const auto it = std::find_if(mesh.triangles.begin(), mesh.triangles.end(),
                                 [&](const Triangle& t) { return has(t, p[0]) && has(t, p[1]); });
    // A consistent patch side is an open edge of the mesh, so some triangle has it.
    if (it == mesh.triangles.end()) ov::core::internal_error("hole patch side on no triangle");
    out.ids.push_back((*ids)[static_cast<std::size_t>(it - mesh.triangles.begin())]);
  }
  return out;
}

// Collinear three-vertex slivers within the budget collapsed onto their smallest vertex.
std::optional<Operand> collapse_slivers(MeshView mesh,
                                        std::optional<std::span<const std::uint32_t>> ids,
                                        const std::vector<Component>& components, double budget) {
  for (const Component& c : components) {
    if (c.stats.vertices != 3 || c.stats.open_edges != 3 || !(c.stats.diameter <= budget)) {
      return std::nullopt;
    }
  }
  std::map<std::uint32_t, std::uint32_t> replace;
  for (const Component& c : components) {
    const Point3& a = mesh.positions[c.vertices[0]];
    const Point3& b = mesh.positions[c.vertices[1]];
    const Point3& d = mesh.positions[c.vertices[2]];
    const double ex = b.x - a.x, ey = b.y - a.y, ez = b.z - a.z;
    const double fx = d.x - a.x, fy = d.y - a.y, fz = d.z - a.z;
    if (ey * fz - ez * fy != 0.0 || ez * fx - ex * fz != 0.0 || ex * fy - ey * fx != 0.0) {
      return std::nullopt;
    }
    for (const std::uint32_t v : c.vertices) replace[v] = c.vertices[0];
  }
  Operand out;
  out.mesh.positions.assign(mesh.positions.begin(), mesh.positions.end());
  out.mesh.triangles.reserve(mesh.triangles.size());
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
    Triangle tri = mesh.triangles[t];
    for (std::uint32_t& v : tri) {
      if (const auto it = replace.find(v); it != replace.end()) v = it->second;
    }
    if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2]) continue;
    out.mesh.triangles.push_back(tri);
    if (ids) out.ids.push_back((*ids)[t]);
  }
  return out;
}

bool finite(const Point3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// std::all_of(items, pred), large lists tested in blocks on the pool: the answer is the same,
// and a 2.47M-face operand's checks no longer take ~10 ms of the calling thread each import.
template <class T, class Pred>
bool every_of(std::span<const T> items, const Pred& pred) {
  constexpr std::size_t kBlock = 16384;
  if (items.size() < 4 * kBlock) return std::all_of(items.begin(), items.end(), pred);
  std::atomic<bool> failed{false};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, items.size(), kBlock),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      if (failed.load(std::memory_order_relaxed)) return;
                      if (!std::all_of(items.begin() + static_cast<std::ptrdiff_t>(r.begin()),
                                       items.begin() + static_cast<std::ptrdiff_t>(r.end()), pred))
                        failed.store(true, std::memory_order_relaxed);
                    });
  return !failed.load();
}

}  // namespace

std::expected<Solid, SolidError> to_backend_solid(
    MeshView input, double t, std::optional<std::span<const std::uint32_t>> input_ids,
    EdgeCheck edge_check) {
  // The current operand and its ids: the caller's until the first repair, then the latest
  // repaired copy.
  MeshView mesh = input;
  std::optional<std::span<const std::uint32_t>> ids = input_ids;
  Operand current;

  for (int pass = 0;; ++pass) {
    const std::optional<std::span<const std::uint32_t>> id_list = ids;
    if (ids && ids->size() != mesh.triangles.size()) {
      return solid_failure("reference source IDs differ from face count");
    }
    if (mesh.positions.empty() || mesh.triangles.empty() ||
        mesh.triangles.size() > kMaxOperandTriangles ||
        !every_of(mesh.positions, finite)) {
      return solid_failure("invalid reference Boolean operand");
    }
    const std::size_t nv = mesh.positions.size();
    if (!every_of(mesh.triangles,
                  [nv](const Triangle& tri) { return tri[0] < nv && tri[1] < nv && tri[2] < nv; })) {
      return solid_failure("reference Boolean vertex index out of range");
    }
    if (edge_check == EdgeCheck::BesideImport && pass == 0 &&
        mesh.triangles.size() >= kOverlappedCheckTriangles &&
        tbb::this_task_arena::max_concurrency() >= 2) {
      // A large operand is nearly always closed: its import runs beside the edge check and
      // is kept only when the check finds no open edge, so the answers are those of the check
      // first. What the import throws is thrown only where the check would have let it run.
      // The check here needs no table; an open operand builds it below for its repairs.
      std::optional<Solid> imported;
      std::exception_ptr thrown;
      bool closed = false;
      tbb::parallel_invoke(
          [&] { closed = EdgeTable::closed(mesh.triangles); },
          [&] {
            try {
              imported.emplace(closed_import(mesh, id_list));
            } catch (...) {
              thrown = std::current_exception();
            }
          });
      if (closed) {
        if (thrown) std::rethrow_exception(thrown);
        if (auto ok = check_status(*imported); !ok) return std::unexpected(ok.error());
        return std::move(*imported);
      }
    }
    EdgeTable edges = EdgeTable::build(mesh.triangles);
    std::vector<EdgeEntry> open = edges.open_edges();
    if (open.empty()) {
      // The table (24 bytes an edge, ~90 MB for the 2.47M-face cut shank) is not read again.
      edges = EdgeTable{};
      Solid solid = closed_import(mesh, id_list);
      if (auto ok = check_status(solid); !ok) return std::unexpected(ok.error());
      return solid;
    }

    const bool may_repair = pass < kMaxRepairPasses;
    std::optional<Operand> next;
    if (may_repair) {
      std::optional<StitchedMesh> stitched =
          stitch_t_junctions(mesh, edges, t < kTightBudget ? t : kTightBudget, ids.has_value());
      if (!stitched && t > kTightBudget) {
        stitched = stitch_t_junctions(mesh, edges, t, ids.has_value());
      }
      if (stitched) {
        next.emplace();
        next->mesh = std::move(stitched->mesh);
        if (ids) {
          next->ids.reserve(stitched->face_map->size());
          for (const std::uint64_t k : *stitched->face_map) next->ids.push_back((*ids)[k]);
        }
      }
    }
    std::vector<Component> components;
    if (!next && open.size() <= kMaxHoleOpenEdges) {
      components = open_components(mesh, open);
      if (may_repair) {
        next = patch_holes(mesh, id_list, edges, open, components, t);
        if (!next && !components.empty()) next = collapse_slivers(mesh, id_list, components, t);
      }
    }
    if (!next) {
      (void)dump_rejected_geometry(mesh);
      return solid_failure(refusal_text(mesh.triangles.size(), open, components));
    }
    current = std::move(*next);
    mesh = MeshView(current.mesh);
    if (ids) ids = std::span<const std::uint32_t>(current.ids);
  }
}

}  // namespace ov::solid
