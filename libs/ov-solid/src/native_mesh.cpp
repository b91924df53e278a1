#include "ov-solid/native_mesh.hpp"

#include <bit>
#include <cmath>
#include <unordered_map>

namespace ov::solid {
namespace {

struct WeldKey {
  std::uint64_t x, y, z;
  friend bool operator==(const WeldKey&, const WeldKey&) = default;
};

struct WeldKeyHash {
  std::size_t operator()(const WeldKey& k) const {
    // splitmix-style mixing of the three bit patterns
    std::uint64_t h = k.x * 0x9E3779B97F4A7C15ULL;
    h ^= (k.y + 0x632BE59BD9B4E019ULL + (h << 6) + (h >> 2));
    h ^= (k.z + 0x85157AF5ULL + (h << 6) + (h >> 2));
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 27;
    return static_cast<std::size_t>(h);
  }
};

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v); }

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
  // A hash map gives the same numbering as an ordered one: indices follow first use.
  std::unordered_map<WeldKey, std::uint32_t, WeldKeyHash> welded;
  welded.reserve(std::min(positions.size(), triangles.size() * 3));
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
    for (std::size_t k = 0; k < 3; ++k) {
      const Point3& p = positions[t[k]];
      const auto next = static_cast<std::uint32_t>(mesh.positions.size());
      const auto [it, fresh] = welded.try_emplace(WeldKey{bits(p.x), bits(p.y), bits(p.z)}, next);
      if (fresh) mesh.positions.push_back(p);
      out[k] = it->second;
    }
    mesh.triangles.push_back(out);
  }
  if (mesh.triangles.empty()) return solid_failure("原生采样没有非零面积三角面");
  return mesh;
}

}  // namespace ov::solid
