#include "mesh-kernel/folds.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <vector>

#include "mesh-kernel/internal_error.hpp"

namespace ov::kernel::folds {

namespace {

// Halfedges per block of the parallel scan.
constexpr std::size_t kFoldBlock = std::size_t{1} << 16;

// Whether halfedge h is the lower one of an edge whose two faces fold over each other.
bool folds_at(const Solid& solid, double eps, std::size_t h) {
  const auto pos = [&](std::int32_t v) { return at(solid.vert_pos, v); };
  const Halfedge& e = solid.halfedge[h];
  if (e.start_vert < 0 || e.paired_halfedge < 0 || static_cast<std::size_t>(e.paired_halfedge) < h)
    return false;
  const auto hi = static_cast<std::int32_t>(h);
  const Vec3 u = pos(e.start_vert), v = pos(e.end_vert);
  const Vec3 x = pos(at(solid.halfedge, next_halfedge(hi)).end_vert);
  const Vec3 y = pos(at(solid.halfedge, next_halfedge(e.paired_halfedge)).end_vert);
  const Vec3 nf = cross(v - u, x - u), ng = cross(v - u, y - u);
  const double lf = length2(nf);
  if (lf == 0.0 || length2(ng) == 0.0) return false;
  // Most edges' faces turn away from each other: their normals' side is read before the
  // distance's root and quotient (the answer needs both).
  if (!(dot(nf, ng) > 0.0)) return false;
  const double distance = std::fabs(dot(nf, y - u)) / std::sqrt(lf);
  return distance <= eps;
}

}  // namespace

// The halfedges in order, as one scan would visit them: the answer is decided by the first
// halfedge that folds or fails (a bad index raises an internal error), so each block finds its
// own first such halfedge and the earliest of all decides, on any number of threads.
bool has_fold(const Solid& solid) {
  const double eps = std::max(solid.epsilon, 0.0);
  const std::size_t n = solid.halfedge.size();
  if (n < 2 * kFoldBlock) {
    for (std::size_t h = 0; h < n; ++h)
      if (folds_at(solid, eps, h)) return true;
    return false;
  }
  const std::size_t blocks = (n + kFoldBlock - 1) / kFoldBlock;
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> first(blocks, kNone);
  std::vector<std::exception_ptr> failure(blocks);
  std::atomic<std::size_t> earliest{kNone};
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    const std::size_t begin = b * kFoldBlock, end = std::min(n, begin + kFoldBlock);
    for (std::size_t h = begin; h < end; ++h) {
      if (earliest.load(std::memory_order_relaxed) < begin) return;
      bool found = false;
      try {
        found = folds_at(solid, eps, h);
      } catch (...) {
        failure[b] = std::current_exception();
        found = true;
      }
      if (!found) continue;
      first[b] = h;
      std::size_t seen = earliest.load(std::memory_order_relaxed);
      while (h < seen && !earliest.compare_exchange_weak(seen, h, std::memory_order_relaxed)) {
      }
      return;
    }
  });
  for (std::size_t b = 0; b < blocks; ++b) {
    if (first[b] == kNone) continue;
    if (failure[b]) std::rethrow_exception(failure[b]);
    return true;
  }
  return false;
}

}  // namespace ov::kernel::folds
