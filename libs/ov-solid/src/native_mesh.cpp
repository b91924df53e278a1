#include "ov-solid/native_mesh.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "ov-core/first_touch.hpp"
#include "ov-core/free_memory.hpp"

namespace ov::solid {
namespace {

constexpr const char* kInvalid = "原生采样坐标/索引无效或超过实体三角面容量";
constexpr const char* kOverflow = "原生采样法向溢出";
constexpr const char* kNoArea = "原生采样没有非零面积三角面";

// Below this many triangles one thread welds faster than a team can be started.
constexpr std::size_t kParallelTriangles = 65536;
// Triangles per block of the parallel passes; the numbering adds the blocks' counts in order.
constexpr std::size_t kBlockTriangles = 16384;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v); }

bool same_bits(const Point3& p, const Point3& q) {
  return bits(p.x) == bits(q.x) && bits(p.y) == bits(q.y) && bits(p.z) == bits(q.z);
}

std::size_t position_hash(const Point3& p) {
  std::uint64_t h = bits(p.x) * 0x9E3779B97F4A7C15ULL;
  h = (h ^ (h >> 29) ^ bits(p.y)) * 0xBF58476D1CE4E5B9ULL;
  h = (h ^ (h >> 32) ^ bits(p.z)) * 0x94D049BB133111EBULL;
  return static_cast<std::size_t>(h ^ (h >> 31));
}

std::size_t table_size(std::size_t bound) {
  return std::bit_ceil(std::max<std::size_t>(16, 2 * bound + 1));
}

constexpr std::uint32_t kEmpty = UINT32_MAX;

// One input position as the weld sees it: single-precision points are widened, which is exact,
// so they weld, hash and are stored as their widened copies would be.
Point3 point_at(std::span<const Point3> positions, std::size_t i) { return positions[i]; }
Point3 point_at(std::span<const geometry::Point3f> positions, std::size_t i) {
  const geometry::Point3f& p = positions[i];
  return {static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z)};
}

// Positions welded by their bit patterns (-0 as +0), numbered in order of first use. An
// open-addressing table of output indices (linear probing, at most half full), so a weld of
// tens of millions of corners costs no node allocations.
class WeldTable {
 public:
  // `bound`: the most distinct positions that can be interned.
  explicit WeldTable(std::size_t bound)
      : slots_(table_size(bound), kEmpty), mask_(slots_.size() - 1) {}

  std::uint32_t intern(const Point3& p, std::vector<Point3>& positions) {
    for (std::size_t i = position_hash(p) & mask_;; i = (i + 1) & mask_) {
      const std::uint32_t index = slots_[i];
      if (index == kEmpty) {
        slots_[i] = static_cast<std::uint32_t>(positions.size());
        positions.push_back(p);
        return slots_[i];
      }
      if (same_bits(positions[index], p)) return index;
    }
  }

 private:
  std::vector<std::uint32_t> slots_;
  std::size_t mask_;
};

// The normal check of one triangle: false when a component of its normal is not finite;
// `kept` tells whether the normal is not zero.
template <class Positions>
bool triangle_normal(Positions positions, const Triangle& t, bool& kept) {
  const Point3 a = point_at(positions, t[0]);
  const Point3 b = point_at(positions, t[1]);
  const Point3 c = point_at(positions, t[2]);
  const double ex = b.x - a.x, ey = b.y - a.y, ez = b.z - a.z;
  const double fx = c.x - a.x, fy = c.y - a.y, fz = c.z - a.z;
  const double nx = ey * fz - ez * fy;
  const double ny = ez * fx - ex * fz;
  const double nz = ex * fy - ey * fx;
  if (!std::isfinite(nx) || !std::isfinite(ny) || !std::isfinite(nz)) return false;
  kept = !(nx == 0.0 && ny == 0.0 && nz == 0.0);
  return true;
}

template <class Positions>
std::expected<SolidMesh, SolidError> weld_in_order(Positions positions,
                                                   std::span<const Triangle> triangles) {
  SolidMesh mesh;
  mesh.triangles.reserve(triangles.size());
  // Any lookup structure gives the same numbering: indices follow first use.
  const std::size_t most_positions = std::min(positions.size(), triangles.size() * 3);
  // Saved meshes rarely repeat a position, so the bound is close and spares the copies of growth.
  mesh.positions.reserve(most_positions);
  WeldTable welded(most_positions);
  for (const Triangle& t : triangles) {
    bool kept = false;
    if (!triangle_normal(positions, t, kept)) return solid_failure(kOverflow);
    if (!kept) continue;
    Triangle out{};
    for (std::size_t k = 0; k < 3; ++k)
      out[k] = welded.intern(point_at(positions, t[k]), mesh.positions);
    mesh.triangles.push_back(out);
  }
  if (mesh.triangles.empty()) return solid_failure(kNoArea);
  return mesh;
}

template <class Body>
void for_blocks(std::size_t count, std::size_t grain, Body body) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

// The same mesh as weld_in_order, built side by side. Each position is first given a class (one
// input index standing for every position with its bits); the first kept corner using a class
// numbers it, counted block by block in triangle order. Which index stands for a class depends
// on the threads, but neither the numbering nor the stored position does: both come from the
// class's first corner.
template <class Positions>
std::expected<SolidMesh, SolidError> weld_side_by_side(Positions positions,
                                                       std::span<const Triangle> triangles,
                                                       std::vector<Triangle>* store) {
  const std::size_t n = positions.size();
  const std::size_t blocks = (triangles.size() + kBlockTriangles - 1) / kBlockTriangles;

  // Normals: any overflow fails the weld, as it would in order (dropping never stops it).
  std::vector<std::uint8_t> kept(triangles.size());
  std::atomic<bool> overflow{false};
  for_blocks(triangles.size(), kBlockTriangles, [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) {
      bool k = false;
      if (!triangle_normal(positions, triangles[t], k)) {
        overflow.store(true, std::memory_order_relaxed);
        return;
      }
      kept[t] = k ? 1 : 0;
    }
  });
  if (overflow.load()) return solid_failure(kOverflow);

  // Classes: a lock-free open-addressing table of input indices.
  const std::size_t slots_count = table_size(n);
  const std::size_t mask = slots_count - 1;
  auto slots = std::make_unique_for_overwrite<std::atomic<std::uint32_t>[]>(slots_count);
  for_blocks(slots_count, 1 << 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) slots[i].store(kEmpty, std::memory_order_relaxed);
  });
  std::vector<std::uint32_t> cls;
  core::resize_touched(cls, n);
  for_blocks(n, 1 << 14, [&](std::size_t begin, std::size_t end) {
    for (std::size_t v = begin; v < end; ++v) {
      const Point3 p = point_at(positions, v);
      for (std::size_t i = position_hash(p) & mask;; i = (i + 1) & mask) {
        std::uint32_t held = slots[i].load(std::memory_order_acquire);
        if (held == kEmpty) {
          if (slots[i].compare_exchange_strong(held, static_cast<std::uint32_t>(v),
                                               std::memory_order_acq_rel)) {
            cls[v] = static_cast<std::uint32_t>(v);
            break;
          }
        }
        if (same_bits(point_at(positions, held), p)) {
          cls[v] = held;
          break;
        }
      }
    }
  });
  slots.reset();

  // The first kept corner of each class (corner 3t + k).
  auto first = std::make_unique_for_overwrite<std::atomic<std::uint32_t>[]>(n);
  for_blocks(n, 1 << 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t v = begin; v < end; ++v) first[v].store(kEmpty, std::memory_order_relaxed);
  });
  for_blocks(triangles.size(), kBlockTriangles, [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) {
      if (!kept[t]) continue;
      for (std::size_t k = 0; k < 3; ++k) {
        const auto corner = static_cast<std::uint32_t>(3 * t + k);
        std::atomic<std::uint32_t>& slot = first[cls[triangles[t][k]]];
        std::uint32_t held = slot.load(std::memory_order_relaxed);
        while (corner < held &&
               !slot.compare_exchange_weak(held, corner, std::memory_order_relaxed)) {
        }
      }
    }
  });

  // Per block: kept triangles and classes first used there; then their running sums.
  std::vector<std::size_t> kept_before(blocks + 1, 0);
  std::vector<std::size_t> new_before(blocks + 1, 0);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    const std::size_t begin = b * kBlockTriangles;
    const std::size_t end = std::min(triangles.size(), begin + kBlockTriangles);
    std::size_t k_count = 0, n_count = 0;
    for (std::size_t t = begin; t < end; ++t) {
      if (!kept[t]) continue;
      ++k_count;
      for (std::size_t k = 0; k < 3; ++k)
        if (first[cls[triangles[t][k]]].load(std::memory_order_relaxed) == 3 * t + k) ++n_count;
    }
    kept_before[b + 1] = k_count;
    new_before[b + 1] = n_count;
  });
  for (std::size_t b = 0; b < blocks; ++b) {
    kept_before[b + 1] += kept_before[b];
    new_before[b + 1] += new_before[b];
  }
  if (kept_before[blocks] == 0) return solid_failure(kNoArea);

  SolidMesh mesh;
  core::resize_touched(mesh.positions, new_before[blocks]);
  std::vector<std::uint32_t> number;
  core::resize_touched(number, n);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    const std::size_t begin = b * kBlockTriangles;
    const std::size_t end = std::min(triangles.size(), begin + kBlockTriangles);
    std::size_t next = new_before[b];
    for (std::size_t t = begin; t < end; ++t) {
      if (!kept[t]) continue;
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint32_t c = cls[triangles[t][k]];
        if (first[c].load(std::memory_order_relaxed) != 3 * t + k) continue;
        number[c] = static_cast<std::uint32_t>(next);
        mesh.positions[next] = point_at(positions, triangles[t][k]);
        ++next;
      }
    }
  });
  // Each input position's output index, in place of its class; the tables only the numbering
  // needed go before the triangles are allocated, so the peak of a large weld stays lower.
  for_blocks(n, 1 << 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t v = begin; v < end; ++v) cls[v] = number[cls[v]];
  });
  std::vector<std::uint32_t>().swap(number);
  first.reset();
  const std::vector<std::uint32_t>& output_index = cls;
  if (store != nullptr) {
    // The input's storage becomes the output's: each block renumbers its kept triangles in place
    // from its own start (a triangle is written at or before where it was read), then the blocks
    // close up in order; nothing moves when no triangle was dropped.
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
      const std::size_t begin = b * kBlockTriangles;
      const std::size_t end = std::min(triangles.size(), begin + kBlockTriangles);
      std::size_t out = begin;
      for (std::size_t t = begin; t < end; ++t) {
        if (!kept[t]) continue;
        const Triangle in = (*store)[t];
        (*store)[out++] = {output_index[in[0]], output_index[in[1]], output_index[in[2]]};
      }
    });
    for (std::size_t b = 1; b < blocks; ++b) {
      const std::size_t from = b * kBlockTriangles;
      if (kept_before[b] != from)
        std::memmove(store->data() + kept_before[b], store->data() + from,
                     (kept_before[b + 1] - kept_before[b]) * sizeof(Triangle));
    }
    store->resize(kept_before[blocks]);
    if (store->capacity() - store->size() > store->size() / 8) store->shrink_to_fit();
    mesh.triangles = std::move(*store);
    return mesh;
  }
  core::resize_touched(mesh.triangles, kept_before[blocks]);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    const std::size_t begin = b * kBlockTriangles;
    const std::size_t end = std::min(triangles.size(), begin + kBlockTriangles);
    std::size_t out = kept_before[b];
    for (std::size_t t = begin; t < end; ++t) {
      if (!kept[t]) continue;
      const Triangle& in = triangles[t];
      mesh.triangles[out++] = {output_index[in[0]], output_index[in[1]], output_index[in[2]]};
    }
  });
  return mesh;
}

template <class Positions>
std::expected<SolidMesh, SolidError> build_mesh(Positions positions,
                                                std::span<const Triangle> triangles,
                                                std::size_t capacity,
                                                std::vector<Triangle>* store = nullptr) {
  const bool positions_fit = capacity <= SIZE_MAX / 6 ? positions.size() <= 6 * capacity : true;
  if (triangles.size() > capacity || !positions_fit) return solid_failure(kInvalid);
  const bool parallel = triangles.size() >= kParallelTriangles &&
                        triangles.size() < UINT32_MAX / 3 && positions.size() < kEmpty;
  if (!parallel) {
    for (std::size_t v = 0; v < positions.size(); ++v) {
      const Point3 p = point_at(positions, v);
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
        return solid_failure(kInvalid);
      }
    }
    for (const Triangle& t : triangles) {
      if (t[0] >= positions.size() || t[1] >= positions.size() || t[2] >= positions.size()) {
        return solid_failure(kInvalid);
      }
    }
    return weld_in_order(positions, triangles);
  }
  // The weld's tables and the mesh are tens of megabytes for a large part: free memory left by
  // the work before it is returned first rather than stacked on.
  core::return_free_memory();
  std::atomic<bool> invalid{false};
  for_blocks(positions.size(), 1 << 15, [&](std::size_t begin, std::size_t end) {
    for (std::size_t v = begin; v < end; ++v) {
      const Point3 p = point_at(positions, v);
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
        invalid.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  for_blocks(triangles.size(), 1 << 15, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const Triangle& t = triangles[i];
      if (t[0] >= positions.size() || t[1] >= positions.size() || t[2] >= positions.size()) {
        invalid.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  if (invalid.load()) return solid_failure(kInvalid);
  return weld_side_by_side(positions, triangles, store);
}

}  // namespace

std::expected<SolidMesh, SolidError> build_native_mesh(std::span<const Point3> positions,
                                                       std::span<const Triangle> triangles,
                                                       std::size_t capacity) {
  return build_mesh(positions, triangles, capacity);
}

std::expected<SolidMesh, SolidError> build_native_mesh(
    std::span<const geometry::Point3f> positions, std::span<const Triangle> triangles,
    std::size_t capacity) {
  return build_mesh(positions, triangles, capacity);
}

std::expected<SolidMesh, SolidError> build_native_mesh(
    std::span<const geometry::Point3f> positions, std::vector<Triangle>&& triangles,
    std::size_t capacity) {
  std::vector<Triangle> store = std::move(triangles);
  return build_mesh(positions, std::span<const Triangle>(store), capacity, &store);
}

}  // namespace ov::solid
