#include "ov-production/evaluation/part_welding.hpp"

#include <bit>
#include <cmath>
#include <vector>

#include "ov-production/errors.hpp"

namespace ov::production {
namespace {

using solid::Point3;

std::uint64_t folded_bits(double v) { return v == 0.0 ? 0 : std::bit_cast<std::uint64_t>(v); }

bool same_position(const Point3& a, const Point3& b) {
  return folded_bits(a.x) == folded_bits(b.x) && folded_bits(a.y) == folded_bits(b.y) &&
         folded_bits(a.z) == folded_bits(b.z);
}

std::uint64_t position_hash(const Point3& p) {
  std::uint64_t h = folded_bits(p.x) * 0x9E37'79B9'7F4A'7C15u;
  h = (h ^ (h >> 29) ^ folded_bits(p.y)) * 0xBF58'476D'1CE4'E5B9u;
  h = (h ^ (h >> 31) ^ folded_bits(p.z)) * 0x94D0'49BB'1331'11EBu;
  return h ^ (h >> 32);
}

// Open addressing over the welded vertices, sized once for the whole input. A slot holds the
// welded index + 1 in its low half (0: empty) and the position's hash in its high half, so a
// probe only reads a stored position when the hashes agree.
class PositionIndex {
 public:
  explicit PositionIndex(std::size_t vertices)
      : mask_(std::bit_ceil(std::max<std::size_t>(2 * vertices, 16)) - 1), slots_(mask_ + 1, 0) {}

  // Asks the cache for the first slot of a position to come: the table is far larger than any
  // cache, so every probe would otherwise wait for memory.
  void prefetch(std::uint64_t hash) const {
    __builtin_prefetch(&slots_[static_cast<std::size_t>(hash) & mask_]);
  }

  // The welded index of `p` (of hash `hash`), appending it to `welded` when new.
  std::uint32_t find_or_add(const Point3& p, std::uint64_t hash, std::vector<Point3>& welded) {
    const std::uint64_t tag = hash & 0xFFFF'FFFF'0000'0000u;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask_;; i = (i + 1) & mask_) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) {
        welded.push_back(p);
        slots_[i] = tag | welded.size();
        return static_cast<std::uint32_t>(welded.size() - 1);
      }
      const auto index = static_cast<std::uint32_t>(slot) - 1;
      if ((slot & 0xFFFF'FFFF'0000'0000u) == tag && same_position(welded[index], p)) return index;
    }
  }

 private:
  std::size_t mask_;
  std::vector<std::uint64_t> slots_;
};

}  // namespace

std::expected<solid::SolidMesh, session::SessionError> weld_exchange_parts(
    std::span<const ExchangePart> parts) {
  std::uint64_t vertex_total = 0;
  std::uint64_t triangle_total = 0;
  for (const ExchangePart& part : parts) {
    vertex_total += part.mesh.positions.size();
    triangle_total += part.mesh.triangles.size();
    if (vertex_total > kMaxWeldVertices || triangle_total > kMaxWeldTriangles)
      return std::unexpected(production_export_error("成品网格超过实体容量"));
  }

  solid::SolidMesh out;
  out.positions.reserve(static_cast<std::size_t>(vertex_total));
  std::vector<std::uint32_t> welded_of(static_cast<std::size_t>(vertex_total));
  PositionIndex index(static_cast<std::size_t>(vertex_total));
  std::size_t next = 0;
  constexpr std::size_t kAhead = 16;
  for (const ExchangePart& part : parts) {
    const std::vector<Point3>& points = part.mesh.positions;
    for (std::size_t k = 0; k < points.size(); ++k) {
      if (k + kAhead < points.size()) index.prefetch(position_hash(points[k + kAhead]));
      const Point3& p = points[k];
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
        return std::unexpected(production_export_error("成品网格坐标非有限数"));
      welded_of[next++] = index.find_or_add(p, position_hash(p), out.positions);
    }
  }

  out.triangles.reserve(static_cast<std::size_t>(triangle_total));
  std::uint64_t offset = 0;
  for (const ExchangePart& part : parts) {
    for (const solid::Triangle& t : part.mesh.triangles) {
      solid::Triangle w{};
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint64_t i = offset + t[k];
        if (i >= vertex_total)
          return std::unexpected(production_export_error("成品三角面索引越界"));
        w[k] = welded_of[static_cast<std::size_t>(i)];
      }
      if (w[0] == w[1] || w[1] == w[2] || w[2] == w[0])
        return std::unexpected(production_export_error("来源网格含退化三角面"));
      const Point3& p0 = out.positions[w[0]];
      const Point3& p1 = out.positions[w[1]];
      const Point3& p2 = out.positions[w[2]];
      const double ux = p1.x - p0.x, uy = p1.y - p0.y, uz = p1.z - p0.z;
      const double vx = p2.x - p0.x, vy = p2.y - p0.y, vz = p2.z - p0.z;
      if (uy * vz - uz * vy == 0.0 && uz * vx - ux * vz == 0.0 && ux * vy - uy * vx == 0.0)
        return std::unexpected(production_export_error("来源网格含零面积三角面"));
      out.triangles.push_back(w);
    }
    offset += part.mesh.positions.size();
  }
  return out;
}

}  // namespace ov::production
