#pragma once
// The two choices of import (Solid::from_kernel_mesh, solid_kernel_mesh.hpp).

namespace ov::kernel {

// What import does with input that is not a manifold: refuse it (NotManifold), or weld it into
// a soup-flagged solid that only the robust engine and composition accept.
enum class SoupPolicy { Refuse, Weld };

// Whether import's edge clean-up runs the degenerate-triangle swap pass (Swap) or leaves it out
// (Skip; the robust engine and composition import their own output this way).
enum class SwapPolicy { Swap, Skip };

}  // namespace ov::kernel
