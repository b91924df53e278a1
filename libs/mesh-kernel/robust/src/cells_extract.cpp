// Face selection of the exact Boolean; see cells_extract.hpp.

#include "mesh-kernel/robust/cells_extract.hpp"

#include <utility>

#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust::cells_extract {

bool inside_result(std::uint64_t word, BooleanOp op, WindingRule rule) {
  const std::int32_t wp = winding_p(word), wq = winding_q(word);
  const bool nonzero = rule == WindingRule::NonZero;
  const bool in_p = nonzero ? wp != 0 : wp > 0;
  const bool in_q = nonzero ? wq != 0 : wq > 0;
  switch (op) {
    case BooleanOp::Union:
      return in_p || in_q;
    case BooleanOp::Difference:
      return in_p && !in_q;
    case BooleanOp::Intersection:
      return in_p && in_q;
  }
  return in_p || in_q;
}

std::vector<GraphFace> select_faces(std::span<const GraphFace> faces, const CellComplex& complex,
                                    const CellWinding& winding, BooleanOp op, WindingRule rule) {
  // 0 when the face is dropped, 1 when kept as it is, 2 when kept turned over.
  const auto choice = [&](const DistinctFace& d) -> int {
    if (2 * d.face + 1 >= complex.side_cells.size() || d.face >= faces.size())
      internal_error("robust selection: face outside the cell complex");
    const std::uint32_t front = complex.side_cells[2 * d.face];
    const std::uint32_t back = complex.side_cells[2 * d.face + 1];
    if (front == back) return 0;
    if (front >= winding.determined.size() || back >= winding.determined.size())
      internal_error("robust selection: cell id outside the winding lists");
    if (winding.determined[front] == 0 || winding.determined[back] == 0) return 0;
    const bool in_front = inside_result(winding.windings[front], op, rule);
    const bool in_back = inside_result(winding.windings[back], op, rule);
    if (in_front == in_back) return 0;
    return in_front ? 2 : 1;
  };
  // Counted first, so the list is allocated once at its size: it lives through the assembly,
  // where the working memory peaks.
  std::size_t count = 0;
  for (const DistinctFace& d : complex.distinct_faces) count += choice(d) != 0 ? 1 : 0;
  std::vector<GraphFace> kept;
  kept.reserve(count);
  for (const DistinctFace& d : complex.distinct_faces) {
    const int c = choice(d);
    if (c == 0) continue;
    GraphFace face = faces[d.face];
    if (c == 2) std::swap(face.v[1], face.v[2]);
    kept.push_back(face);
  }
  return kept;
}

}  // namespace ov::kernel::robust::cells_extract
