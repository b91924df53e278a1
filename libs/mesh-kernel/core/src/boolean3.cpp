// Crossings and winding numbers of the fast Boolean; see boolean3.hpp.

#include "mesh-kernel/boolean3.hpp"

#include <tbb/parallel_invoke.h>

#include <chrono>
#include <limits>

#include "mesh-kernel/boolean3_kernels.hpp"
#include "mesh-kernel/timing.hpp"

namespace ov::kernel::boolean3 {

bool boxes_meet(const Box& a, const Box& b) {
  return b.max.x >= a.min.x && a.max.x >= b.min.x && b.max.y >= a.min.y && a.max.y >= b.min.y &&
         b.max.z >= a.min.z && a.max.z >= b.min.z;
}

std::optional<Boolean3> intersect_and_wind(const Solid& p, const Solid& q, BooleanOp op,
                                           const CancelFlag* cancel) {
  Boolean3 r;
  r.is_union = op == BooleanOp::Union;
  if (p.halfedge.size() < 3 || q.halfedge.size() < 3 || !boxes_meet(p.bbox, q.bbox)) {
    r.winding_p.assign(p.vert_pos.size(), 0);
    r.winding_q.assign(q.vert_pos.size(), 0);
    return r;
  }
  const TimingStart total = timing_start();
  TimingStart t = timing_start();
  if (is_cancelled(cancel)) return std::nullopt;
  // One walk of the two trees finds the crossings of both directions: the first line times it
  // whole, the second is empty.
  auto both = boolean3_kernels::intersect12_both(p, q, r.is_union, cancel);
  if (!both) return std::nullopt;
  timing_report("  Intersect12 P->Q", t);
  t = timing_start();
  timing_report("  Intersect12 Q->P", t);
  boolean3_kernels::Crossings* const pq = &both->first;
  boolean3_kernels::Crossings* const qp = &both->second;

  constexpr std::size_t kMax = std::numeric_limits<std::int32_t>::max();
  if (pq->pairs.size() > kMax || qp->pairs.size() > kMax) {
    Boolean3 invalid;
    invalid.is_union = r.is_union;
    invalid.valid = false;
    return invalid;
  }

  // The two winding passes read only the operands and their own pair lists: they run side by
  // side (each is mostly one serial union-find), and their lines keep the P-then-Q order.
  t = timing_start();
  if (is_cancelled(cancel)) return std::nullopt;
  std::optional<std::vector<std::int32_t>> wp, wq;
  std::chrono::steady_clock::time_point done_p, done_q;
  tbb::parallel_invoke(
      [&] {
        wp = boolean3_kernels::winding03(p, q, pq->pairs, r.is_union, true, cancel);
        if (t) done_p = std::chrono::steady_clock::now();
      },
      [&] {
        wq = boolean3_kernels::winding03(p, q, qp->pairs, r.is_union, false, cancel);
        if (t) done_q = std::chrono::steady_clock::now();
      });
  if (!wp || !wq) return std::nullopt;
  if (t) {
    const auto seconds = [&](std::chrono::steady_clock::time_point done) {
      if (done <= *t) return 0.0;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(done - *t).count();
      return static_cast<double>(ns / 1'000'000'000) +
             static_cast<double>(ns % 1'000'000'000) / 1e9;
    };
    timing_write(timing_line("  Winding03 P", seconds(done_p)));
    timing_write(timing_line("  Winding03 Q", seconds(done_q)));
  }
  timing_report("Intersections (total)", total);

  r.pairs_pq = std::move(pq->pairs);
  r.counts_pq = std::move(pq->counts);
  r.points_pq = std::move(pq->points);
  r.pairs_qp = std::move(qp->pairs);
  r.counts_qp = std::move(qp->counts);
  r.points_qp = std::move(qp->points);
  r.winding_p = std::move(*wp);
  r.winding_q = std::move(*wq);
  return r;
}

}  // namespace ov::kernel::boolean3
