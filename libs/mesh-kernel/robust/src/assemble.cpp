// Assembly of the exact Boolean's result; see assemble.hpp.

#include "mesh-kernel/robust/assemble.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "mesh-kernel/disjoint_sets.hpp"
#include "mesh-kernel/edge_op.hpp"
#include "mesh-kernel/face_op.hpp"
#include "mesh-kernel/impl_mesh.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/robust/pairing.hpp"
#include "mesh-kernel/robust/remade_faces.hpp"
#include "mesh-kernel/robust/rounded_crossings.hpp"
#include "mesh-kernel/solid_kernel_mesh.hpp"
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

namespace {

// Fewer faces than this on every edge: no vertex needs splitting into fans.
constexpr std::uint64_t k_faces_for_fans = 4;

// Points below this many are checked on the calling thread.
constexpr std::size_t k_parallel_points = 4096;

}  // namespace

// Each edge of each triangle is listed at its lower point, so a point's list is as long as its
// number of edges to higher points and an edge's faces are the repeats of its other point
// there: counting them is a short sort per point instead of one sort of every edge. The lists
// are filled on the pool in any order; each is sorted before it is read, so the answer does
// not depend on the thread count.
bool has_edge_for_fans(std::span<const pairing::PointTriple> triangles, std::size_t points) {
  if (triangles.size() > std::numeric_limits<std::uint32_t>::max() / 3)
    internal_error("robust assembly: more faces than 32-bit indices can number");
  std::atomic<bool> outside{false};
  const auto each_triangle = [&](auto&& visit) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, triangles.size(), k_parallel_points),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t t = r.begin(); t < r.end(); ++t) visit(triangles[t]);
                      });
  };
  each_triangle([&](const pairing::PointTriple& t) {
    for (const std::uint32_t id : t)
      if (id >= points) outside.store(true, std::memory_order_relaxed);
  });
  if (outside.load()) internal_error("robust assembly: point id outside the point lists");
  const auto ends = [](const pairing::PointTriple& t, int c) {
    const std::uint32_t a = t[c], b = t[(c + 1) % 3];
    return std::pair(std::min(a, b), std::max(a, b));
  };
  std::vector<std::uint32_t> start(points + 1, 0);
  each_triangle([&](const pairing::PointTriple& t) {
    for (int c = 0; c < 3; ++c)
      std::atomic_ref<std::uint32_t>(start[ends(t, c).first + 1])
          .fetch_add(1, std::memory_order_relaxed);
  });
  for (std::size_t p = 0; p < points; ++p) start[p + 1] += start[p];
  std::vector<std::uint32_t> higher(start[points]);
  {
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    each_triangle([&](const pairing::PointTriple& t) {
      for (int c = 0; c < 3; ++c) {
        const auto [lo, hi] = ends(t, c);
        higher[std::atomic_ref<std::uint32_t>(next[lo]).fetch_add(1, std::memory_order_relaxed)] =
            hi;
      }
    });
  }
  const auto any_in = [&](std::size_t first, std::size_t last) {
    for (std::size_t p = first; p < last; ++p) {
      const auto begin = higher.begin() + start[p], end = higher.begin() + start[p + 1];
      if (end - begin < static_cast<std::ptrdiff_t>(k_faces_for_fans)) continue;
      std::sort(begin, end);
      for (auto it = begin; it + (k_faces_for_fans - 1) < end; ++it)
        if (*it == *(it + (k_faces_for_fans - 1))) return true;
    }
    return false;
  };
  if (points < k_parallel_points) return any_in(0, points);
  std::atomic<bool> found{false};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, points),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      if (!found.load(std::memory_order_relaxed) && any_in(r.begin(), r.end()))
                        found.store(true, std::memory_order_relaxed);
                    });
  return found.load();
}

namespace {

// The kept faces as a solid, without the rounding check.
constexpr std::uint64_t k_no_slot = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t k_no_slot32 = std::numeric_limits<std::uint32_t>::max();

// pairing::pair_halfedges over a view: the pairing reads one dense list of exact points, which
// a sparse view spells out for it (only where four or more faces share an edge).
std::optional<std::vector<std::uint32_t>> pair_halfedges(
    std::span<const pairing::PointTriple> triples, const ExactPointsView& points,
    std::span<const Point3d> points_f64) {
  if (points.is_dense()) return pairing::pair_halfedges(triples, points.dense(), points_f64);
  std::vector<ExactPoint3> dense;
  dense.reserve(points.size());
  for (std::size_t id = 0; id < points.size(); ++id)
    dense.push_back(points.at(static_cast<std::uint32_t>(id)).get());
  return pairing::pair_halfedges(triples, dense, points_f64);
}

// Corners at or above this many are numbered on the pool, in blocks of this many.
constexpr std::size_t k_corner_block = std::size_t{1} << 14;

// Calls body(first, last) for ranges of at least `grain` items that cover [0, n), on the pool
// when n exceeds one grain. The body must write only what belongs to its own items.
template <class Body>
void for_blocks(std::size_t n, std::size_t grain, Body&& body) {
  if (n <= grain) {
    body(std::size_t{0}, n);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

// A vertex of the assembled mesh: a point and the fan of faces around it there.
struct Vertex {
  std::uint32_t point;
  std::uint32_t fan;
};

// Numbers the vertices of faces without properties: each corner's slot (its fan, or its point
// without fans; all below `slots`) is one vertex, numbered in the order of the slot's first
// corner, and `tri_verts` gets each corner's number: what one loop over the corners that
// numbers each slot when first met gives, so the numbers do not depend on the thread count.
// On the pool: each slot's first corner (an atomic minimum), the count of first corners per
// block of corners, then each block's numbers from the counts before it. None when a fan's
// corners lie on different points (the vertex is then not the slot alone).
std::optional<std::vector<Vertex>> number_by_slot(std::span<const GraphFace> kept,
                                                  const std::vector<std::uint32_t>* fans,
                                                  std::size_t slots,
                                                  std::vector<std::uint64_t>& tri_verts) {
  const std::size_t corners = 3 * kept.size();
  const auto point_of = [&](std::size_t c) { return kept[c / 3].v[c % 3]; };
  const auto slot_of = [&](std::size_t c) { return fans ? (*fans)[c] : point_of(c); };
  std::vector<std::uint32_t> first(slots, k_no_slot32);
  for_blocks(corners, k_corner_block, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t c = lo; c < hi; ++c) {
      std::atomic_ref<std::uint32_t> slot_first(first[slot_of(c)]);
      const auto corner = static_cast<std::uint32_t>(c);
      std::uint32_t seen = slot_first.load(std::memory_order_relaxed);
      while (corner < seen &&
             !slot_first.compare_exchange_weak(seen, corner, std::memory_order_relaxed)) {
      }
    }
  });
  if (fans) {
    std::atomic<bool> spans_points{false};
    for_blocks(corners, k_corner_block, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t c = lo; c < hi; ++c)
        if (point_of(first[slot_of(c)]) != point_of(c))
          spans_points.store(true, std::memory_order_relaxed);
    });
    if (spans_points.load()) return std::nullopt;
  }
  const std::size_t blocks = (corners + k_corner_block - 1) / k_corner_block;
  const auto is_first = [&](std::size_t c) { return first[slot_of(c)] == c; };
  std::vector<std::uint32_t> block_start(blocks + 1, 0);
  for_blocks(blocks, 1, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t b = lo; b < hi; ++b) {
      std::uint32_t count = 0;
      for (std::size_t c = b * k_corner_block; c < std::min(corners, (b + 1) * k_corner_block); ++c)
        count += is_first(c) ? 1 : 0;
      block_start[b + 1] = count;
    }
  });
  for (std::size_t b = 0; b < blocks; ++b) block_start[b + 1] += block_start[b];
  std::vector<Vertex> vertices(block_start[blocks]);
  std::vector<std::uint32_t> number(slots);
  for_blocks(blocks, 1, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t b = lo; b < hi; ++b) {
      std::uint32_t next = block_start[b];
      for (std::size_t c = b * k_corner_block; c < std::min(corners, (b + 1) * k_corner_block); ++c)
        if (is_first(c)) {
          number[slot_of(c)] = next;
          vertices[next++] = {point_of(c), fans ? (*fans)[c] : 0};
        }
    }
  });
  tri_verts.resize(corners);
  for_blocks(corners, k_corner_block, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t c = lo; c < hi; ++c) tri_verts[c] = number[slot_of(c)];
  });
  return vertices;
}

// The kept faces as a kernel mesh: vertices keyed by point, fan and property row, runs of
// faces by their source's original id. `kept` is not empty.
KernelMesh kernel_mesh_of(std::span<const GraphFace> kept, const ExactPointsView& points,
                          std::span<const Point3d> points_f64, const OperandSources* sources,
                          std::uint64_t widest_edge) {
  const std::uint64_t width = sources ? std::max(sources->width_p, sources->width_q) : 0;
  if (kept.size() > std::numeric_limits<std::uint32_t>::max() / 3)
    internal_error("robust assembly: more faces than 32-bit indices can number");

  std::vector<pairing::PointTriple> triples(kept.size());
  std::atomic<bool> outside{false};
  for_blocks(kept.size(), k_corner_block, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t f = lo; f < hi; ++f) {
      for (std::uint32_t id : kept[f].v)
        if (id >= points.size() || id >= points_f64.size())
          outside.store(true, std::memory_order_relaxed);
      triples[f] = kept[f].v;
    }
  });
  if (outside.load()) internal_error("robust assembly: point id outside the point lists");
  // The pairing answers nothing without an edge of four or more faces; the cell complex's
  // bound says so for free, and the kept faces themselves say so for less than the pairing's
  // own edge sort.
  const bool fans_possible =
      widest_edge >= k_faces_for_fans && has_edge_for_fans(triples, points.size());
  const std::optional<std::vector<std::uint32_t>> fans =
      fans_possible ? pair_halfedges(triples, points, points_f64) : std::nullopt;
  triples = {};

  KernelMesh mesh;
  mesh.num_prop = 3 + width;
  // Without properties a vertex is its (point, fan) pair alone. Both are dense ids and a fan
  // lies on one point, so the vertices are numbered by the fan (by the point when there are no
  // fans) in the same first-seen order as the key map; should a fan ever span two points, the
  // key map decides.
  std::optional<std::vector<Vertex>> direct;
  if (!(sources && width > 0) && (!fans || fans->size() == 3 * kept.size())) {
    const std::size_t slots =
        fans ? std::size_t{*std::max_element(fans->begin(), fans->end())} + 1 : points.size();
    direct = number_by_slot(kept, fans ? &*fans : nullptr, slots, mesh.tri_verts);
  }
  if (direct) {
    const std::vector<Vertex>& vertices = *direct;
    mesh.vert_properties.resize(3 * vertices.size());
    for_blocks(vertices.size(), k_corner_block, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) {
        const Point3d& p = points_f64[vertices[i].point];
        std::copy(p.begin(), p.end(),
                  mesh.vert_properties.begin() + static_cast<std::ptrdiff_t>(3 * i));
      }
    });
  }
  std::vector<Vertex> vertices;
  std::vector<std::vector<double>> rows;
  FaceKeyMap map;
  if (!direct) {
    mesh.tri_verts.clear();
    mesh.tri_verts.reserve(kept.size() * 3);
    map.reserve(kept.size() * 3);
  }
  for (std::size_t f = 0; f < kept.size() && !direct; ++f) {
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint32_t x = kept[f].v[k];
      const std::uint32_t fan = fans ? (*fans)[3 * f + k] : 0;
      std::vector<double> row;
      if (sources && width > 0)
        row = interpolate_properties(*sources, kept[f], points.at(x).get(), width);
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
  if (!direct) {
    mesh.vert_properties.reserve(vertices.size() * mesh.num_prop);
    for (std::size_t i = 0; i < vertices.size(); ++i) {
      const Point3d& p = points_f64[vertices[i].point];
      mesh.vert_properties.insert(mesh.vert_properties.end(), p.begin(), p.end());
      mesh.vert_properties.insert(mesh.vert_properties.end(), rows[i].begin(), rows[i].end());
    }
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
  return mesh;
}

bool usable(const Solid& s) {
  return s.status == SolidStatus::NoError && !s.soup && s.halfedge.size() >= 3;
}

// An assembled result and, per vertex, whether it is a corner of a face the clean-up passes
// made (remade_faces.hpp).
struct Assembled {
  Solid solid;
  std::vector<std::uint8_t> remade;
};

Assembled assemble_once(std::span<const GraphFace> kept, const ExactPointsView& points,
                        std::span<const Point3d> points_f64, const OperandSources* sources,
                        std::uint64_t widest_edge, ResultUse use,
                        SameFaceCollapse same_face = SameFaceCollapse::Run) {
  if (kept.empty()) return {Solid::empty(), {}};
  // The mesh and the lists that built it go before the passes, which hold the most memory.
  Solid result = import_before_passes(
      kernel_mesh_of(kept, points, points_f64, sources, widest_edge), SoupPolicy::Weld);
  if (sources && sources->refs_p && sources->refs_q) result.face_source = true;
  const std::vector<std::uint64_t> before = remade_faces::face_keys(result);
  Assembled out{finish_import_with(std::move(result), use, same_face), {}};
  if (usable(out.solid)) out.remade = remade_faces::corners_of_new_faces(out.solid, before);
  return out;
}

// Two vertices closer than this share of the result's largest coordinate, one of them rounded,
// are near-duplicates: merging them moves the surface by less than any print or display
// resolution. Rounds of merging before the crossings are reported instead.
constexpr double k_snap_relative = 1e-7;
constexpr int k_merge_rounds = 4;

using PositionKey = std::array<std::uint64_t, 3>;
struct PositionKeyHash {
  std::size_t operator()(const PositionKey& k) const noexcept {
    std::uint64_t h = 0x243f6a8885a308d3ull;
    for (std::uint64_t v : k) h = (h ^ v) * 0x100000001b3ull + (h >> 29);
    return static_cast<std::size_t>(h * 0x9e3779b97f4a7c15ull);
  }
};

// The positions of moved points: a sorted list behind a bitmap of their hashes, so the test of
// a vertex that did not move (nearly all of them) is one look at a small table.
class PositionSet {
 public:
  void insert(const PositionKey& k) {
    keys_.push_back(k);
    const std::size_t b = bit_of(k);
    bits_[b / 64] |= std::uint64_t{1} << (b % 64);
    sorted_ = false;
  }
  bool empty() const { return keys_.empty(); }
  // Sorts the list; needed before contains() after an insert.
  void seal() {
    if (sorted_) return;
    std::sort(keys_.begin(), keys_.end());
    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
    sorted_ = true;
  }
  bool contains(const PositionKey& k) const {
    if (!sorted_) internal_error("robust assembly: position set searched before sorting");
    const std::size_t b = bit_of(k);
    return (bits_[b / 64] >> (b % 64) & 1) != 0 &&
           std::binary_search(keys_.begin(), keys_.end(), k);
  }

 private:
  static constexpr std::size_t k_bits = std::size_t{1} << 16;
  static std::size_t bit_of(const PositionKey& k) { return PositionKeyHash{}(k) % k_bits; }
  std::vector<PositionKey> keys_;
  std::vector<std::uint64_t> bits_ = std::vector<std::uint64_t>(k_bits / 64, 0);
  bool sorted_ = true;
};

PositionKey key_of(const Point3d& p) {
  // 0.0 and -0.0 are one position.
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v); };
  return {bits(p[0]), bits(p[1]), bits(p[2])};
}

double distance2(const Point3d& a, const Point3d& b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

// Merges near-duplicate points of the kept faces into one point per group. A group's point is
// its lowest id among the points that were not rounded, else its lowest id; the result does not
// depend on the order in which pairs are found.
class PointMerge {
 public:
  PointMerge(std::span<const GraphFace> kept, std::span<const Point3d> points_f64,
             std::span<const std::uint8_t> rounded, double snap)
      : points_f64_(points_f64),
        rounded_(rounded),
        snap_(snap),
        sets_(static_cast<std::uint32_t>(points_f64.size())) {
    for (const GraphFace& f : kept)
      for (const std::uint32_t id : f.v) {
        at_position_[key_of(points_f64[id])].push_back(id);
        by_x_.push_back(id);
      }
    for (auto& [key, ids] : at_position_) {
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    }
    const auto x_order = [&](std::uint32_t a, std::uint32_t b) {
      return std::pair(points_f64[a][0], a) < std::pair(points_f64[b][0], b);
    };
    std::sort(by_x_.begin(), by_x_.end(), x_order);
    by_x_.erase(std::unique(by_x_.begin(), by_x_.end()), by_x_.end());
  }

  // Joins every point at one of `positions` with the points within the snap distance of it,
  // when one of the two was rounded. True when some group grew.
  bool join_near(const std::vector<PositionKey>& positions) {
    bool grew = false;
    for (const PositionKey& key : positions) {
      const auto found = at_position_.find(key);
      if (found == at_position_.end()) continue;
      for (const std::uint32_t a : found->second) {
        const Point3d& pa = points_f64_[a];
        auto it =
            std::lower_bound(by_x_.begin(), by_x_.end(), pa[0] - snap_,
                             [&](std::uint32_t id, double x) { return points_f64_[id][0] < x; });
        for (; it != by_x_.end() && points_f64_[*it][0] <= pa[0] + snap_; ++it) {
          const std::uint32_t b = *it;
          if (b == a || !(rounded(a) || rounded(b))) continue;
          if (distance2(pa, points_f64_[b]) > snap_ * snap_) continue;
          if (sets_.find(a) == sets_.find(b)) continue;
          sets_.unite(a, b);
          joined_.push_back(a);
          joined_.push_back(b);
          grew = true;
        }
      }
    }
    return grew;
  }

  // The kept faces over each group's point, faces left with a repeated point dropped; adds
  // the groups' positions to `moved`.
  std::vector<GraphFace> merged_faces(std::span<const GraphFace> kept, PositionSet& moved) {
    std::unordered_map<std::uint32_t, std::uint32_t> chosen;
    for (const std::uint32_t id : joined_) {
      const auto [it, inserted] = chosen.try_emplace(sets_.find(id), id);
      if (!inserted && better(id, it->second)) it->second = id;
    }
    for (const auto& [root, id] : chosen) moved.insert(key_of(points_f64_[id]));
    std::vector<GraphFace> out;
    out.reserve(kept.size());
    for (GraphFace f : kept) {
      for (std::uint32_t& id : f.v)
        if (const auto it = chosen.find(sets_.find(id)); it != chosen.end()) id = it->second;
      if (f.v[0] != f.v[1] && f.v[1] != f.v[2] && f.v[2] != f.v[0]) out.push_back(f);
    }
    return out;
  }

 private:
  bool rounded(std::uint32_t id) const { return id < rounded_.size() && rounded_[id] != 0; }
  bool better(std::uint32_t a, std::uint32_t b) const {
    return std::pair(rounded(a), a) < std::pair(rounded(b), b);
  }

  std::span<const Point3d> points_f64_;
  std::span<const std::uint8_t> rounded_;
  double snap_;
  DisjointSets sets_;
  std::unordered_map<PositionKey, std::vector<std::uint32_t>, PositionKeyHash> at_position_;
  std::vector<std::uint32_t> by_x_;
  std::vector<std::uint32_t> joined_;
};

// The positions of the vertices of every face in `defects`.
std::vector<PositionKey> defect_positions(
    const Solid& s, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& defects) {
  std::vector<PositionKey> out;
  for (const auto& [f, g] : defects)
    for (const std::uint32_t face : {f, g})
      for (std::size_t k = 0; k < 3; ++k) {
        const Vec3& p =
            s.vert_pos[checked_index(s.halfedge[3 * face + k].start_vert, s.vert_pos.size())];
        out.push_back(key_of({p.x, p.y, p.z}));
      }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

Solid assemble_and_import(std::span<const GraphFace> kept, const ExactPointsView& points,
                          std::span<const Point3d> points_f64, const OperandSources* sources,
                          std::span<const std::uint8_t> rounded, std::uint64_t widest_edge,
                          ResultUse use) {
  Assembled assembled = assemble_once(kept, points, points_f64, sources, widest_edge, use);
  Solid& result = assembled.solid;
  if (!usable(result)) return std::move(result);
  // Only faces around a rounded point can have moved into a crossing (a rounded point that no
  // kept face uses only makes the test look at a vertex that happens to share its position),
  // and faces the clean-up passes made (around a pinch of a self-crossing operand, say).
  PositionSet moved;
  for (std::size_t id = 0; id < rounded.size() && id < points_f64.size(); ++id)
    if (rounded[id] != 0) moved.insert(key_of(points_f64[id]));

  std::optional<PointMerge> merge;
  std::vector<GraphFace> merged;
  for (int round = 0;; ++round) {
    moved.seal();
    std::vector<std::uint8_t> suspect = std::move(assembled.remade);
    suspect.resize(result.vert_pos.size(), 0);
    if (moved.empty() && std::find(suspect.begin(), suspect.end(), 1) == suspect.end())
      return std::move(result);
    for_blocks(suspect.size(), k_corner_block, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t v = lo; v < hi; ++v) {
        const Vec3& p = result.vert_pos[v];
        if (moved.contains(key_of({p.x, p.y, p.z}))) suspect[v] = 1;
      }
    });
    const auto defects = rounded_crossings::defects_near(result, suspect);
    if (defects.empty()) return std::move(result);
    if (round == k_merge_rounds) break;
    if (!merge) {
      const Box& box = result.bbox;
      const double scale =
          std::max({std::fabs(box.min.x), std::fabs(box.min.y), std::fabs(box.min.z),
                    std::fabs(box.max.x), std::fabs(box.max.y), std::fabs(box.max.z)});
      merge.emplace(kept, points_f64, rounded, k_snap_relative * scale);
    }
    if (!merge->join_near(defect_positions(result, defects))) break;
    merged = merge->merged_faces(kept, moved);
    // Merged points make new edges: the bound no longer holds.
    assembled = assemble_once(merged, points, points_f64, sources,
                              std::numeric_limits<std::uint64_t>::max(), use);
    if (!usable(result)) break;
  }
  // Merging did not clear them. Where the same-face collapse folded faces around a pinch, the
  // faces as assembled, without it, are whole: more faces, but the right solid.
  Assembled unfolded =
      assemble_once(kept, points, points_f64, sources, widest_edge, use, SameFaceCollapse::Skip);
  if (usable(unfolded.solid)) {
    moved.seal();
    std::vector<std::uint8_t> suspect = std::move(unfolded.remade);
    suspect.resize(unfolded.solid.vert_pos.size(), 0);
    for (std::size_t v = 0; v < suspect.size(); ++v) {
      const Vec3& p = unfolded.solid.vert_pos[v];
      if (moved.contains(key_of({p.x, p.y, p.z}))) suspect[v] = 1;
    }
    if (rounded_crossings::defects_near(unfolded.solid, suspect).empty())
      return std::move(unfolded.solid);
  }
  return Solid::invalid(SolidStatus::SelfIntersectingResult);
}

Solid finish_import(Solid result, ResultUse use) {
  return finish_import_with(std::move(result), use, SameFaceCollapse::Run);
}

Solid finish_import_with(Solid result, ResultUse use, SameFaceCollapse same_face) {
  if (result.status != SolidStatus::NoError || result.soup || result.halfedge.size() < 3)
    return result;
  if (!result.halfedge.empty()) edge_op::cleanup_topology(result);
  edge_op::collapse_short_edges(result, 0);
  if (same_face == SameFaceCollapse::Run) edge_op::collapse_same_face_edges(result, 0);
  // Rounding the exact points to doubles can fold a sliver over its neighbour; swapping every
  // sliver within the merge precision of its long edge removes the fold.
  edge_op::swap_collinear_faces(result, std::max(result.epsilon, 0.0));
  if (use == ResultUse::Finished) face_op::calculate_vert_normals(result);
  impl_mesh::mark_unused_verts_nan(result);
  if (!finite_bbox(result)) {
    result.reset_with_status(SolidStatus::NoError);
    return result;
  }
  sort::finish(result);
  return result;
}

}  // namespace ov::kernel::robust::assemble
