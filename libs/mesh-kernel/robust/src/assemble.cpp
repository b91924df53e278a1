// Assembly of the exact Boolean's result; see assemble.hpp.

#include "mesh-kernel/robust/assemble.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "mesh-kernel/edge_op.hpp"
#include "mesh-kernel/face_op.hpp"
#include "mesh-kernel/impl_mesh.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/robust/pairing.hpp"
#include "mesh-kernel/sort.hpp"

namespace ov::kernel::robust::assemble {
namespace {

Rational cross2(const ExactPoint2& u0, const ExactPoint2& u1, const ExactPoint2& v0,
                const ExactPoint2& v1) {
  // (u1 − u0) × (v1 − v0)
  return (u1.x - u0.x) * (v1.y - v0.y) - (u1.y - u0.y) * (v1.x - v0.x);
}

std::span<const double> row_of(std::span<const double> props, std::uint64_t width,
                               std::uint64_t row) {
  if ((row + 1) * width > props.size())
    internal_error("robust assembly: property row outside the list");
  return props.subspan(row * width, width);
}

// Recomputes the box over live positions; false when a bound is not finite.
bool finite_bbox(Solid& s) {
  Box box;
  for (const Vec3& p : s.vert_pos) {
    if (std::isnan(p.x)) continue;
    box.min = {std::fmin(box.min.x, p.x), std::fmin(box.min.y, p.y), std::fmin(box.min.z, p.z)};
    box.max = {std::fmax(box.max.x, p.x), std::fmax(box.max.y, p.y), std::fmax(box.max.z, p.z)};
  }
  s.bbox = box;
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(box.min[k]) || !std::isfinite(box.max[k])) return false;
  return true;
}

}  // namespace

std::size_t FaceKeyHash::operator()(const FaceKey& k) const noexcept {
  std::uint64_t h = (std::uint64_t{k.point} << 32 | k.fan) * 0x9E3779B97F4A7C15ull;
  for (std::uint64_t b : k.row_bits) h = (h ^ b) * 0x100000001B3ull + (h >> 29);
  return static_cast<std::size_t>(h ^ (h >> 32));
}

std::pair<std::uint64_t, bool> face_key_entry(FaceKeyMap& map, FaceKey key,
                                              std::uint64_t index_if_new) {
  const auto [it, inserted] = map.try_emplace(std::move(key), index_if_new);
  return {it->second, inserted};
}

std::vector<double> interpolate_properties(const OperandSources& sources, const GraphFace& face,
                                           const ExactPoint3& corner, std::uint64_t width) {
  if (face.operand > 1) internal_error("robust assembly: operand must be 0 or 1");
  const bool is_p = face.operand == 0;
  const std::uint64_t w = is_p ? sources.width_p : sources.width_q;
  std::vector<double> out(width, 0.0);
  if (w == 0) return out;
  const std::span<const double> props = is_p ? sources.props_p : sources.props_q;
  const std::uint64_t t = face.source;
  const std::span<const double> ra = row_of(props, w, 3 * t), rb = row_of(props, w, 3 * t + 1),
                                rc = row_of(props, w, 3 * t + 2);
  const auto agrees = [&](std::uint64_t i) { return ra[i] == rb[i] && ra[i] == rc[i]; };
  bool constant = true;
  for (std::uint64_t i = 0; i < w; ++i) constant = constant && agrees(i);
  if (constant) {
    std::copy(ra.begin(), ra.end(), out.begin());
    return out;
  }
  const std::span<const Triangle9> soup = is_p ? sources.soup_p : sources.soup_q;
  if (t >= soup.size()) internal_error("robust assembly: source triangle outside the soup");
  const Triangle9& tri = soup[t];
  const ExactPoint3 a = rational::point3_from_f64(tri[0], tri[1], tri[2]);
  const ExactPoint3 b = rational::point3_from_f64(tri[3], tri[4], tri[5]);
  const ExactPoint3 c = rational::point3_from_f64(tri[6], tri[7], tri[8]);
  const int axis = predicates::dominant_axis(predicates::triangle_normal(a, b, c));
  const ExactPoint2 pa = rational::project_point(a, axis), pb = rational::project_point(b, axis),
                    pc = rational::project_point(c, axis),
                    pp = rational::project_point(corner, axis);
  const Rational d = cross2(pa, pb, pa, pc);
  const Rational la = cross2(pp, pb, pp, pc) / d;
  const Rational lb = cross2(pp, pc, pp, pa) / d;
  const Rational lc = Rational(1) - la - lb;
  const double fa = rational::to_f64(la), fb = rational::to_f64(lb), fc = rational::to_f64(lc);
  for (std::uint64_t i = 0; i < w; ++i)
    out[i] = agrees(i) ? ra[i] : fc * rc[i] + (fb * rb[i] + fa * ra[i]);
  return out;
}

Solid assemble_and_import(std::span<const GraphFace> kept, std::span<const ExactPoint3> points,
                          std::span<const Point3d> points_f64, const OperandSources* sources) {
  const std::uint64_t width = sources ? std::max(sources->width_p, sources->width_q) : 0;
  if (kept.empty()) return Solid::empty();
  if (kept.size() > std::numeric_limits<std::uint32_t>::max() / 3)
    internal_error("robust assembly: more faces than 32-bit indices can number");

  std::vector<pairing::PointTriple> triples(kept.size());
  for (std::size_t f = 0; f < kept.size(); ++f) {
    for (std::uint32_t id : kept[f].v)
      if (id >= points.size() || id >= points_f64.size())
        internal_error("robust assembly: point id outside the point lists");
    triples[f] = kept[f].v;
  }
  const std::optional<std::vector<std::uint32_t>> fans =
      pairing::pair_halfedges(triples, points, points_f64);

  struct Vertex {
    std::uint32_t point;
    std::uint32_t fan;
  };
  std::vector<Vertex> vertices;
  std::vector<std::vector<double>> rows;
  FaceKeyMap map;
  map.reserve(kept.size() * 3);
  KernelMesh mesh;
  mesh.num_prop = 3 + width;
  mesh.tri_verts.reserve(kept.size() * 3);
  for (std::size_t f = 0; f < kept.size(); ++f) {
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint32_t x = kept[f].v[k];
      const std::uint32_t fan = fans ? (*fans)[3 * f + k] : 0;
      std::vector<double> row;
      if (sources && width > 0) row = interpolate_properties(*sources, kept[f], points[x], width);
      FaceKey key{x, fan, {}};
      key.row_bits.reserve(row.size());
      for (double v : row) key.row_bits.push_back(std::bit_cast<std::uint64_t>(v));
      const auto [index, inserted] = face_key_entry(map, std::move(key), vertices.size());
      if (inserted) {
        vertices.push_back({x, fan});
        rows.push_back(std::move(row));
      }
      mesh.tri_verts.push_back(index);
    }
  }
  mesh.vert_properties.reserve(vertices.size() * mesh.num_prop);
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    const Point3d& p = points_f64[vertices[i].point];
    mesh.vert_properties.insert(mesh.vert_properties.end(), p.begin(), p.end());
    mesh.vert_properties.insert(mesh.vert_properties.end(), rows[i].begin(), rows[i].end());
  }
  const bool with_refs = sources && sources->refs_p && sources->refs_q;
  if (with_refs) {
    for (std::size_t f = 0; f < kept.size(); ++f) {
      if (kept[f].operand > 1) internal_error("robust assembly: operand must be 0 or 1");
      const std::span<const TriRef> refs =
          kept[f].operand == 0 ? *sources->refs_p : *sources->refs_q;
      if (kept[f].source >= refs.size())
        internal_error("robust assembly: source outside the references");
      const std::int32_t id = refs[kept[f].source].original_id;
      if (id < 0)
        internal_error("KZ robust assembly requires a discrete source for every input face");
      if (f == 0 || static_cast<std::uint32_t>(id) != mesh.run_original_id.back()) {
        mesh.run_index.push_back(3 * f);
        mesh.run_original_id.push_back(static_cast<std::uint32_t>(id));
      }
    }
    mesh.run_index.push_back(mesh.tri_verts.size());
  }
  if (width > 0) {
    std::unordered_map<std::uint64_t, std::uint64_t> first;
    for (std::uint64_t k = 0; k < vertices.size(); ++k) {
      const std::uint64_t pair = std::uint64_t{vertices[k].point} << 32 | vertices[k].fan;
      const auto [it, inserted] = first.try_emplace(pair, k);
      if (!inserted) {
        mesh.merge_from_vert.push_back(k);
        mesh.merge_to_vert.push_back(it->second);
      }
    }
  }
  Solid result = Solid::from_kernel_mesh(mesh, SoupPolicy::Weld, SwapPolicy::Skip);
  if (with_refs) result.face_source = true;
  return finish_import(std::move(result));
}

Solid finish_import(Solid result) {
  if (result.status != SolidStatus::NoError || result.soup || result.halfedge.size() < 3)
    return result;
  if (!result.halfedge.empty()) {
    edge_op::split_pinched_verts(result);
    edge_op::dedupe_edges(result);
  }
  edge_op::collapse_short_edges(result, 0);
  edge_op::collapse_same_face_edges(result, 0);
  // Rounding the exact points to doubles can fold a sliver over its neighbour; swapping every
  // sliver within the merge precision of its long edge removes the fold.
  edge_op::swap_collinear_faces(result, std::max(result.epsilon, 0.0));
  face_op::calculate_vert_normals(result);
  impl_mesh::mark_unused_verts_nan(result);
  if (!finite_bbox(result)) {
    result.reset_with_status(SolidStatus::NoError);
    return result;
  }
  sort::finish(result);
  return result;
}

}  // namespace ov::kernel::robust::assemble
