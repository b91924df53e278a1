// Refinement of uniform cubic B-spline control polygons by a precomputed table of step
// matrices, and the curve points at the knots of a control polygon. No limits are checked here:
// callers that need bounded work use curve::sample_curve / curve::sample_with_table or check
// their own budgets first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ov-geometry/transform.hpp"

namespace ov::geometry {

// The step matrices of the uniform cubic B-spline for one subdivision s, shared by curve and
// surface sampling. Immutable once built; build one per s and share it (e.g. through
// std::shared_ptr<const BasisTable>). `matrices` is absent for s = 0, otherwise holds s
// matrices E_0..E_{s-1}: row l of E_k holds the weights of control l of the k-th sub-segment.
struct BasisTable {
  std::optional<std::vector<Mat4>> matrices;
  std::uint32_t subdivision = 0;
};

namespace curve_sampling {

// The s step matrices E_k = Kinv·(T_k·B) (products by transform::mat4_mul), with B the
// single-precision basis, Kinv its single-precision inverse as transform::invert gives it (a
// stored table, not the exact inverse) and T_k the re-parametrisation onto [k/s, (k+1)/s].
// s must be at least 1 (broken precondition otherwise).
std::vector<Mat4> basis_table(std::uint32_t s);

// The refined control polygon of the same spline with s times denser knots: s·(n-3)+3 points
// for n padded controls and the s matrices. Every segment d and step k appends row 0 of E_k
// applied to P[d..d+3]; the last one appends rows 0..3. Per point, each weight·control product
// is f32; x is summed in f32 ((a0 + a1) + a2) + a3; y sums the first three in f64, rounds to
// f32 and adds the fourth in f32; z sums all four in f64 and rounds once.
// Fewer than 4 controls or no matrices is a broken precondition that stops the program.
std::vector<Point3f> refine_controls(std::span<const Mat4> matrices,
                                     std::span<const Point3f> controls);

// refine_controls with the matrices of basis_table(s); a copy of the controls when s is 0 or
// there are fewer than 4 of them.
std::vector<Point3f> sample_padded(std::span<const Point3f> controls, std::uint32_t s);

// The curve points at the knots: for i = 1..m-2, ((4·Q[i] + Q[i-1]) + Q[i+1]) · c in f32, with c
// the f32 constant 1/6 (a multiplication, not a division by 6). Fewer than 3 controls give an
// empty list. After refinement to s·(n-3)+3 points this gives the s·(n-3)+1 curve points.
std::vector<Point3f> knot_points(std::span<const Point3f> controls);

}  // namespace curve_sampling
}  // namespace ov::geometry
