// Placeholder connection to the exact robust engine; see robust_seam.hpp.

#include "mesh-kernel/robust_seam.hpp"

#include "mesh-kernel/internal_error.hpp"

namespace ov::kernel {

Solid robust_boolean_seam(const Solid&, const Solid&, BooleanOp, const CancelFlag*) {
  internal_error("robust engine not available");
}

Solid robust_soup_compose_seam(const std::vector<const Solid*>&) {
  internal_error("robust engine not available");
}

}  // namespace ov::kernel
