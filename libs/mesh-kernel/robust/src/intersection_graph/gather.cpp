// The graph's faces and points gathered from the arrangement results; see graph_gather.hpp.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/graph_gather.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "pool_sized.hpp"

namespace ov::kernel::robust::intersection_graph {
namespace {

// Items below which a loop stays on the calling thread, and the pool's chunk size.
constexpr std::size_t k_parallel_items = 4096;
constexpr std::size_t k_grain = 1024;
constexpr std::uint32_t k_none = std::numeric_limits<std::uint32_t>::max();

// body(begin, end) over [0, count), on the pool for many; false when the flag was seen set.
template <class Body>
bool for_ranges(std::size_t count, const CancelFlag* cancel, const Body& body) {
  if (count < k_parallel_items) {
    if (is_cancelled(cancel)) return false;
    body(std::size_t{0}, count);
    return true;
  }
  std::atomic<bool> stopped{false};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, k_grain),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      if (stopped.load(std::memory_order_relaxed)) return;
                      if (is_cancelled(cancel)) {
                        stopped.store(true, std::memory_order_relaxed);
                        return;
                      }
                      body(r.begin(), r.end());
                    });
  return !stopped.load(std::memory_order_relaxed);
}

// body(b) for every block b in [0, count), each on its own task of the pool when there are two
// or more; false when the flag was seen set.
template <class Body>
bool for_blocks(std::size_t count, const CancelFlag* cancel, const Body& body) {
  std::atomic<bool> stopped{false};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t b = r.begin(); b != r.end(); ++b) {
                        if (stopped.load(std::memory_order_relaxed)) return;
                        if (is_cancelled(cancel)) {
                          stopped.store(true, std::memory_order_relaxed);
                          return;
                        }
                        body(b);
                      }
                    });
  return !stopped.load(std::memory_order_relaxed);
}

// Occurrences per block of the key and id passes, and the number of leading hash bits that
// place a key in its bucket.
constexpr std::size_t k_key_block = 65536;
constexpr unsigned k_bucket_bits = 10;

std::uint64_t folded_bits(double v) { return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v); }

// A 32-bit hash of a point's folded bits (equal points, −0.0 and 0.0 alike, hash alike).
std::uint32_t key_hash(const Point3d& xyz) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL;
  for (int c = 0; c < 3; ++c) {
    h ^= folded_bits(xyz[c]);
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 31;
  }
  return static_cast<std::uint32_t>(h >> 32);
}

// The (32-bit hash << 32 | occurrence) keys of some occurrences, ascending.
class SortedKeys {
 public:
  explicit SortedKeys(std::size_t n)
      : keys_(std::make_unique_for_overwrite<std::uint64_t[]>(n)), size_(n) {}
  std::uint64_t* data() { return keys_.get(); }
  std::span<const std::uint64_t> keys() const { return {keys_.get(), size_}; }

 private:
  std::unique_ptr<std::uint64_t[]> keys_;
  std::size_t size_;
};

// The keys of the occurrences o in [0, count) with wanted(o), hash hash_of(o), sorted; none
// when the flag was seen set. As a sort of the whole list gives them, but in parallel steps:
// blocks of occurrences count their keys per bucket of leading hash bits, write them at their
// offsets in bucket order, and each bucket is then sorted alone, in cache.
template <class Wanted, class HashOf>
std::optional<SortedKeys> sorted_keys(std::size_t count, const Wanted& wanted,
                                      const HashOf& hash_of, const CancelFlag* cancel) {
  const unsigned bits = count < k_parallel_items ? 0 : k_bucket_bits;
  const std::size_t buckets = std::size_t{1} << bits;
  const auto bucket_of = [&](std::uint32_t hash) {
    return bits == 0 ? std::size_t{0} : std::size_t{hash >> (32 - bits)};
  };
  const std::size_t blocks = (count + k_key_block - 1) / k_key_block;
  const auto block_end = [&](std::size_t b) { return std::min(count, (b + 1) * k_key_block); };
  // at[b * buckets + bucket]: block b's keys in the bucket, then where the first of them goes.
  std::vector<std::size_t> at(blocks * buckets, 0);
  if (!for_blocks(blocks, cancel, [&](std::size_t b) {
        for (std::size_t o = b * k_key_block; o < block_end(b); ++o)
          if (wanted(o)) ++at[b * buckets + bucket_of(hash_of(o))];
      }))
    return std::nullopt;
  std::vector<std::size_t> bucket_start(buckets + 1, 0);
  std::size_t total = 0;
  for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
    bucket_start[bucket] = total;
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t here = at[b * buckets + bucket];
      at[b * buckets + bucket] = total;
      total += here;
    }
  }
  bucket_start[buckets] = total;
  SortedKeys sorted(total);
  std::uint64_t* keys = sorted.data();
  if (!for_blocks(blocks, cancel, [&](std::size_t b) {
        std::size_t* cursor = at.data() + b * buckets;
        for (std::size_t o = b * k_key_block; o < block_end(b); ++o) {
          if (!wanted(o)) continue;
          const std::uint32_t hash = hash_of(o);
          keys[cursor[bucket_of(hash)]++] = std::uint64_t{hash} << 32 | o;
        }
      }))
    return std::nullopt;
  if (!for_blocks(buckets, cancel, [&](std::size_t bucket) {
        std::sort(keys + bucket_start[bucket], keys + bucket_start[bucket + 1]);
      }))
    return std::nullopt;
  return sorted;
}

std::uint32_t checked_u32(std::size_t n, const char* what) {
  if (n >= std::numeric_limits<std::uint32_t>::max()) internal_error(what);
  return static_cast<std::uint32_t>(n);
}

}  // namespace

std::vector<RoundedVertex> rounded_vertices(const FaceArrangement& arrangement) {
  std::vector<RoundedVertex> out;
  out.reserve(arrangement.vertices.size());
  for (const ExactPoint3& p : arrangement.vertices) {
    // As intern_exact sees an arrangement vertex.
    const RoundedF64 x = rational::ratio_to_f64(p.x.num(), p.x.den(), p.x.sign() < 0);
    const RoundedF64 y = rational::ratio_to_f64(p.y.num(), p.y.den(), p.y.sign() < 0);
    const RoundedF64 z = rational::ratio_to_f64(p.z.num(), p.z.den(), p.z.sign() < 0);
    out.push_back({{x.value, y.value, z.value}, x.exact && y.exact && z.exact});
  }
  return out;
}

std::optional<IntersectionGraph> gather_faces(std::span<const WorkEntry> work,
                                              std::vector<FaceTaskResult>& results,
                                              std::span<const Triangle9> p_soup,
                                              std::span<const Triangle9> q_soup,
                                              const CancelFlag* cancel,
                                              const std::array<SoupMesh, 2>& meshes) {
  if (results.size() != work.size()) internal_error(message::k_index_out_of_range);
  ArrangedFaces arranged;
  for (std::size_t k = 0; k < results.size(); ++k) {
    if (std::holds_alternative<FaceCancelled>(results[k])) return std::nullopt;
    if (auto* arr = std::get_if<FaceArrangement>(&results[k])) {
      arranged.entries.push_back(k);
      arranged.arrangements.push_back(std::move(*arr));
    }
  }
  std::vector<FaceTaskResult>().swap(results);
  return gather_faces(work, arranged, p_soup, q_soup, cancel, meshes);
}

std::optional<IntersectionGraph> gather_faces(std::span<const WorkEntry> work,
                                              const ArrangedFaces& arranged,
                                              std::span<const Triangle9> p_soup,
                                              std::span<const Triangle9> q_soup,
                                              const CancelFlag* cancel,
                                              const std::array<SoupMesh, 2>& meshes) {
  const std::size_t n = work.size();
  const std::vector<std::size_t>& arrangements = arranged.entries;
  const std::vector<FaceArrangement>& arrs = arranged.arrangements;
  if (arrangements.size() != arrs.size()) internal_error(message::k_index_out_of_range);
  for (std::size_t a = 0; a < arrangements.size(); ++a)
    if (arrangements[a] >= n || (a > 0 && arrangements[a] <= arrangements[a - 1]))
      internal_error(message::k_index_out_of_range);
  const std::array<std::span<const Triangle9>, 2> soups = {p_soup, q_soup};
  for (int op = 0; op < 2; ++op)
    if (!meshes[op].empty() && meshes[op].halfedges.size() / 3 != soups[op].size())
      internal_error(message::k_index_out_of_range);

  // Corner occurrences and output faces per entry, their offsets, and each entry's slot among
  // the arrangements: an uncut face adds three occurrences and one face, so an offset is three
  // (one) per entry before it plus what the arrangements before it add beyond that. Ranges of
  // entries fill their own slots on the pool.
  const std::size_t arranged_count = arrangements.size();
  std::vector<std::int64_t> extra_occ(arranged_count + 1, 0), extra_faces(arranged_count + 1, 0);
  for (std::size_t a = 0; a < arranged_count; ++a) {
    extra_occ[a + 1] = extra_occ[a] + static_cast<std::int64_t>(arrs[a].vertices.size()) - 3;
    extra_faces[a + 1] = extra_faces[a] + static_cast<std::int64_t>(arrs[a].triangles.size()) - 1;
  }
  const auto occ_start = std::make_unique_for_overwrite<std::uint64_t[]>(n + 1);
  const auto face_start = std::make_unique_for_overwrite<std::uint64_t[]>(n + 1);
  const auto arrangement_slot = std::make_unique_for_overwrite<std::uint32_t[]>(n);
  for_ranges(n + 1, nullptr, [&](std::size_t begin, std::size_t end) {
    std::size_t a = static_cast<std::size_t>(
        std::lower_bound(arrangements.begin(), arrangements.end(), begin) - arrangements.begin());
    for (std::size_t k = begin; k < end; ++k) {
      // a: the arrangements of entries before k.
      occ_start[k] = static_cast<std::uint64_t>(3 * static_cast<std::int64_t>(k) + extra_occ[a]);
      face_start[k] = static_cast<std::uint64_t>(static_cast<std::int64_t>(k) + extra_faces[a]);
      if (k == n) break;
      const bool is_arranged = a < arranged_count && arrangements[a] == k;
      arrangement_slot[k] = is_arranged ? static_cast<std::uint32_t>(a) : k_none;
      if (is_arranged) ++a;
    }
  });
  checked_u32(occ_start[n], "robust engine: point pool holds 2^32 - 1 points");

  // The arrangements' vertices as doubles, each entry in its own slot, unless they came with
  // the arrangements.
  std::vector<std::vector<RoundedVertex>> made;
  if (arranged.rounded.size() != arranged_count) {
    made.resize(arranged_count);
    if (!for_ranges(arranged_count, cancel, [&](std::size_t begin, std::size_t end) {
          for (std::size_t a = begin; a < end; ++a) made[a] = rounded_vertices(arrs[a]);
        }))
      return std::nullopt;
  }
  const std::vector<std::vector<RoundedVertex>>& converted = made.empty() ? arranged.rounded : made;
  for (std::size_t a = 0; a < arranged_count; ++a)
    if (converted[a].size() != arrs[a].vertices.size())
      internal_error(message::k_index_out_of_range);

  // Items: the places that name a point, each occurrence one of them. An operand's uncut
  // corners are its mesh's vertices (its soup's corners, three per triangle, without a mesh);
  // every arrangement vertex is its own item. Equal points are welded over the items, far
  // fewer than the occurrences when the operands come with their meshes, and the ids are then
  // given in order of first occurrence, as interning the occurrences one by one gives them.
  std::array<std::size_t, 3> item_base{};
  for (int op = 0; op < 2; ++op)
    item_base[op + 1] =
        item_base[op] + (meshes[op].empty() ? 3 * soups[op].size() : meshes[op].positions.size());
  const std::size_t arranged_items = static_cast<std::size_t>(
      3 * static_cast<std::int64_t>(arranged_count) + extra_occ[arranged_count]);
  std::vector<std::size_t> arr_item_start(arranged_count + 1, item_base[2]);
  for (std::size_t a = 0; a < arranged_count; ++a)
    arr_item_start[a + 1] = arr_item_start[a] + arrs[a].vertices.size();
  const std::size_t items = item_base[2] + arranged_items;
  checked_u32(items, "robust engine: point pool holds 2^32 - 1 points");
  // Each arrangement item's doubles (where they lie) and whether only its exact value names it
  // (a rounded vertex).
  auto arr_point = std::make_unique_for_overwrite<const Point3d*[]>(arranged_items);
  auto arr_exact_only = std::make_unique_for_overwrite<std::uint8_t[]>(arranged_items);
  if (!for_ranges(arranged_count, cancel, [&](std::size_t begin, std::size_t end) {
        for (std::size_t a = begin; a < end; ++a) {
          const std::size_t first = arr_item_start[a] - item_base[2];
          for (std::size_t v = 0; v < converted[a].size(); ++v) {
            arr_point[first + v] = &converted[a][v].value;
            arr_exact_only[first + v] = converted[a][v].exact ? 0 : 1;
          }
        }
      }))
    return std::nullopt;
  const auto vertex_point = [&](int op, std::size_t i) -> Point3d {
    if (meshes[op].empty()) {
      const Triangle9& t = soups[op][i / 3];
      const std::size_t c = 3 * (i % 3);
      return {t[c], t[c + 1], t[c + 2]};
    }
    const Vec3& v = meshes[op].positions[i];
    return {v.x, v.y, v.z};
  };
  const auto point_of = [&](std::size_t item) -> Point3d {
    if (item < item_base[1]) return vertex_point(0, item);
    if (item < item_base[2]) return vertex_point(1, item - item_base[1]);
    return *arr_point[item - item_base[2]];
  };
  const auto exact_only = [&](std::size_t item) {
    return item >= item_base[2] && arr_exact_only[item - item_base[2]] != 0;
  };
  // The item of corner c of an uncut entry.
  const auto corner_item = [&](const WorkEntry& e, int c) -> std::uint32_t {
    if (e.operand > 1) internal_error("face task operand must be 0 or 1");
    const int op = static_cast<int>(e.operand);
    const std::size_t f = checked_index(static_cast<std::int64_t>(e.face), soups[op].size());
    const std::size_t i =
        meshes[op].empty()
            ? 3 * f + static_cast<std::size_t>(c)
            : checked_index(meshes[op].halfedges[3 * f + static_cast<std::size_t>(c)].start_vert,
                            meshes[op].positions.size());
    return static_cast<std::uint32_t>(item_base[op] + i);
  };
  // body(o, item) for each occurrence o of entry k, in order.
  const auto for_each_occurrence = [&](std::size_t k, const auto& body) {
    const std::uint64_t o = occ_start[k];
    if (arrangement_slot[k] == k_none) {
      for (int c = 0; c < 3; ++c)
        body(static_cast<std::uint32_t>(o) + static_cast<std::uint32_t>(c),
             corner_item(work[k], c));
      return;
    }
    const std::size_t a = arrangement_slot[k];
    const std::size_t first = arr_item_start[a];
    for (std::size_t v = 0; v < arrs[a].vertices.size(); ++v)
      body(static_cast<std::uint32_t>(o + v), static_cast<std::uint32_t>(first + v));
  };

  // rep[i]: the first item of i's point. Items are sorted by a hash of their doubles' folded
  // bits, then by index: plain integers sort several times faster than triples read through
  // pointers, and hold a quarter of the memory that records carrying the bits would at the
  // build's peak. A run of one hash holds each of its points' items in index order, so the
  // first of a point in the run is its first item; points whose hashes collide share a run and
  // are told apart by `same`. Double-named items are welded by their bits; the rounded ones
  // (equal exact points round alike) by exact value, apart from the others, as no rounded
  // point equals a double triple. Every item is keyed in one of the two, so every rep[i] is
  // written.
  auto rep = std::make_unique_for_overwrite<std::uint32_t[]>(items);
  // key(i): the i-th sorted key; same(h, j): whether the points at sorted positions h and j
  // are equal.
  const auto weld = [&](std::size_t count, const auto& key, const auto& same) {
    const auto hash_of = [&](std::size_t i) { return key(i) >> 32; };
    const auto item_of = [&](std::size_t i) { return static_cast<std::uint32_t>(key(i)); };
    // Each run is written by the range holding its head.
    return for_ranges(count, cancel, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        if (i > 0 && hash_of(i - 1) == hash_of(i)) continue;
        for (std::size_t j = i; j < count && hash_of(j) == hash_of(i); ++j) {
          const std::uint32_t o = item_of(j);
          rep[o] = o;
          // The earlier first items of the run: its distinct points, usually one.
          for (std::size_t h = i; h < j; ++h) {
            const std::uint32_t first = item_of(h);
            if (rep[first] == first && same(h, j)) {
              rep[o] = first;
              break;
            }
          }
        }
      }
    });
  };
  const auto hash_at = [&](std::size_t i) { return key_hash(point_of(i)); };
  const auto keyed = [&](std::size_t i) { return std::uint64_t{hash_at(i)} << 32 | i; };
  std::optional<SortedKeys> by_bits = sorted_keys(
      items, [&](std::size_t i) { return !exact_only(i); }, hash_at, cancel);
  if (!by_bits) return std::nullopt;
  const std::span<const std::uint64_t> keys = by_bits->keys();
  const auto same_bits = [&](std::size_t h, std::size_t j) {
    const Point3d pa = point_of(static_cast<std::uint32_t>(keys[h]));
    const Point3d pb = point_of(static_cast<std::uint32_t>(keys[j]));
    return folded_bits(pa[0]) == folded_bits(pb[0]) && folded_bits(pa[1]) == folded_bits(pb[1]) &&
           folded_bits(pa[2]) == folded_bits(pb[2]);
  };
  if (!weld(
          keys.size(), [&](std::size_t i) { return keys[i]; }, same_bits))
    return std::nullopt;
  by_bits.reset();
  // The rounded vertices are few: listed from the arrangements alone, each key with the
  // arrangement's own exact point (found from the entry, not looked up per comparison).
  std::vector<std::pair<std::uint64_t, const ExactPoint3*>> by_exact;
  for (std::size_t a = 0; a < arranged_count; ++a)
    for (std::size_t v = 0; v < arrs[a].vertices.size(); ++v)
      if (exact_only(arr_item_start[a] + v))
        by_exact.emplace_back(keyed(arr_item_start[a] + v), &arrs[a].vertices[v]);
  std::sort(by_exact.begin(), by_exact.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  if (!weld(
          by_exact.size(), [&](std::size_t i) { return by_exact[i].first; },
          [&](std::size_t h, std::size_t j) { return *by_exact[h].second == *by_exact[j].second; }))
    return std::nullopt;
  std::vector<std::pair<std::uint64_t, const ExactPoint3*>>().swap(by_exact);

  // Uncut corners must be finite; only when some item is not are their points read.
  std::atomic<bool> some_not_finite{false};
  for_ranges(item_base[2], nullptr, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const Point3d xyz = point_of(i);
      if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2])) {
        some_not_finite.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  const bool check_finite = some_not_finite.load();

  // first_occurrence[r]: the first occurrence of the point of representative r, the smallest
  // occurrence any range saw of it.
  const auto first_occurrence = std::make_unique_for_overwrite<std::uint32_t[]>(items);
  for_ranges(items, nullptr, [&](std::size_t begin, std::size_t end) {
    std::fill(first_occurrence.get() + begin, first_occurrence.get() + end, k_none);
  });
  if (!for_ranges(n, cancel, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
          const bool uncut = arrangement_slot[k] == k_none;
          for_each_occurrence(k, [&](std::uint32_t o, std::uint32_t item) {
            if (check_finite && uncut) {
              const Point3d xyz = point_of(item);
              if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2]))
                rational::point3_from_f64(xyz[0], xyz[1], xyz[2]);  // its error
            }
            std::atomic_ref<std::uint32_t> first(first_occurrence[rep[item]]);
            std::uint32_t seen = first.load(std::memory_order_relaxed);
            while (o < seen && !first.compare_exchange_weak(seen, o, std::memory_order_relaxed)) {
            }
          });
        }
      }))
    return std::nullopt;

  // Ids in order of first occurrence: blocks of entries count the first occurrences they hold
  // side by side, then number them from their offsets.
  const std::size_t id_blocks = (n + k_key_block - 1) / k_key_block;
  const auto entry_block_end = [&](std::size_t b) { return std::min(n, (b + 1) * k_key_block); };
  std::vector<std::size_t> id_start(id_blocks + 1, 0);
  for_blocks(id_blocks, nullptr, [&](std::size_t b) {
    std::size_t heads = 0;
    for (std::size_t k = b * k_key_block; k < entry_block_end(b); ++k)
      for_each_occurrence(k, [&](std::uint32_t o, std::uint32_t item) {
        heads += first_occurrence[rep[item]] == o ? 1 : 0;
      });
    id_start[b + 1] = heads;
  });
  for (std::size_t b = 0; b < id_blocks; ++b) id_start[b + 1] += id_start[b];
  const std::size_t points = id_start[id_blocks];
  checked_u32(points, "robust engine: point pool holds 2^32 - 1 points");
  // id_of[r]: the id of representative r; first_item[id]: the item of its first occurrence.
  std::vector<std::uint32_t> first_item(points);
  const auto id_of = std::make_unique_for_overwrite<std::uint32_t[]>(items);
  for_blocks(id_blocks, nullptr, [&](std::size_t b) {
    std::size_t id = id_start[b];
    for (std::size_t k = b * k_key_block; k < entry_block_end(b); ++k)
      for_each_occurrence(k, [&](std::uint32_t o, std::uint32_t item) {
        if (first_occurrence[rep[item]] != o) return;
        id_of[rep[item]] = static_cast<std::uint32_t>(id);
        first_item[id++] = item;
      });
  });

  IntersectionGraph graph;
  detail::resize_on_pool(graph.points_f64, points);
  detail::resize_on_pool(graph.points_rounded, points);
  if (!for_ranges(points, cancel, [&](std::size_t begin, std::size_t end) {
        for (std::size_t id = begin; id < end; ++id) {
          const std::uint32_t item = first_item[id];
          graph.points_f64[id] = point_of(item);
          graph.points_rounded[id] = exact_only(item) ? 1 : 0;
        }
      }))
    return std::nullopt;
  // Only the rounded ids keep an exact point: the others' doubles are theirs. A rounded id's
  // exact value is its arrangement's own; found by its item.
  const auto exact_vertex = [&](std::uint32_t item) -> const ExactPoint3& {
    const std::size_t a = static_cast<std::size_t>(
        std::upper_bound(arr_item_start.begin(), arr_item_start.end(), std::size_t{item}) -
        arr_item_start.begin() - 1);
    return arrs[a].vertices[item - arr_item_start[a]];
  };
  for (std::size_t id = 0; id < points; ++id)
    if (graph.points_rounded[id] != 0) graph.rounded_ids.push_back(static_cast<std::uint32_t>(id));
  graph.rounded_exact.resize(graph.rounded_ids.size());
  if (!for_ranges(graph.rounded_ids.size(), cancel, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k)
          graph.rounded_exact[k] = exact_vertex(first_item[graph.rounded_ids[k]]);
      }))
    return std::nullopt;
  // What named the points is read; it goes before the faces are listed.
  std::vector<std::uint32_t>().swap(first_item);

  detail::resize_on_pool(graph.faces, face_start[n]);
  if (!for_ranges(n, cancel, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
          const WorkEntry& entry = work[k];
          const auto operand = static_cast<std::uint8_t>(entry.operand);
          GraphFace* out = graph.faces.data() + face_start[k];
          if (arrangement_slot[k] == k_none) {
            std::array<std::uint32_t, 3> ids{};
            for (int c = 0; c < 3; ++c) ids[c] = id_of[rep[corner_item(entry, c)]];
            *out = GraphFace{entry.face, ids, operand};
            continue;
          }
          const std::size_t a = arrangement_slot[k];
          const FaceArrangement& arr = arrs[a];
          const std::size_t count = arr.vertices.size();
          const auto id = [&](std::uint64_t v) {
            return id_of[rep[arr_item_start[a] +
                             checked_index(static_cast<std::int64_t>(v), count)]];
          };
          for (const CdtTriple& t : arr.triangles) {
            const std::uint32_t x = id(t[0]), y = id(t[1]), z = id(t[2]);
            *out++ = arr.flipped ? GraphFace{entry.face, {x, z, y}, operand}
                                 : GraphFace{entry.face, {x, y, z}, operand};
          }
        }
      }))
    return std::nullopt;
  return graph;
}

}  // namespace ov::kernel::robust::intersection_graph
