// The proof that a Boolean's result is clean; see clean_result.hpp.

#include "mesh-kernel/clean_result.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "box_grid.hpp"
#include "mesh-kernel/face_collider.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/exact/degenerate_triangle.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"
#include "mesh-kernel/robust/plane_side_filter.hpp"
#include "mesh-kernel/timing.hpp"

namespace ov::kernel::clean_result {
namespace {

using robust::Triangle9;

// Faces below which the work stays on the calling thread, and the pool's chunk size.
constexpr std::size_t k_parallel_faces = 4096;
constexpr std::size_t k_face_grain = 256;
// How many faces ahead the table passes take their hashes.
constexpr std::size_t k_look_ahead = 8;
// Faces per block where a pass over the result keeps per-block partial answers.
constexpr std::size_t k_block_faces = std::size_t{1} << 16;

enum class Kind : std::uint8_t { Degenerate, OfP, OfQ, New };

// A face's box as the proof keeps it: the float box enclosing it, half the size of a Box. It
// can only let a pair through that the exact box would have stopped, and such a pair of faces
// meets nowhere, so the pair tests below answer it "clean" either way: the proof's answer is
// the one exact boxes give.
Box box_at(std::span<const FloatBox> boxes, std::size_t f) { return boxes[f].widened(); }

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

// face_box(s, f) from the face's corners t (triangle_of(s, f)): the same box, the corners
// united in the same order, the empty box for a removed face.
Box face_box_of(const Solid& s, std::size_t f, const Triangle9& t) {
  Box box;
  if (at(s.halfedge, static_cast<std::int64_t>(3 * f)).paired_halfedge < 0) return box;
  for (std::size_t c = 0; c < 3; ++c) box.unite(Vec3{t[3 * c], t[3 * c + 1], t[3 * c + 2]});
  return box;
}

// A hash of a face's three points that does not depend on their order, -0.0 read as 0.0:
// faces with the same three points have the same hash.
std::uint64_t hash_of(const Triangle9& t) {
  std::uint64_t sum = 0;
  for (std::size_t c = 0; c < 3; ++c) {
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    for (std::size_t k = 0; k < 3; ++k) {
      h ^= std::bit_cast<std::uint64_t>(t[3 * c + k] + 0.0);
      h *= 0xff51afd7ed558ccdull;
      h ^= h >> 32;
    }
    sum += h;
  }
  return sum ^ (sum >> 29);
}

bool same_corners(const Triangle9& m, const Triangle9& p);

// An operand's faces in an open-addressing table by their hash, each slot with a flag set once
// a result face claims it. Three points that two faces of the operand share are nobody's: a face
// on them is new. A slot holds the face and, in one word, the low bits of its hash and its flag,
// so that a claim, which lands at a random place of a table far larger than the caches, costs one
// miss, not three, and the table is eight bytes a slot. The hash's high bits are its home; two
// faces whose hashes agree in both parts are told apart by their corners, as equal hashes are.
class OperandFaces {
 public:
  // `known`: the hashes of s's faces when a caller kept them (one per face), else none.
  OperandFaces(const Solid& s, const FaceHashes* known)
      : solid_(s), shift_(64 - table_bits(s.num_faces())) {
    const std::size_t n = s.num_faces();
    if (n >= k_empty) internal_error("clean-result proof: more faces than 32-bit indices");
    const bool given = known != nullptr && known->size() == n;
    const std::size_t size = std::size_t{1} << (64 - shift_);
    slots_ = std::make_unique_for_overwrite<Slot[]>(size);
    mask_ = size - 1;
    // Placed in any order: a claim reads every slot from its hash's home to the next empty one,
    // and every face of that hash lies in that run.
    for_slots(size, [&](std::size_t i) { slots_[i].face = k_empty; });
    for_slot_blocks(n, [&](std::size_t begin, std::size_t end) {
      // Hashes taken a few faces ahead, their slots asked for (see prove).
      std::array<std::uint64_t, k_look_ahead> ahead;
      const auto look_ahead = [&](std::size_t f) {
        const std::uint64_t hash = given ? (*known)[f] : hash_of(triangle_of(s, f));
        ahead[f % k_look_ahead] = hash;
        prefetch(hash);
      };
      for (std::size_t f = begin; f < std::min(end, begin + k_look_ahead); ++f) look_ahead(f);
      for (std::size_t f = begin; f < end; ++f) {
        const std::uint64_t hash = ahead[f % k_look_ahead];
        if (f + k_look_ahead < end) look_ahead(f + k_look_ahead);
        insert(hash, f);
      }
    });
  }

  void prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[home(hash)], 1); }

  // True when `t` (no repeated point) is on the points of one face of the operand, and no other
  // result face claimed it before.
  bool claim(const Triangle9& t, std::uint64_t hash) {
    Slot* found = nullptr;
    for (std::size_t i = home(hash);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.face == k_empty) break;
      const std::uint32_t word =
          std::atomic_ref<std::uint32_t>(slot.tag_and_claimed).load(std::memory_order_relaxed);
      if ((word >> 1) != tag_of(hash) || !same_corners(t, triangle_of(solid_, slot.face))) continue;
      if (found != nullptr) return false;
      found = &slot;
    }
    return found != nullptr && (std::atomic_ref<std::uint32_t>(found->tag_and_claimed)
                                    .fetch_or(1, std::memory_order_relaxed) &
                                1) == 0;
  }

 private:
  // Takes the first empty slot from the hash's home on. Slots are only read once every face
  // is in, so the hash and flag are written after the slot is taken.
  void insert(std::uint64_t hash, std::size_t f) {
    for (std::size_t i = home(hash);; i = (i + 1) & mask_) {
      std::uint32_t expected = k_empty;
      if (std::atomic_ref<std::uint32_t>(slots_[i].face)
              .compare_exchange_strong(expected, static_cast<std::uint32_t>(f),
                                       std::memory_order_relaxed)) {
        slots_[i].tag_and_claimed = tag_of(hash) << 1;
        return;
      }
    }
  }

  struct Slot {
    std::uint32_t face;
    std::uint32_t tag_and_claimed;  // the hash's low 31 bits, then the claimed flag
  };
  static std::uint32_t tag_of(std::uint64_t hash) {
    return static_cast<std::uint32_t>(hash) & 0x7fff'ffffu;
  }
  static constexpr std::uint32_t k_empty = UINT32_MAX;

  // Between 1.5 and 3 slots per face: short runs, and little more memory than a bucket list.
  static int table_bits(std::size_t n) {
    return std::max(2, static_cast<int>(std::bit_width(n + n / 2)));
  }
  std::size_t home(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> shift_); }
  static void for_slot_blocks(std::size_t n, const auto& body) {
    if (n < k_parallel_faces) {
      body(std::size_t{0}, n);
      return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096),
                      [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
  }
  static void for_slots(std::size_t n, const auto& body) {
    if (n < k_parallel_faces) {
      for (std::size_t i = 0; i < n; ++i) body(i);
      return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
                      });
  }

  const Solid& solid_;
  int shift_;
  std::size_t mask_ = 0;
  std::unique_ptr<Slot[]> slots_;
};

// Every corner of m is a corner of p (0.0 equal to -0.0): for faces without repeated corners,
// the same three points.
bool same_corners(const Triangle9& m, const Triangle9& p) {
  for (std::size_t i = 0; i < 3; ++i) {
    bool found = false;
    for (std::size_t j = 0; j < 3 && !found; ++j)
      found = m[3 * i] == p[3 * j] && m[3 * i + 1] == p[3 * j + 1] && m[3 * i + 2] == p[3 * j + 2];
    if (!found) return false;
  }
  return true;
}

struct NearQ {
  BoxGrid grid;
  Box box_p;          // the box of p's faces
  std::size_t faces;  // the faces of q whose boxes overlap it
};

// The faces of q that a face of p may meet: those whose boxes overlap the box of p's faces,
// marked on a grid of about twice their mean size. Large results are read in blocks on the pool;
// the marks are the same in any order, and the cell size, a filter's coarseness only, comes from
// sums taken block by block in block order.
NearQ faces_of_q_near_p(std::span<const Kind> kind, std::span<const FloatBox> boxes) {
  const std::size_t n = kind.size();
  const std::size_t blocks = (n + k_block_faces - 1) / k_block_faces;
  const auto each_block = [&](const auto& body) {
    if (blocks < 2) {
      for (std::size_t k = 0; k < blocks; ++k) body(k);
      return;
    }
    tbb::parallel_for(std::size_t{0}, blocks, body);
  };
  std::vector<Box> box_of_block(blocks);
  each_block([&](std::size_t k) {
    Box box;
    for (std::size_t f = k * k_block_faces; f < std::min(n, (k + 1) * k_block_faces); ++f)
      if (kind[f] == Kind::OfP) box.unite(box_at(boxes, f));
    box_of_block[k] = box;
  });
  Box box_p;
  for (const Box& box : box_of_block) box_p.unite(box);
  struct Near {
    std::vector<std::uint32_t> faces;
    Box domain;
    double extents = 0.0;
  };
  std::vector<Near> near(blocks);
  each_block([&](std::size_t k) {
    Near& mine = near[k];
    for (std::size_t f = k * k_block_faces; f < std::min(n, (k + 1) * k_block_faces); ++f) {
      if (kind[f] != Kind::OfQ || !boxes[f].overlaps(box_p)) continue;
      const Box b = box_at(boxes, f);
      mine.faces.push_back(static_cast<std::uint32_t>(f));
      mine.domain.unite(b);
      mine.extents += std::max({b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z});
    }
  });
  Box domain;
  double extents = 0.0;
  std::size_t count = 0;
  for (const Near& block : near) {
    domain.unite(block.domain);
    extents += block.extents;
    count += block.faces.size();
  }
  if (count == 0) return {BoxGrid(Box{}, 0.0), box_p, 0};
  BoxGrid grid(domain, 2.0 * extents / static_cast<double>(count));
  if (count < k_parallel_faces) {
    for (const Near& block : near)
      for (const std::uint32_t f : block.faces) grid.mark(box_at(boxes, f));
  } else {
    each_block([&](std::size_t k) {
      for (const std::uint32_t f : near[k].faces) grid.mark_concurrently(box_at(boxes, f));
    });
  }
  return {std::move(grid), box_p, count};
}

void for_faces(std::size_t n, const auto& body) {
  if (n < k_parallel_faces) {
    body(0, n);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, k_face_grain),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

FloatBox float_box_of(const Solid& s, std::size_t f, const Triangle9& t) {
  return FloatBox::enclosing(face_box_of(s, f, t));
}

// Whether faces m and c, both to be tested, meet as the proof counts it: tm and tc their
// corners, filter_m the side filter of tm.
bool pair_meets(std::size_t m, const Triangle9& tm, const robust::PlaneSideFilter& filter_m,
                std::size_t c, const Triangle9& tc, robust::NarrowPhaseCounters& counters) {
  // Most candidates are neighbours of m that share an edge or a corner with it and lie
  // beside its plane: the floating-point side test settles those (it vouches only for
  // signs the exact test gives, and then the pair meets in nothing, a shared corner or
  // the shared edge, none of which is a crossing) before the narrow phase.
  if (filter_m.clear_of(tc) || robust::PlaneSideFilter(tc).clear_of(tm)) return false;
  // The lower-numbered face first, as the pair test wants it.
  const Triangle9& a = c < m ? tc : tm;
  const Triangle9& b = c < m ? tm : tc;
  return same_corners(a, b) || robust::intersection_graph::triangle_pair_intersects(a, b, counters);
}

// Every face's kind, or null when a coordinate of the result is not finite. `hashes` and
// `boxes`, when given, get every face's hash and box.
std::unique_ptr<Kind[]> classify(const Solid& result, OperandFaces& faces_p,
                                 OperandFaces& faces_q, Faces faces, FaceHashes* hashes,
                                 FloatBox* boxes) {
  const std::size_t n = result.num_faces();
  // Written for every face by the loop below (an infinite face stops the proof before any is
  // read), so not filled first on this thread.
  std::unique_ptr<Kind[]> kind = std::make_unique_for_overwrite<Kind[]>(n);
  if (hashes != nullptr) hashes->assign(n, 0);
  std::atomic<bool> infinite{false};
  for_faces(n, [&](std::size_t begin, std::size_t end) {
    // The hashes are taken a few faces ahead and their slots asked for, so that the claims'
    // reads of the tables overlap instead of waiting one after another.
    // Each face's corners are read once, there, and kept until the face's turn.
    std::array<Triangle9, k_look_ahead> ahead;
    std::array<std::uint64_t, k_look_ahead> ahead_hash;
    const auto look_ahead = [&](std::size_t f) {
      Triangle9& t = ahead[f % k_look_ahead];
      t = triangle_of(result, f);
      const std::uint64_t hash = ahead_hash[f % k_look_ahead] = hash_of(t);
      if (hashes != nullptr) (*hashes)[f] = hash;
      faces_p.prefetch(hash);
      faces_q.prefetch(hash);
    };
    for (std::size_t f = begin; f < std::min(end, begin + k_look_ahead); ++f) look_ahead(f);
    for (std::size_t f = begin; f < end; ++f) {
      const Triangle9 t = ahead[f % k_look_ahead];
      const std::uint64_t hash = ahead_hash[f % k_look_ahead];
      if (f + k_look_ahead < end) look_ahead(f + k_look_ahead);
      if (boxes != nullptr) boxes[f] = float_box_of(result, f, t);
      if (!std::all_of(t.begin(), t.end(), [](double v) { return std::isfinite(v); })) {
        infinite.store(true, std::memory_order_relaxed);
        return;
      }
      if (faces != Faces::NoneDegenerate && robust::graph_geom::triangle_is_degenerate(t)) {
        kind[f] = Kind::Degenerate;
        continue;
      }
      kind[f] = faces_p.claim(t, hash)   ? Kind::OfP
                : faces_q.claim(t, hash) ? Kind::OfQ
                                         : Kind::New;
    }
  });
  if (infinite.load()) return nullptr;
  return kind;
}

// The pairs to test are a new face with any other face, and a face of p with a face of q: two
// faces of one clean operand cannot meet. This finds them through the result's own tree, every
// face's box kept: a new face against every face after it and every operand face; a face of p
// against the faces of q (from the side with fewer faces near the other). True when none meets.
// `known`: every face's box when the caller made them, else null.
bool no_pair_meets_by_whole_search(const Solid& result, std::span<const Kind> kind,
                                   const FloatBox* known) {
  const std::size_t n = kind.size();
  std::unique_ptr<FloatBox[]> box_storage;
  if (known == nullptr) {
    box_storage = std::make_unique_for_overwrite<FloatBox[]>(n);
    for_faces(n, [&](std::size_t begin, std::size_t end) {
      for (std::size_t f = begin; f < end; ++f)
        box_storage[f] = float_box_of(result, f, triangle_of(result, f));
    });
    known = box_storage.get();
  }
  const std::span<const FloatBox> boxes(known, n);
  const NearQ near_q = faces_of_q_near_p(kind, boxes);
  const auto p_near_q = [&](std::size_t f) {
    return kind[f] == Kind::OfP && near_q.grid.may_meet(box_at(boxes, f));
  };
  const auto q_near_p = [&](std::size_t f) {
    return kind[f] == Kind::OfQ && boxes[f].overlaps(near_q.box_p);
  };
  std::size_t p_faces_near = 0;
  if (near_q.faces != 0) {
    const auto count = [&](std::size_t begin, std::size_t end) {
      std::size_t near = 0;
      for (std::size_t f = begin; f != end; ++f) near += p_near_q(f) ? 1 : 0;
      return near;
    };
    p_faces_near = n < k_parallel_faces
                       ? count(0, n)
                       : tbb::parallel_reduce(
                             tbb::blocked_range<std::size_t>(0, n, 4096), std::size_t{0},
                             [&](const tbb::blocked_range<std::size_t>& r, std::size_t sum) {
                               return sum + count(r.begin(), r.end());
                             },
                             std::plus<>());
  }
  const bool from_q = near_q.faces < p_faces_near;
  std::atomic<bool> hit{false};
  for_faces(n, [&](std::size_t begin, std::size_t end) {
    robust::NarrowPhaseCounters counters;
    std::vector<std::uint32_t> candidates;
    for (std::size_t m = begin; m < end; ++m) {
      if (hit.load(std::memory_order_relaxed)) return;
      const Kind km = kind[m];
      if (km == Kind::Degenerate) continue;
      if (km == Kind::OfP && (from_q || !p_near_q(m))) continue;
      if (km == Kind::OfQ && (!from_q || !q_near_p(m))) continue;
      candidates.clear();
      const Box box_m = box_at(boxes, m);
      result.collider.query_box(
          box_m, [&](std::uint32_t f) { return box_at(boxes, checked_index(f, n)); },
          [&](std::uint32_t f) { candidates.push_back(f); });
      const Triangle9 tm = triangle_of(result, m);
      const robust::PlaneSideFilter filter_m(tm);
      for (const std::uint32_t c : candidates) {
        const Kind kc = kind[c];
        if (c == m || kc == Kind::Degenerate) continue;
        if (km == Kind::OfP   ? kc != Kind::OfQ
            : km == Kind::OfQ ? kc != Kind::OfP
                              : kc == Kind::New && c < m)
          continue;
        if (!boxes[c].overlaps(box_m)) continue;
        if (pair_meets(m, tm, filter_m, c, triangle_of(result, c), counters)) {
          hit.store(true, std::memory_order_relaxed);
          return;
        }
      }
    }
  });
  return !hit.load();
}

// A new face or a face of q, with its box.
struct Few {
  std::uint32_t face;
  FloatBox box;
};

// When there are far fewer of those than faces, each asks the result's own tree for the faces
// its box overlaps, the tree's leaf boxes made from the faces' corners as the walk reaches them.
constexpr std::size_t k_few_per_face = 16;

// no_pair_meets through the result's tree, from each of `few` (the new faces and q's): a new
// face takes every face but the new ones before it, a face of q the faces of p.
bool no_pair_meets_from_few(const Solid& result, std::span<const Kind> kind,
                            std::span<const Few> few) {
  const std::size_t n = kind.size();
  std::atomic<bool> hit{false};
  const auto leaf_box = [&](std::uint32_t f) {
    const std::size_t face = checked_index(f, n);
    return float_box_of(result, face, triangle_of(result, face)).widened();
  };
  const auto search = [&](std::size_t begin, std::size_t end) {
    robust::NarrowPhaseCounters counters;
    std::vector<std::uint32_t> candidates;
    for (std::size_t i = begin; i < end; ++i) {
      if (hit.load(std::memory_order_relaxed)) return;
      const std::uint32_t m = few[i].face;
      const Kind km = kind[m];
      candidates.clear();
      result.collider.query_box(few[i].box.widened(), leaf_box, [&](std::uint32_t c) {
        const Kind kc = kind[c];
        if (c == m || kc == Kind::Degenerate) return;
        if (km == Kind::OfQ ? kc != Kind::OfP : kc == Kind::New && c < m) return;
        candidates.push_back(c);
      });
      if (candidates.empty()) continue;
      const Triangle9 tm = triangle_of(result, m);
      const robust::PlaneSideFilter filter_m(tm);
      for (const std::uint32_t c : candidates) {
        if (pair_meets(m, tm, filter_m, c, triangle_of(result, c), counters)) {
          hit.store(true, std::memory_order_relaxed);
          return;
        }
      }
    }
  };
  if (few.size() < 64) {
    search(0, few.size());
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, few.size(), 16),
                      [&](const tbb::blocked_range<std::size_t>& r) { search(r.begin(), r.end()); });
  }
  return !hit.load();
}

// The new faces and q's, each with its box; a removed face's box is empty and meets nothing,
// so it is left out.
std::vector<Few> few_of(const Solid& result, std::span<const Kind> kind) {
  const std::size_t n = kind.size();
  const std::size_t blocks = (n + k_block_faces - 1) / k_block_faces;
  std::vector<std::vector<Few>> of_block(blocks);
  const auto gather = [&](std::size_t k) {
    for (std::size_t f = k * k_block_faces; f < std::min(n, (k + 1) * k_block_faces); ++f) {
      if (kind[f] != Kind::New && kind[f] != Kind::OfQ) continue;
      const FloatBox box = float_box_of(result, f, triangle_of(result, f));
      if (!box.widened().inverted()) of_block[k].push_back({static_cast<std::uint32_t>(f), box});
    }
  };
  if (blocks < 2) {
    for (std::size_t k = 0; k < blocks; ++k) gather(k);
  } else {
    tbb::parallel_for(std::size_t{0}, blocks, gather);
  }
  std::vector<Few> few;
  for (std::vector<Few>& block : of_block) {
    few.insert(few.end(), block.begin(), block.end());
    std::vector<Few>().swap(block);
  }
  return few;
}

// How the proof finds its pairs: by the count of new faces and q's, or always one way.
enum class Search : std::uint8_t { Chosen, FromTheFew, Whole };

// Every pair to test has a new face or a face of q in it. When those are few beside the
// result's faces (a large operand kept whole but for a small part), they find the pairs from
// their side and nothing is held per face but its kind; otherwise every face's box is kept and
// the result's tree searched from both operands' sides. Both test the same pairs: two boxes
// overlap the same way whichever is asked, so the answer is the same.
bool no_pair_meets(const Solid& result, std::span<const Kind> kind, Search search,
                   const FloatBox* boxes) {
  const std::size_t n = kind.size();
  if (search == Search::Chosen) {
    const auto count = [&](std::size_t begin, std::size_t end) {
      std::size_t few = 0;
      for (std::size_t f = begin; f != end; ++f)
        few += kind[f] == Kind::New || kind[f] == Kind::OfQ ? 1 : 0;
      return few;
    };
    const std::size_t few =
        n < k_parallel_faces
            ? count(0, n)
            : tbb::parallel_reduce(
                  tbb::blocked_range<std::size_t>(0, n, 1 << 16), std::size_t{0},
                  [&](const tbb::blocked_range<std::size_t>& r, std::size_t sum) {
                    return sum + count(r.begin(), r.end());
                  },
                  std::plus<>());
    if (few == 0) return true;
    search = few <= n / k_few_per_face ? Search::FromTheFew : Search::Whole;
  }
  if (search == Search::Whole) return no_pair_meets_by_whole_search(result, kind, boxes);
  const std::vector<Few> few = few_of(result, kind);
  return no_pair_meets_from_few(result, kind, few);
}

// proven_clean with the operands' face hashes when known; `of_result` gets the result's when
// every face was hashed. With Faces::NoneDegenerate no face is Degenerate, as the test would
// find none.
bool prove(const Solid& result, const Solid& p, const FaceHashes* of_p, const Solid& q,
           const FaceHashes* of_q, FaceHashes* of_result, Faces faces,
           Search search = Search::Chosen) {
  const std::optional<bool> answer_p = p.self_intersection.get(),
                            answer_q = q.self_intersection.get();
  if (!answer_p || *answer_p || !answer_q || *answer_q) return false;
  const std::size_t n = result.num_faces();
  if (n < 2) return true;
  if (result.collider.leaf_count() != n) return false;

  // The boxes of every face are made in the pass that sorts the faces, as the whole search
  // wants them, unless the pairs will likely be found from the few: a q of at most a sixteenth
  // of the result's faces leaves at most that many of its own, and most results few new ones.
  // The guess only decides what is kept, never the answer.
  const bool q_is_few = q.num_faces() <= n / k_few_per_face;
  std::unique_ptr<FloatBox[]> boxes;
  if (search == Search::Whole || (search == Search::Chosen && !q_is_few))
    boxes = std::make_unique_for_overwrite<FloatBox[]>(n);
  std::unique_ptr<Kind[]> kind;
  {
    std::optional<OperandFaces> faces_p, faces_q;
    tbb::parallel_invoke([&] { faces_p.emplace(p, of_p); }, [&] { faces_q.emplace(q, of_q); });
    FaceHashes hashes;
    kind = classify(result, *faces_p, *faces_q, faces, of_result != nullptr ? &hashes : nullptr,
                    boxes.get());
    if (!kind) return false;
    if (of_result != nullptr) *of_result = std::move(hashes);
  }
  const std::span<const Kind> kinds(kind.get(), n);
  return no_pair_meets(result, kinds, search, boxes.get());
}

// carry_keeping_hashes with what the caller knows of the result's faces; the hashes are made
// only for a caller that keeps them.
FaceHashes carry_with(Solid& result, const Solid& p, const FaceHashes* of_p, const Solid& q,
                      const FaceHashes* of_q, Faces faces, bool keep_hashes) {
  FaceHashes of_result;
  if (result.status != SolidStatus::NoError || result.self_intersection.get()) return of_result;
  const TimingStart start = timing_start();
  // Isolated, so that a thread waiting inside the proof takes no unrelated task of the caller's
  // pool (a whole subtree of a union) and the Boolean's caller is not kept waiting for it.
  const bool clean = tbb::this_task_arena::isolate([&] {
    return prove(result, p, of_p, q, of_q, keep_hashes ? &of_result : nullptr, faces);
  });
  if (clean) result.self_intersection.set(false);
  timing_report("clean-result proof", start);
  return of_result;
}

}  // namespace

bool proven_clean(const Solid& result, const Solid& p, const Solid& q) {
  return prove(result, p, nullptr, q, nullptr, nullptr, Faces::Unchecked);
}

bool proven_clean_by_whole_search(const Solid& result, const Solid& p, const Solid& q) {
  return prove(result, p, nullptr, q, nullptr, nullptr, Faces::Unchecked, Search::Whole);
}

bool proven_clean_from_the_few(const Solid& result, const Solid& p, const Solid& q) {
  return prove(result, p, nullptr, q, nullptr, nullptr, Faces::Unchecked, Search::FromTheFew);
}

void carry(Solid& result, const Solid& p, const Solid& q, Faces faces) {
  (void)carry_with(result, p, nullptr, q, nullptr, faces, false);
}

FaceHashes carry_keeping_hashes(Solid& result, const Solid& p, const FaceHashes* of_p,
                                const Solid& q, const FaceHashes* of_q) {
  return carry_with(result, p, of_p, q, of_q, Faces::Unchecked, true);
}

}  // namespace ov::kernel::clean_result
