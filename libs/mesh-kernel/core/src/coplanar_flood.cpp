#include "coplanar_flood.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>

#include "impl_mesh_parallel.hpp"
#include "mesh-kernel/concurrent_disjoint_sets.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "stable_order.hpp"

namespace ov::kernel::face_op {

namespace {

// The flood is serial by nature (each seed sees what earlier seeds claimed), but its tests
// are not: whether an edge passes depends only on the seed's plane and the corner across the
// edge, neither of which a flood changes. So each face's flood is first worked out on the
// pool as if nothing were claimed. Where that stays within a few faces (most faces of a
// curved surface reach none or one other), the serial pass only replays it on those faces,
// skipping the claimed ones, and reads no positions or halfedges.
constexpr std::size_t kLocalFaces = 4;

struct LocalFlood {
  std::array<std::int32_t, kLocalFaces> face;  // face[0] is the seed
  // Bit j of reaches[i]: face[i] has an edge into face[j] that passes the seed's test.
  std::array<std::uint8_t, kLocalFaces> reaches;
  // Faces reached, the seed included; 0 when the flood leaves kLocalFaces faces or meets an
  // index the full flood rejects, so the serial pass runs it in full.
  std::uint8_t count;
};

LocalFlood local_flood(const Solid& solid, std::size_t seed) {
  const std::vector<Halfedge>& he = solid.halfedge;
  LocalFlood out{};
  out.face[0] = static_cast<std::int32_t>(seed);
  out.count = 1;
  const Vec3 normal = solid.face_normal[seed];
  const Vec3 origin = solid.vert_pos[static_cast<std::size_t>(he[3 * seed].start_vert)];
  for (std::size_t i = 0; i < out.count; ++i) {
    const auto m = static_cast<std::size_t>(out.face[i]);
    for (std::size_t k = 0; k < 3; ++k) {
      const std::int32_t pair = he[3 * m + k].paired_halfedge;
      if (pair < 0) continue;
      if (static_cast<std::size_t>(pair) >= he.size()) return {};
      const std::int32_t following = next_halfedge(pair);
      const std::int32_t g = following / 3;
      if (static_cast<std::size_t>(g) >= solid.tri_ref.size()) continue;
      const std::int32_t far = he[static_cast<std::size_t>(following)].end_vert;
      if (far < 0 || static_cast<std::size_t>(far) >= solid.vert_pos.size()) return {};
      const Vec3 d = solid.vert_pos[static_cast<std::size_t>(far)] - origin;
      if (!(std::abs(dot(normal, d)) < solid.tolerance)) continue;
      std::size_t j = 0;
      while (j < out.count && out.face[j] != g) ++j;
      if (j == out.count) {
        if (out.count == kLocalFaces) return {};
        out.face[out.count++] = g;
      }
      out.reaches[i] = static_cast<std::uint8_t>(out.reaches[i] | (1u << j));
    }
  }
  return out;
}

// Below this many seeds the turns are replayed on the calling thread.
constexpr std::size_t kClusterSeeds = std::size_t{1} << 14;
// A flood that could reach more faces than this leaves the turns to the calling thread.
constexpr std::size_t kClusterFloodFaces = 256;
// So do floods that together compare more than this many faces per face of the solid: many
// seeds flooding one plane each (a plane's faces all flood it) would cost far more than the
// serial replay, which floods each plane once.
constexpr std::size_t kClusterWorkPerFace = 64;
// Work is added to the shared count in steps of at least this much.
constexpr std::size_t kBlockWork = std::size_t{1} << 16;

// The faces a full flood from `seed` could reach were nothing claimed (a superset of what it
// claims in its turn), passed to reached(g) once each, the seed excluded. False when there
// are more than kClusterFloodFaces of them or the walk meets an index that the flood itself
// rejects. Adds the faces it compares to `work`.
template <class Reached>
bool unclaimed_reach(const Solid& solid, std::size_t seed, std::vector<std::int32_t>& pending,
                     std::vector<std::int32_t>& seen, std::size_t& work, Reached&& reached) {
  const std::vector<Halfedge>& he = solid.halfedge;
  const std::int32_t start = he[3 * seed].start_vert;
  if (start < 0 || static_cast<std::size_t>(start) >= solid.vert_pos.size()) return false;
  const Vec3 normal = solid.face_normal[seed];
  const Vec3 origin = solid.vert_pos[static_cast<std::size_t>(start)];
  const auto h0 = static_cast<std::int32_t>(3 * seed);
  pending.assign({h0, h0 + 1, h0 + 2});
  seen.assign(1, static_cast<std::int32_t>(seed));
  while (!pending.empty()) {
    const std::int32_t h = pending.back();
    pending.pop_back();
    const std::int32_t pair = he[static_cast<std::size_t>(h)].paired_halfedge;
    if (pair < 0) continue;
    if (static_cast<std::size_t>(pair) >= he.size()) return false;
    const std::int32_t following = next_halfedge(pair);
    const std::int32_t g = following / 3;
    if (static_cast<std::size_t>(g) >= solid.tri_ref.size()) continue;
    // Every corner the turn may read is checked, even across an edge into a face seen.
    const std::int32_t far = he[static_cast<std::size_t>(following)].end_vert;
    if (far < 0 || static_cast<std::size_t>(far) >= solid.vert_pos.size()) return false;
    work += seen.size();
    if (std::find(seen.begin(), seen.end(), g) != seen.end()) continue;
    const Vec3 d = solid.vert_pos[static_cast<std::size_t>(far)] - origin;
    if (!(std::abs(dot(normal, d)) < solid.tolerance)) continue;
    if (seen.size() > kClusterFloodFaces) return false;
    seen.push_back(g);
    reached(static_cast<std::uint32_t>(g));
    pending.push_back(following);
    pending.push_back(next_halfedge(following));
  }
  return true;
}

// Replays the seeds' turns on the pool, with the ids and normals of the serial replay: a
// turn reads and writes only faces its seed could reach, so the seeds fall into clusters
// (joined through the faces they could reach) that never touch one another's faces. Each
// cluster sits wholly in one bucket, and each bucket takes its seeds in the order of
// (key, face), the serial order. `listed` holds the seeds in index order. False, with nothing
// written, when the seeds are few or a flood could reach too far: then the caller replays
// them in order itself.
template <class Replay>
bool replay_in_clusters(const Solid& solid, const impl_mesh::PoolArray<LocalFlood>& local,
                        const std::vector<std::uint32_t>& listed,
                        const std::vector<std::uint64_t>& keys, Replay&& replay) {
  const std::size_t faces = solid.halfedge.size() / 3;
  const std::size_t threads = impl_mesh::pool_threads();
  const std::size_t n = listed.size();
  if (n < kClusterSeeds || threads < 2 || faces > static_cast<std::size_t>(INT32_MAX)) return false;
  ConcurrentDisjointSets clusters(static_cast<std::uint32_t>(faces));
  std::atomic<bool> too_far{false};
  std::atomic<std::size_t> work_done{0};
  const std::size_t work_budget = kClusterWorkPerFace * faces;
  impl_mesh::for_each_block(
      n, std::size_t{1} << 12, [&](std::size_t, std::size_t lo, std::size_t hi) {
        std::vector<std::int32_t> pending, seen;
        std::size_t work = 0;
        for (std::size_t i = lo; i < hi && !too_far.load(std::memory_order_relaxed); ++i) {
          if (work >= kBlockWork) {
            if (work_done.fetch_add(work, std::memory_order_relaxed) + work > work_budget)
              too_far.store(true, std::memory_order_relaxed);
            work = 0;
          }
          const std::uint32_t f = listed[i];
          const LocalFlood& flood = local[f];
          if (flood.count > 1) {
            for (std::size_t j = 1; j < flood.count; ++j)
              clusters.unite(f, static_cast<std::uint32_t>(flood.face[j]));
            continue;
          }
          if (!unclaimed_reach(solid, f, pending, seen, work,
                               [&](std::uint32_t g) { clusters.unite(f, g); }))
            too_far.store(true, std::memory_order_relaxed);
        }
      });
  if (too_far.load()) return false;

  // The seeds parted by bucket, each bucket's in index order: blocks count their seeds per
  // bucket, the counts are summed bucket by bucket, and each block writes its own places.
  // Any bucket count gives the same result; a few per thread balance the load.
  const std::size_t buckets = std::min<std::size_t>(256, 8 * threads);
  constexpr std::size_t kBlock = std::size_t{1} << 14;
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<std::uint8_t> bucket;
  impl_mesh::sized_for_overwrite(bucket, n, std::uint8_t{0});
  std::vector<std::uint32_t> place(blocks * buckets, 0);
  impl_mesh::for_each_block(n, kBlock, [&](std::size_t blk, std::size_t lo, std::size_t hi) {
    std::uint32_t* count = place.data() + blk * buckets;
    for (std::size_t i = lo; i < hi; ++i) {
      const std::uint64_t root = clusters.find(listed[i]);
      const auto k = static_cast<std::uint8_t>(((root * 0x9E3779B97F4A7C15ull) >> 32) % buckets);
      bucket[i] = k;
      ++count[k];
    }
  });
  std::vector<std::size_t> bucket_start(buckets + 1, 0);
  std::size_t total = 0;
  for (std::size_t k = 0; k < buckets; ++k) {
    bucket_start[k] = total;
    for (std::size_t blk = 0; blk < blocks; ++blk) {
      const std::uint32_t c = place[blk * buckets + k];
      place[blk * buckets + k] = static_cast<std::uint32_t>(total);
      total += c;
    }
  }
  bucket_start[buckets] = total;
  struct Turn {
    std::uint64_t key;
    std::uint32_t face;
  };
  impl_mesh::PoolArray<Turn> turns(n, impl_mesh::for_overwrite);
  impl_mesh::for_each_block(n, kBlock, [&](std::size_t blk, std::size_t lo, std::size_t hi) {
    std::uint32_t* next = place.data() + blk * buckets;
    for (std::size_t i = lo; i < hi; ++i) turns[next[bucket[i]]++] = {keys[listed[i]], listed[i]};
  });
  impl_mesh::for_each_block(buckets, 1, [&](std::size_t k, std::size_t, std::size_t) {
    Turn* const first = turns.data() + bucket_start[k];
    Turn* const last = turns.data() + bucket_start[k + 1];
    std::sort(first, last, [](const Turn& a, const Turn& b) {
      return a.key != b.key ? a.key < b.key : a.face < b.face;
    });
    std::vector<std::int32_t> pending;
    for (const Turn* t = first; t != last; ++t) replay(t->face, pending, true);
  });
  return true;
}

}  // namespace

void flood_coplanar_groups(Solid& solid, const std::vector<std::uint64_t>& keys) {
  const std::size_t faces = solid.halfedge.size() / 3;
  if (keys.size() != faces) internal_error("coplanar flood needs one key per face");
  const std::size_t with_ref = std::min(faces, solid.tri_ref.size());
  impl_mesh::PoolArray<LocalFlood> local(faces, impl_mesh::for_overwrite);
  impl_mesh::for_each_index(faces, [&](std::size_t f) {
    local[f] = LocalFlood{};
    local[f].count = 1;
    if (f < with_ref && solid.halfedge[3 * f].start_vert >= 0) local[f] = local_flood(solid, f);
  });

  // The turn of face f is its place in the order of (key, f): the stable order by key.
  const auto turn_before = [&](std::size_t g, std::size_t f) {
    return keys[g] < keys[f] || (keys[g] == keys[f] && g < f);
  };
  // A seed that reaches no other face only claims itself, in its turn, and changes nothing
  // else: so only the others are visited, in their turns; to a later flood a face whose turn
  // has passed counts as claimed, and the faces left over claim themselves at the end. The ids
  // are those of a flood from every face in order. On a curved surface few faces reach
  // another, so this serial pass sees few seeds.
  const impl_mesh::PoolArray<std::size_t> before = impl_mesh::running_sums(
      faces, [&](std::size_t f) -> std::size_t { return local[f].count != 1 ? 1 : 0; });
  std::vector<std::uint32_t> listed(before[faces]);
  impl_mesh::for_each_index(faces, [&](std::size_t f) {
    if (local[f].count != 1) listed[before[f]] = static_cast<std::uint32_t>(f);
  });
  // One seed's turn: it claims itself and floods, skipping what earlier turns claimed.
  const double tolerance = solid.tolerance;
  // With `in_cluster` the plane test comes first: a face failing it may belong to another
  // cluster, whose claims are then not read. Both orders skip the same faces; the serial order
  // is kept on one thread, where a bad index reports at the same face as always.
  const auto replay = [&](std::uint32_t f, std::vector<std::int32_t>& pending, bool in_cluster) {
    const LocalFlood& flood = local[f];
    if (solid.tri_ref[f].coplanar_id != -1) return;
    const auto seed = static_cast<std::int32_t>(f);
    solid.tri_ref[f].coplanar_id = seed;
    const Vec3 normal = solid.face_normal[f];
    auto claimable = [&](std::size_t g) {
      return solid.tri_ref[g].coplanar_id == -1 && !turn_before(g, f);
    };
    if (flood.count > 1) {
      // The claimed faces are those reached from the seed through unclaimed faces, whatever
      // the order they are found in.
      std::uint32_t stack = 1;  // bit i: face[i] claimed, its edges not yet followed
      while (stack != 0) {
        const auto i = static_cast<std::size_t>(std::countr_zero(stack));
        stack &= stack - 1;
        for (std::size_t j = 1; j < flood.count; ++j) {
          const auto g = static_cast<std::size_t>(flood.face[j]);
          if (!((flood.reaches[i] >> j) & 1u) || !claimable(g)) continue;
          solid.tri_ref[g].coplanar_id = seed;
          solid.face_normal[g] = normal;
          stack |= 1u << j;
        }
      }
      return;
    }
    const Vec3 origin = at(solid.vert_pos, solid.halfedge[3 * f].start_vert);
    pending.assign({seed * 3, seed * 3 + 1, seed * 3 + 2});
    while (!pending.empty()) {
      const std::int32_t h = pending.back();
      pending.pop_back();
      const std::int32_t pair = solid.halfedge[static_cast<std::size_t>(h)].paired_halfedge;
      if (pair < 0) continue;
      checked_index(pair, solid.halfedge.size());
      const std::int32_t following = next_halfedge(pair);
      const std::size_t g = static_cast<std::size_t>(following / 3);
      if (g >= solid.tri_ref.size() || (!in_cluster && !claimable(g))) continue;
      const Vec3 far =
          at(solid.vert_pos, solid.halfedge[static_cast<std::size_t>(following)].end_vert);
      if (!(std::abs(dot(normal, far - origin)) < tolerance)) continue;
      if (in_cluster && !claimable(g)) continue;
      solid.tri_ref[g].coplanar_id = seed;
      solid.face_normal[g] = normal;
      pending.push_back(following);
      pending.push_back(next_halfedge(following));
    }
  };

  if (!replay_in_clusters(solid, local, listed, keys, replay)) {
    // The seeds in index order ordered stably by key: the order of (key, index), on any number
    // of threads.
    std::vector<std::uint64_t> seed_keys;
    impl_mesh::sized_for_overwrite(seed_keys, listed.size(), std::uint64_t{0});
    impl_mesh::for_each_index(listed.size(),
                              [&](std::size_t i) { seed_keys[i] = keys[listed[i]]; });
    const std::vector<std::uint32_t> by_key = stable_order_by_key(seed_keys);
    std::vector<std::uint32_t> seeds;
    impl_mesh::sized_for_overwrite(seeds, listed.size(), std::uint32_t{0});
    impl_mesh::for_each_index(listed.size(), [&](std::size_t i) { seeds[i] = listed[by_key[i]]; });

    std::vector<std::int32_t> pending;
    for (const std::uint32_t f : seeds) replay(f, pending, false);
  }
  impl_mesh::for_each_index(with_ref, [&](std::size_t f) {
    if (solid.tri_ref[f].coplanar_id == -1)
      solid.tri_ref[f].coplanar_id = static_cast<std::int32_t>(f);
  });
}

}  // namespace ov::kernel::face_op
