// The proof that a Boolean's result is clean; see clean_result.hpp.

#include "mesh-kernel/clean_result.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <optional>

#include "mesh-kernel/face_collider.hpp"
#include "mesh-kernel/robust/exact/degenerate_triangle.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"
#include "mesh-kernel/timing.hpp"

namespace ov::kernel::clean_result {
namespace {

using robust::Triangle9;

// Faces below which the work stays on the calling thread, and the pool's chunk size.
constexpr std::size_t k_parallel_faces = 4096;
constexpr std::size_t k_face_grain = 256;

enum class Kind : std::uint8_t { Degenerate, OfP, OfQ, New };

// A face's corners in a fixed order, -0.0 read as 0.0: equal keys are the same three points.
using Key = std::array<double, 9>;

Triangle9 triangle_of(const Solid& s, std::size_t f) {
  Triangle9 t;
  for (std::size_t c = 0; c < 3; ++c) {
    const Vec3& p = at(s.vert_pos, at(s.halfedge, static_cast<std::int64_t>(3 * f + c)).start_vert);
    t[3 * c] = p.x;
    t[3 * c + 1] = p.y;
    t[3 * c + 2] = p.z;
  }
  return t;
}

Key key_of(const Triangle9& t) {
  std::array<std::array<double, 3>, 3> corners;
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t k = 0; k < 3; ++k) corners[c][k] = t[3 * c + k] + 0.0;
  std::sort(corners.begin(), corners.end());
  Key key;
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t k = 0; k < 3; ++k) key[3 * c + k] = corners[c][k];
  return key;
}

std::uint64_t hash_of(const Key& key) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull;
  for (const double v : key) {
    h ^= std::bit_cast<std::uint64_t>(v);
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  return h;
}

// An operand's faces by the hash of their key, sorted, each with a flag set once a result face
// claims it. A key that two faces of the operand share is nobody's: a face matching it is new.
class OperandFaces {
 public:
  explicit OperandFaces(const Solid& s) : solid_(s), claimed_(s.num_faces()) {
    entries_.resize(s.num_faces());
    tbb::parallel_for(std::size_t{0}, entries_.size(), [&](std::size_t f) {
      entries_[f] = {hash_of(key_of(triangle_of(s, f))), static_cast<std::uint32_t>(f)};
    });
    tbb::parallel_sort(entries_.begin(), entries_.end());
  }

  // True when the key is one face of the operand, and no other result face claimed it before.
  bool claim(const Key& key, std::uint64_t hash) {
    const auto [first, last] =
        std::equal_range(entries_.begin(), entries_.end(), std::pair(hash, std::uint32_t{0}),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t found = SIZE_MAX;
    for (auto it = first; it != last; ++it) {
      if (key_of(triangle_of(solid_, it->second)) != key) continue;
      if (found != SIZE_MAX) return false;
      found = it->second;
    }
    return found != SIZE_MAX && !claimed_[found].exchange(true, std::memory_order_relaxed);
  }

 private:
  const Solid& solid_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> entries_;
  std::vector<std::atomic<bool>> claimed_;
};

bool coincident(const Triangle9& m, const Triangle9& p) { return key_of(m) == key_of(p); }

void for_faces(std::size_t n, const auto& body) {
  if (n < k_parallel_faces) {
    body(0, n);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, k_face_grain),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

}  // namespace

bool proven_clean(const Solid& result, const Solid& p, const Solid& q) {
  const std::optional<bool> answer_p = p.self_intersection.get(),
                            answer_q = q.self_intersection.get();
  if (!answer_p || *answer_p || !answer_q || *answer_q) return false;
  const std::size_t n = result.num_faces();
  if (n < 2) return true;
  if (result.collider.leaf_count() != n) return false;

  std::optional<OperandFaces> faces_p, faces_q;
  tbb::parallel_invoke([&] { faces_p.emplace(p); }, [&] { faces_q.emplace(q); });
  std::vector<Kind> kind(n);
  std::vector<Box> boxes(n);
  std::atomic<bool> infinite{false};
  for_faces(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t f = begin; f < end; ++f) {
      boxes[f] = face_box(result, f);
      const Triangle9 t = triangle_of(result, f);
      if (!std::all_of(t.begin(), t.end(), [](double v) { return std::isfinite(v); })) {
        infinite.store(true, std::memory_order_relaxed);
        return;
      }
      if (robust::graph_geom::triangle_is_degenerate(t)) {
        kind[f] = Kind::Degenerate;
        continue;
      }
      const Key key = key_of(t);
      const std::uint64_t hash = hash_of(key);
      kind[f] = faces_p->claim(key, hash)   ? Kind::OfP
                : faces_q->claim(key, hash) ? Kind::OfQ
                                            : Kind::New;
    }
  });
  if (infinite.load()) return false;
  Box box_q;
  for (std::size_t f = 0; f < n; ++f)
    if (kind[f] == Kind::OfQ) box_q.unite(boxes[f]);

  // A new face against every face after it and every operand face; a face of p against the
  // faces of q. Those are all the pairs that may meet.
  std::atomic<bool> hit{false};
  for_faces(n, [&](std::size_t begin, std::size_t end) {
    robust::NarrowPhaseCounters counters;
    std::vector<std::uint32_t> candidates;
    for (std::size_t m = begin; m < end; ++m) {
      if (hit.load(std::memory_order_relaxed)) return;
      const Kind km = kind[m];
      if (km == Kind::Degenerate || km == Kind::OfQ) continue;
      if (km == Kind::OfP && !boxes[m].overlaps(box_q)) continue;
      candidates.clear();
      query_faces(result, boxes[m], [&](std::uint32_t f) { candidates.push_back(f); });
      for (const std::uint32_t c : candidates) {
        const Kind kc = kind[c];
        if (c == m || kc == Kind::Degenerate) continue;
        if (km == Kind::OfP ? kc != Kind::OfQ : (kc == Kind::New && c < m)) continue;
        if (!boxes[m].overlaps(boxes[c])) continue;
        const Triangle9 a = triangle_of(result, std::min<std::size_t>(m, c));
        const Triangle9 b = triangle_of(result, std::max<std::size_t>(m, c));
        if (coincident(a, b) ||
            robust::intersection_graph::triangle_pair_intersects(a, b, counters)) {
          hit.store(true, std::memory_order_relaxed);
          return;
        }
      }
    }
  });
  return !hit.load();
}

void carry(Solid& result, const Solid& p, const Solid& q) {
  if (result.status != SolidStatus::NoError || result.self_intersection.get()) return;
  const TimingStart start = timing_start();
  // Isolated, so that a thread waiting inside the proof takes no unrelated task of the caller's
  // pool (a whole subtree of a union) and the Boolean's caller is not kept waiting for it.
  const bool clean = tbb::this_task_arena::isolate([&] { return proven_clean(result, p, q); });
  if (clean) result.self_intersection.set(false);
  timing_report("clean-result proof", start);
}

}  // namespace ov::kernel::clean_result
