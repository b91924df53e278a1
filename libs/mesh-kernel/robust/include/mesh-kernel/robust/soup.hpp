#pragma once
// Triangle soups: the robust engine's view of a solid as its triangles' corner positions (no
// shared vertices, no connectivity), and the corners' property rows in the same order.
// Triangle t of a soup, its property rows and the solid's face t are the same face.

#include <span>
#include <vector>

#include "mesh-kernel/robust/exact/predicates.hpp"
#include "mesh-kernel/solid.hpp"

namespace ov::kernel::robust {

// One Triangle9 per triangle: corner 0, 1, 2, each x, y, z.
using TriangleSoup = std::vector<Triangle9>;

namespace soup {

// floor(halfedges / 3) triangles; triangle t, corner c is the position of the start vertex of
// halfedge 3t + c. A start vertex outside vert_pos: InternalError (index out of range).
TriangleSoup triangles_of(const Solid& solid);
// The same triangles written into `out`, which holds exactly floor(halfedges / 3) of them (a
// caller's buffer that need not be initialised: each triangle is written once, on the pool for
// many).
void write_triangles(const Solid& solid, std::span<Triangle9> out);

// num_prop values per corner, triangle by triangle, corners 0, 1, 2: the property row of the
// corner's property vertex. Empty when num_prop is 0. A row beyond `properties`:
// InternalError (index out of range).
std::vector<double> corner_properties_of(const Solid& solid);

}  // namespace soup
}  // namespace ov::kernel::robust
