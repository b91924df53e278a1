#pragma once
// Winding numbers of the cells of the cut surfaces with respect to both operands. One pair of
// exact ray queries per connected group of cells (a seed); every other cell follows by adding
// the winding steps of the faces crossed on a breadth-first walk. From the eighth seed on, the
// ray queries of an operand with at least 2048 triangles may use a triangle index, built once
// within a fixed budget of 128 MiB charged at 256 bytes per triangle.
//
// Sequential on the calling thread; the cancel flag is not polled here.

#include <cstdint>
#include <span>
#include <vector>

#include "mesh-kernel/robust/cells.hpp"
#include "mesh-kernel/robust/graph_types.hpp"
#include "mesh-kernel/robust/ray_shoot.hpp"

namespace ov::kernel::robust {

// Per cell: the winding number for P (signed 32 bits, low half) and for Q (high half), and
// whether it was set. A cell on no face side stays undetermined.
struct CellWinding {
  std::vector<std::uint64_t> windings;
  std::vector<std::uint8_t> determined;
};

inline std::int32_t winding_p(std::uint64_t word) {
  return static_cast<std::int32_t>(word & 0xFFFFFFFFu);
}
inline std::int32_t winding_q(std::uint64_t word) { return static_cast<std::int32_t>(word >> 32); }
inline std::uint64_t winding_word(std::int32_t p, std::int32_t q) {
  return std::uint64_t{static_cast<std::uint32_t>(p)} |
         (std::uint64_t{static_cast<std::uint32_t>(q)} << 32);
}

namespace cells {

// Each triangle's corners as exact points, in soup order. A non-finite coordinate is
// InternalError "robust engine: coordinate must be finite".
std::vector<ExactTriangle> exact_triangles(std::span<const Triangle9> soup);

// The winding pair of every cell of `complex` (built from `graph`, whose faces were cut from
// soups p and q). With OV_KERNEL_TIMING set writes two timing lines and the two summary lines
// "robust: winding seeds components=…" and "robust: winding seed phases index=…". Triangles become
// exact only when a ray query tests them exactly. Errors: a non-finite coordinate of such a
// triangle, an id outside its list, and a seed whose ray directions all degenerate (InternalError).
CellWinding compute_winding(const IntersectionGraph& graph, const CellComplex& complex,
                            std::span<const Triangle9> p, std::span<const Triangle9> q);

}  // namespace cells

namespace ray_shoot {

template <typename T>
struct OperandPair {
  T p;
  T q;
};

// Fills `winding` (both lists of length cell_count, zero) by seeds and propagation; see above.
// The exact corners come from the operands' caches, which convert only what the queries need.
// Returns the bytes charged for triangle indexes (the "index_budget_bytes" of the summary).
std::uint64_t propagate_winding(const IntersectionGraph& graph, const CellComplex& complex,
                                CellWinding& winding, OperandPair<std::span<const Triangle9>> soups,
                                OperandPair<ExactTriangleCache*> exact,
                                OperandPair<std::span<const TriangleBox>> boxes);

// The 30-bit Morton key of the centre of boxes[i] within `whole`: per axis 1024 steps
// (clamped to 0..1023, NaN to 1023), x bits above y above z.
std::uint32_t morton_key(std::span<const TriangleBox> boxes, const TriangleBox& whole,
                         std::size_t i);

// Bytes an index over n triangles is charged, and the whole budget.
inline constexpr std::uint64_t k_index_bytes_per_triangle = 256;
inline constexpr std::uint64_t k_index_budget_bytes = 134217728;
inline constexpr std::uint64_t k_index_min_triangles = 2048;
// What an index attempt for an operand of n triangles charges after `used` bytes already were:
// n × 256 when 2048 ≤ n < 2^56 and that fits in what is left of the budget, else 0 (refused).
std::uint64_t index_charge(std::uint64_t n, std::uint64_t used);

}  // namespace ray_shoot
}  // namespace ov::kernel::robust
