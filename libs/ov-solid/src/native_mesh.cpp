#include "ov-solid/native_mesh.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace ov::solid {
namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v); }

// Positions welded by their bit patterns (-0 as +0), numbered in order of first use. An
// open-addressing table of output indices (linear probing, at most half full), so a weld of
// tens of millions of corners costs no node allocations.
class WeldTable {
 public:
  // `bound`: the most distinct positions that can be interned.
  explicit WeldTable(std::size_t bound)
      : slots_(std::bit_ceil(std::max<std::size_t>(16, 2 * bound + 1)), kEmpty),
        mask_(slots_.size() - 1) {}

  std::uint32_t intern(const Point3& p, std::vector<Point3>& positions) {
    const std::uint64_t x = bits(p.x), y = bits(p.y), z = bits(p.z);
    for (std::size_t i = hash(x, y, z) & mask_;; i = (i + 1) & mask_) {
      const std::uint32_t index = slots_[i];
      if (index == kEmpty) {
        slots_[i] = static_cast<std::uint32_t>(positions.size());
        positions.push_back(p);
        return slots_[i];
      }
      const Point3& q = positions[index];
      if (bits(q.x) == x && bits(q.y) == y && bits(q.z) == z) return index;
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

  static std::size_t hash(std::uint64_t x, std::uint64_t y, std::uint64_t z) {
    std::uint64_t h = x * 0x9E3779B97F4A7C15ULL;
    h = (h ^ (h >> 29) ^ y) * 0xBF58476D1CE4E5B9ULL;
    h = (h ^ (h >> 32) ^ z) * 0x94D049BB133111EBULL;
    return static_cast<std::size_t>(h ^ (h >> 31));
  }

  std::vector<std::uint32_t> slots_;
  std::size_t mask_;
};

}  // namespace

std::expected<SolidMesh, SolidError> build_native_mesh(std::span<const Point3> positions,
                                                       std::span<const Triangle> triangles,
                                                       std::size_t capacity) {
  constexpr const char* kInvalid = "原生采样坐标/索引无效或超过实体三角面容量";
  const bool positions_fit = capacity <= SIZE_MAX / 6 ? positions.size() <= 6 * capacity : true;
  if (triangles.size() > capacity || !positions_fit) return solid_failure(kInvalid);
  for (const Point3& p : positions) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      return solid_failure(kInvalid);
    }
  }
  for (const Triangle& t : triangles) {
    if (t[0] >= positions.size() || t[1] >= positions.size() || t[2] >= positions.size()) {
      return solid_failure(kInvalid);
    }
  }
  SolidMesh mesh;
  mesh.triangles.reserve(triangles.size());
  // Any lookup structure gives the same numbering: indices follow first use.
  const std::size_t most_positions = std::min(positions.size(), triangles.size() * 3);
  // Saved meshes rarely repeat a position, so the bound is close and spares the copies of growth.
  mesh.positions.reserve(most_positions);
  WeldTable welded(most_positions);
  for (const Triangle& t : triangles) {
    const Point3& a = positions[t[0]];
    const Point3& b = positions[t[1]];
    const Point3& c = positions[t[2]];
    const double ex = b.x - a.x, ey = b.y - a.y, ez = b.z - a.z;
    const double fx = c.x - a.x, fy = c.y - a.y, fz = c.z - a.z;
    const double nx = ey * fz - ez * fy;
    const double ny = ez * fx - ex * fz;
    const double nz = ex * fy - ey * fx;
    if (!std::isfinite(nx) || !std::isfinite(ny) || !std::isfinite(nz)) {
      return solid_failure("原生采样法向溢出");
    }
    if (nx == 0.0 && ny == 0.0 && nz == 0.0) continue;
    Triangle out{};
    for (std::size_t k = 0; k < 3; ++k) out[k] = welded.intern(positions[t[k]], mesh.positions);
    mesh.triangles.push_back(out);
  }
  if (mesh.triangles.empty()) return solid_failure("原生采样没有非零面积三角面");
  return mesh;
}

}  // namespace ov::solid
