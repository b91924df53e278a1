#pragma once
// Face selection of the exact Boolean: the faces that separate a cell inside the result from a
// cell outside it, turned to face out of the result. Sequential.

#include <span>
#include <vector>

#include "mesh-kernel/robust/cells.hpp"
#include "mesh-kernel/robust/graph_types.hpp"
#include "mesh-kernel/robust/winding.hpp"
#include "mesh-kernel/robust/winding_rule.hpp"
#include "mesh-kernel/types_kernel_mesh.hpp"

namespace ov::kernel::robust::cells_extract {

// Whether a cell with winding pair `word` lies inside the result of `op`: inside an operand
// means a positive winding number, or a non-zero one under WindingRule::NonZero.
bool inside_result(std::uint64_t word, BooleanOp op, WindingRule rule);

// The kept faces in the order of the distinct faces: a representative face whose two side cells
// differ, are both determined and disagree on inside-ness; kept as is when its back cell is
// inside, with its second and third ids exchanged when its front cell is. An id outside the
// complex's lists is InternalError.
std::vector<GraphFace> select_faces(std::span<const GraphFace> faces, const CellComplex& complex,
                                    const CellWinding& winding, BooleanOp op, WindingRule rule);

}  // namespace ov::kernel::robust::cells_extract
