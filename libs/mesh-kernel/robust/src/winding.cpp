// Winding numbers of the cells by seeded ray queries and propagation; see winding.hpp.

#include "mesh-kernel/robust/winding.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <numeric>
#include <optional>
#include <tuple>

#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/timing.hpp"

namespace ov::kernel::robust {
namespace {

// Gives the cells of a complex a winding number for each of two operands. Links between cells are
// gathered from the distinct faces into one sorted list, and each cell bordered by a graph face
// gets a representative face side. Cells are then visited by rising id: an undetermined one is
// seeded by ray queries from its representative face, and a breadth-first walk adds the link steps
// to reach its neighbours. The windings and their determined flags are the state shared between
// seeding and walking, so a walk must finish before the next cell is tested.
constexpr std::uint64_t k_index_seed = 8;

// Adjacency links (or triangles, for their boxes) from which the work runs on the kernel's pool.
constexpr std::size_t k_parallel_sort = 4096;
// Distinct faces whose adjacency links one block gathers.
constexpr std::size_t k_link_block = 16384;

// One directed link, stored under the cell it leaves: entering `cell` adds step_p and step_q to
// the two windings. Equality covers the same fields as the sort key, which std::unique relies on.
struct Adjacent {
  std::uint64_t cell;
  std::int32_t step_p;
  std::int32_t step_q;
  friend bool operator==(const Adjacent&, const Adjacent&) = default;
};

// Moves bit k to bit 3k, leaving two free bits between neighbours for the other axes; bits above
// the tenth are dropped. For example 5 (binary 101) becomes 1 + 64 = 65.
std::uint32_t spread10(std::uint32_t v) {
  std::uint32_t out = 0;
  for (int k = 0; k < 10; ++k) out |= ((v >> k) & 1u) << (3 * k);
  return out;
}

double seconds_since(TimingStart start) {
  if (!start) return 0.0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - *start).count();
}

// A diagnostic line to standard error; a failed write changes nothing.
void write_line(const std::string& line) { timing_write(line + "\n"); }

// Sorts the triangles by Morton key and hands the collider boxes and codes in that order. `order`
// maps a leaf position back to its triangle, so it must stay paired with the collider.
std::optional<WindingIndex> build_index(std::span<const TriangleBox> boxes) {
  TriangleBox whole;
  // Starting inside out lets the first box replace both bounds; fmin and fmax also pass over a NaN
  // coordinate when the other operand is a number.
  whole.min = {INFINITY, INFINITY, INFINITY};
  whole.max = {-INFINITY, -INFINITY, -INFINITY};
  for (const TriangleBox& b : boxes) {
    for (int k = 0; k < 3; ++k) {
      whole.min[k] = std::fmin(whole.min[k], b.min[k]);
      whole.max[k] = std::fmax(whole.max[k], b.max[k]);
    }
  }
  std::vector<std::uint32_t> keys(boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) keys[i] = ray_shoot::morton_key(boxes, whole, i);
  WindingIndex index;
  index.order.resize(boxes.size());
  std::iota(index.order.begin(), index.order.end(), std::uint64_t{0});
  // Stability keeps triangles with equal keys in index order, so the leaf order is fully
  // determined by the boxes.
  std::stable_sort(index.order.begin(), index.order.end(),
                   [&](std::uint64_t x, std::uint64_t y) { return keys[x] < keys[y]; });
  std::vector<Box> leaves(boxes.size());
  std::vector<std::uint32_t> codes(boxes.size());
  for (std::size_t j = 0; j < boxes.size(); ++j) {
    const TriangleBox& b = boxes[index.order[j]];
    leaves[j].min = {b.min[0], b.min[1], b.min[2]};
    leaves[j].max = {b.max[0], b.max[1], b.max[2]};
    codes[j] = keys[index.order[j]];
  }
  index.collider = Collider(std::move(leaves), std::move(codes));
  return index;
}

// The triangles' boxes, on the pool for many.
std::vector<TriangleBox> boxes_of(std::span<const Triangle9> soup) {
  std::vector<TriangleBox> boxes(soup.size());
  // Each index writes its own preallocated slot, so blocks can run side by side without locking.
  const auto range = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) boxes[i] = TriangleBox::of(soup[i]);
  };
  if (soup.size() < k_parallel_sort) {
    range(0, soup.size());
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, soup.size(), 1024),
                      [&](const tbb::blocked_range<std::size_t>& r) { range(r.begin(), r.end()); });
  }
  return boxes;
}

}  // namespace

namespace cells {

std::vector<ExactTriangle> exact_triangles(std::span<const Triangle9> soup) {
  std::vector<ExactTriangle> out;
  out.reserve(soup.size());
  for (const Triangle9& t : soup)
    out.push_back({rational::point3_from_f64(t[0], t[1], t[2]),
                   rational::point3_from_f64(t[3], t[4], t[5]),
                   rational::point3_from_f64(t[6], t[7], t[8])});
  return out;
}

// Starts with no cell determined. The caches and boxes are locals that propagate_winding sees
// through pointers and spans, so they must outlive that call. A cell that is neither seeded nor
// reached by a link keeps winding 0 and determined 0.
CellWinding compute_winding(const IntersectionGraph& graph, const CellComplex& complex,
                            std::span<const Triangle9> p, std::span<const Triangle9> q) {
  const TimingStart start = timing_start();
  ExactTriangleCache exact_p(p), exact_q(q);
  const std::vector<TriangleBox> boxes_p = boxes_of(p), boxes_q = boxes_of(q);
  timing_report("robust: winding rational/box preparation", start);
  CellWinding winding;
  winding.windings.assign(complex.cell_count, 0);
  winding.determined.assign(complex.cell_count, 0);
  ray_shoot::propagate_winding(graph, complex, winding, {p, q}, {&exact_p, &exact_q},
                               {boxes_p, boxes_q});
  return winding;
}

}  // namespace cells

namespace ray_shoot {

// Places the box centre on a grid of 1024 steps per axis across `whole` and interleaves the three
// 10-bit cells, x in the highest bit of each triple.
std::uint32_t morton_key(std::span<const TriangleBox> boxes, const TriangleBox& whole,
                         std::size_t i) {
  const TriangleBox& b = boxes[i];
  std::uint32_t cell[3];
  for (int k = 0; k < 3; ++k) {
    const double c = (b.min[k] + b.max[k]) * 0.5;
    double v = (c - whole.min[k]) / (whole.max[k] - whole.min[k]) * 1024.0;
    // The negated test also catches NaN: an axis where `whole` has no extent gives 0/0 and lands
    // in cell 1023. A centre on the upper bound gives 1024 and is pulled back to 1023, which still
    // fits ten bits.
    if (!(v < 1023.0)) v = 1023.0;
    if (!(v > 0.0)) v = 0.0;
    cell[k] = static_cast<std::uint32_t>(v);
  }
  // Cells (3, 0, 1) give 9 * 4 + 0 + 1 = 37.
  return spread10(cell[0]) * 4 + spread10(cell[1]) * 2 + spread10(cell[2]);
}

// Returns the bytes to charge for an index over n triangles, or 0 when none should be built: too
// few triangles, too many, or a charge above what is left of the budget. The upper limit on n also
// bounds the product below.
std::uint64_t index_charge(std::uint64_t n, std::uint64_t used) {
  if (n < k_index_min_triangles || n >= (std::uint64_t{1} << 56)) return 0;
  // The comparison comes first because the unsigned subtraction would wrap if `used` exceeded the
  // budget.
  const std::uint64_t left = used <= k_index_budget_bytes ? k_index_budget_bytes - used : 0;
  const std::uint64_t charge = n * k_index_bytes_per_triangle;
  return charge <= left ? charge : 0;
}

// Fills in the undetermined cells and returns the index bytes charged. Cells determined on entry
// are kept but never queued, so their windings do not spread to neighbours.
std::uint64_t propagate_winding(const IntersectionGraph& graph, const CellComplex& complex,
                                CellWinding& winding, OperandPair<std::span<const Triangle9>> soups,
                                OperandPair<ExactTriangleCache*> exact,
                                OperandPair<std::span<const TriangleBox>> boxes) {
  const std::uint64_t cells = complex.cell_count;
  // True for a complex without cells as well, so that case also returns 0 here.
  if (std::all_of(winding.determined.begin(), winding.determined.end(),
                  [](std::uint8_t d) { return d != 0; }))
    return 0;
  TimingStart start = timing_start();
  const bool timing = start.has_value();
  // Whether timing is on is settled once here: the per-cell phases below read the clock only
  // then, and never ask again per cell.
  const auto phase_start = [timing]() -> TimingStart {
    return timing ? TimingStart{std::chrono::steady_clock::now()} : TimingStart{};
  };

  // Adjacency as one flat list sorted by (cell, neighbour, steps), duplicates removed. Faces
  // between the same two cells repeat one link: blocks of the distinct faces gather their links
  // side by side, each skipping a repeat of the face before and cut back to its distinct links,
  // and the blocks' lists are joined and cut back once more. The list is a set, so it does not
  // depend on the blocks.
  using Link = std::pair<std::uint64_t, Adjacent>;
  // Looks up the cell on one side of a face, index 2 * face + side. Both range checks matter:
  // later code uses the returned id to index per-cell arrays unchecked.
  const auto side = [&](std::uint64_t index) -> std::uint64_t {
    if (index >= complex.side_cells.size())
      internal_error("robust winding: face outside the cell complex");
    const std::uint64_t c = complex.side_cells[index];
    if (c >= cells) internal_error("robust winding: cell id outside the cell complex");
    return c;
  };
  // The key is every field, so equal links are identical and any sort (the pool's for many)
  // leaves the same list.
  const auto by_key = [](const Link& x, const Link& y) {
    return std::tie(x.first, x.second.cell, x.second.step_p, x.second.step_q) <
           std::tie(y.first, y.second.cell, y.second.step_p, y.second.step_q);
  };
  const auto sort_unique = [&](std::vector<Link>& list) {
    if (list.size() < k_parallel_sort)
      std::sort(list.begin(), list.end(), by_key);
    else
      tbb::parallel_sort(list.begin(), list.end(), by_key);
    list.erase(std::unique(list.begin(), list.end()), list.end());
  };
  const std::span<const DistinctFace> distinct(complex.distinct_faces);
  // Rounds up: 16385 faces make two blocks, and no faces make none.
  const std::size_t blocks = (distinct.size() + k_link_block - 1) / k_link_block;
  std::vector<std::vector<Link>> block_links(blocks);
  const auto gather_block = [&](std::size_t k) {
    std::vector<Link>& out = block_links[k];
    const std::size_t end = std::min(distinct.size(), (k + 1) * k_link_block);
    for (std::size_t i = k * k_link_block; i < end; ++i) {
      const DistinctFace& d = distinct[i];
      const std::uint64_t a = side(2 * d.face), b = side(2 * d.face + 1);
      // A face with the same cell on both sides separates nothing and gives no link.
      if (a == b) continue;
      const std::int32_t jp = d.jump[0], jq = d.jump[1];
      const Link forward{a, {b, jp, jq}};
      // The way back carries the negated jump. Negating in unsigned arithmetic wraps for the
      // smallest 32-bit value, where signed negation would be undefined.
      const Link backward{b,
                          {a, static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(jp)),
                           static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(jq))}};
      // Compares with just the last pair, a cheap way to keep runs of similar faces from growing
      // the list before the sort. Repeats further apart, or with the two cells swapped, are
      // removed by the unique step below.
      if (out.size() >= 2 && out[out.size() - 2] == forward && out.back() == backward) continue;
      out.push_back(forward);
      out.push_back(backward);
    }
    std::sort(out.begin(), out.end(), by_key);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    out.shrink_to_fit();
  };
  if (blocks < 2) {
    for (std::size_t k = 0; k < blocks; ++k) gather_block(k);
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t k = r.begin(); k != r.end(); ++k) gather_block(k);
                      });
  }
  std::size_t total = 0;
  for (const std::vector<Link>& b : block_links) total += b.size();
  std::vector<Link> links;
  links.reserve(total);
  for (std::vector<Link>& b : block_links) {
    links.insert(links.end(), b.begin(), b.end());
    // Swapping with an empty vector releases the block's memory at once, so the copies do not all
    // coexist with the joined list.
    std::vector<Link>().swap(b);
  }
  // Different blocks can hold the same link, and the row offsets below need the whole list grouped
  // by cell.
  sort_unique(links);
  // Counts are stored one slot up and then summed, so cell c owns links first[c] up to first[c +
  // 1]. Counts 2, 0, 3 become offsets 0, 2, 2, 5.
  std::vector<std::uint64_t> first(cells + 1, 0);
  for (const auto& l : links) ++first[l.first + 1];
  for (std::uint64_t c = 0; c < cells; ++c) first[c + 1] += first[c];

  constexpr std::uint64_t k_none = UINT64_MAX;
  std::vector<std::uint64_t> representative(cells, k_none);  // 2 × face + side
  for (std::uint64_t k = 0; k < graph.faces.size(); ++k) {
    for (std::uint64_t s = 0; s < 2; ++s) {
      const std::uint64_t c = side(2 * k + s);
      // Faces are scanned upwards and the first hit is kept, so the representative is the lowest
      // face side and the seeds are reproducible.
      if (representative[c] == k_none) representative[c] = 2 * k + s;
    }
  }
  timing_report("robust: winding adjacency/representatives", start);

  WindingStats stats;
  WindingStats* stats_ptr = timing ? &stats : nullptr;
  std::optional<WindingIndex> index_p, index_q;
  bool attempted = false;
  std::uint64_t budget_used = 0;
  std::vector<std::uint64_t> scratch_p, scratch_q;
  std::uint64_t components = 0;
  double index_sec = 0, query_sec = 0, bfs_sec = 0;
  std::deque<std::uint64_t> queue;

  for (std::uint64_t c = 0; c < cells; ++c) {
    // A cell without a representative has no face to shoot from, so it can be determined only
    // through a link.
    if (winding.determined[c] != 0 || representative[c] == k_none) continue;
    ++components;
    // The index is put off until the eighth seed, so inputs with fewer components never pay for
    // it. Setting `attempted` first means a refused charge is not tried again for later seeds.
    if (components >= k_index_seed && !attempted) {
      attempted = true;
      const TimingStart t = phase_start();
      for (int operand = 0; operand < 2; ++operand) {
        const std::span<const TriangleBox> b = operand == 0 ? boxes.p : boxes.q;
        // The first operand is charged first, so the second must fit in what remains. A zero
        // charge leaves that operand's index empty, and its queries are passed a null pointer.
        const std::uint64_t charge = index_charge(b.size(), budget_used);
        if (charge == 0) continue;
        (operand == 0 ? index_p : index_q) = build_index(b);
        budget_used += charge;
      }
      index_sec += seconds_since(t);
    }
    const TimingStart t_query = phase_start();
    const std::uint64_t face = representative[c] / 2;
    if (face >= graph.faces.size()) internal_error("robust winding: face index outside the graph");
    const auto& v = graph.faces[face].v;
    for (std::uint32_t id : v)
      if (id >= graph.point_count()) internal_error("robust winding: point id outside the graph");
    const ExactPointsView points = graph.exact_points();
    const ExactPointRef ra = points.at(v[0]), rb = points.at(v[1]), rt = points.at(v[2]);
    const ExactPoint3& a = ra.get();
    const ExactPoint3& b = rb.get();
    const ExactPoint3& t = rt.get();
    const ExactPoint3 origin = triangle_centroid(a, b, t);
    ExactPoint3 normal = predicates::triangle_normal(a, b, t);
    // Both sides of a face share the centroid as origin; odd side numbers take the reversed
    // normal, which is what tells the two queries apart.
    if (representative[c] % 2 == 1) normal = {-normal.x, -normal.y, -normal.z};
    const std::int32_t wp = winding_number(origin, normal, *exact.p, soups.p, boxes.p,
                                           index_p ? &*index_p : nullptr, scratch_p, stats_ptr);
    const std::int32_t wq = winding_number(origin, normal, *exact.q, soups.q, boxes.q,
                                           index_q ? &*index_q : nullptr, scratch_q, stats_ptr);
    winding.windings[c] = winding_word(wp, wq);
    winding.determined[c] = 1;
    query_sec += seconds_since(t_query);

    const TimingStart t_bfs = phase_start();
    // The queue is empty here because the previous walk drained it.
    queue.push_back(c);
    while (!queue.empty()) {
      const std::uint64_t e = queue.front();
      queue.pop_front();
      // Unsigned copies make the additions below wrap instead of overflowing a signed integer.
      const std::uint32_t ep = static_cast<std::uint32_t>(winding_p(winding.windings[e]));
      const std::uint32_t eq = static_cast<std::uint32_t>(winding_q(winding.windings[e]));
      for (std::uint64_t i = first[e]; i < first[e + 1]; ++i) {
        const Adjacent& n = links[i].second;
        // The first link to reach a cell settles it. Marking it before it is queued keeps it from
        // entering the queue twice.
        if (winding.determined[n.cell] != 0) continue;
        // From windings (0, 0), a link with steps (1, 0) gives its neighbour (1, 0); that
        // neighbour's link back has steps (-1, 0).
        winding.windings[n.cell] =
            winding_word(static_cast<std::int32_t>(ep + static_cast<std::uint32_t>(n.step_p)),
                         static_cast<std::int32_t>(eq + static_cast<std::uint32_t>(n.step_q)));
        winding.determined[n.cell] = 1;
        queue.push_back(n.cell);
      }
    }
    bfs_sec += seconds_since(t_bfs);
  }
  if (timing) {
    write_line(fmt::format(
        "robust: winding seeds components={} queries={} directions={} indexed_directions={} "
        "candidate_triangles={} linear_triangles={} index_budget_bytes={}",
        components, stats.queries, stats.directions, stats.indexed_directions,
        stats.candidate_triangles, stats.linear_triangles, budget_used));
    write_line(
        fmt::format("robust: winding seed phases index={:.6f} sec query={:.6f} sec bfs={:.6f} sec",
                    index_sec, query_sec, bfs_sec));
  }
  return budget_used;
}

}  // namespace ray_shoot
}  // namespace ov::kernel::robust
