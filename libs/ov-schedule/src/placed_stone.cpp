/*
 * Works out the cut name, size and carat weight of a library gem placed by a matrix.
 * placed_library_stone follows the reference chain to a slot with a mesh, scales that slot's
 * stored volume by the determinant, and then describes a round stone by its girdle diameter or any
 * other by three extents. An empty result means the gem cannot be described this way and the
 * caller may try something else, while an error is returned only for a cancel.
 */
#include "ov-schedule/placed_stone.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ov-schedule/cut_names.hpp"
#include "ov-scene/reference_chain.hpp"

namespace ov::schedule::stone_schedule {
namespace {

using geometry::Mat4;
using geometry::Point3f;

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Bounds {
  // The inverted infinite start lets the first real coordinate replace both ends.
  Vec3d lo = {kInf, kInf, kInf};
  Vec3d hi = {-kInf, -kInf, -kInf};
  void add(double x, double y, double z) {
    const Vec3d p = {x, y, z};
    for (std::size_t k = 0; k < 3; ++k) {
      lo[k] = std::fmin(lo[k], p[k]);  // fmin and fmax pass over NaN
      hi[k] = std::fmax(hi[k], p[k]);
    }
  }
  Vec3d extent() const { return {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}; }
};

bool all_finite(const Mat4& m) {
  for (const float value : m.m) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

// Points are row vectors here, so each row of the result is the image of one local axis. The
// translation in m[12] to m[14] is dropped.
Mat3d linear_part(const Mat4& m) { return {m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]}; }

// The extents of a placement that only scales each axis (rows orthogonal within 1e-5), from the
// library stone's own box; absent when the placement is anything else.
std::optional<Vec3d> axis_extents(const Mat4& m, bool vertices_finite, const Bounds& local) {
  // Requires an affine matrix: a fourth column of 0, 0, 0, 1 within 1e-6.
  if (!all_finite(m) || std::abs(m[3]) > 1e-6 || std::abs(m[7]) > 1e-6 || std::abs(m[11]) > 1e-6 ||
      std::abs(m[15] - 1.0) > 1e-6 || !vertices_finite) {
    return std::nullopt;
  }
  const Mat3d l = linear_part(m);
  const Vec3d s = matrix_axis_scales(l);
  for (const double scale : s) {
    if (!(std::isfinite(scale) && scale > 1e-12)) return std::nullopt;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = i + 1; j < 3; ++j) {
      const double d =
          l[3 * i] * l[3 * j] + l[3 * i + 1] * l[3 * j + 1] + l[3 * i + 2] * l[3 * j + 2];
      // Dividing by both scales makes the limit independent of the stone's size. The negated form
      // also rejects NaN.
      if (!(std::abs(d) / (s[i] * s[j]) <= 1e-5)) return std::nullopt;
    }
  }
  const Vec3d box = local.extent();
  Vec3d out{};
  for (std::size_t k = 0; k < 3; ++k) {
    // Scaling the local box keeps the stone's own measurements under rotation. A rectangular 4×2
    // stone turned by 45° would have a world box of about 4.24×4.24, but still gives 4×2 here.
    out[k] = s[k] * box[k];
    if (!(out[k] > 0 && std::isfinite(out[k]))) return std::nullopt;
  }
  return out;
}

// "椭圆形钻" when the placement stretches the girdle of slot 0 out of round, "圆形钻石" otherwise.
std::string_view round_or_oval(const geometry::GemGirdle& girdle, const Mat4& m) {
  if (!all_finite(m) || m[3] != 0 || m[7] != 0 || m[11] != 0 || m[15] != 1) {
    return kRoundDefaultName;
  }
  // Maps a direction, not a point, so the translation is left out.
  auto mapped = [&](const std::array<double, 3>& a) {
    Vec3d out{};
    for (std::size_t j = 0; j < 3; ++j) out[j] = a[0] * m[j] + a[1] * m[4 + j] + a[2] * m[8 + j];
    return out;
  };
  const Vec3d a = mapped(girdle.axis_u);
  const Vec3d b = mapped(girdle.axis_v);
  const double aa = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
  const double bb = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
  const double ab = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  // Axes that collapse, or that are no longer perpendicular after the placement, cannot be
  // compared as the two diameters of an oval, so the default name stands.
  if (!(aa > 1e-16) || !(bb > 1e-16) || std::abs(ab) > 1e-5 * std::sqrt(aa * bb)) {
    return kRoundDefaultName;
  }
  // Compares squared lengths against 1e-4 of their mean. Unit axes scaled by 1 and 1.001 give 1
  // and 1.002001, a difference of 0.002 against a limit of about 0.0001, so the stone is named
  // oval.
  return std::abs(aa - bb) > 0.5 * (aa + bb) * 1e-4 ? std::string_view("椭圆形钻")
                                                    : kRoundDefaultName;
}

// The standard library's name for `index`; absent where the default name applies.
std::optional<std::string_view> standard_name(std::uint32_t index) {
  switch (index) {
    case 1:
      return "马眼钻石";
    case 2:
      return "梨形钻石";
    case 3:
      return "心形钻石";
    case 4:
      return "八角形钻石";
    // The caller keeps the default name it chose from the round flag.
    case 5:
      return std::nullopt;
    case 6:
      return "椭圆形钻";
    case 7:
      return "长八角形钻石";
    case 8:
      return "方锥钻石";
    case 9:
      return "三角钻石";
    default:
      return embedded_gemlib::cut_name_of(index);
  }
}

// Stones with these indices get a cut row with three extents even when a girdle size is found for
// them.
bool never_round_in_standard(std::uint32_t index) { return index >= 1 && index <= 9 && index != 5; }

}  // namespace

// A non-zero m[11] adds a perspective factor, taken from wz before it is scaled itself. With m[11]
// = 0.5 and wz = 0, the factor is 1 / (0.5 × 0.5 + 1) = 0.8.
Point3f world_point(Point3f p, const Mat4& m) {
  const double x = p.x, y = p.y, z = p.z;
  double wx = x * m[0] + y * m[4] + z * m[8] + m[12];
  double wy = x * m[1] + y * m[5] + z * m[9] + m[13];
  double wz = x * m[2] + y * m[6] + z * m[10] + m[14];
  if (m[11] != 0) {
    const double m11 = m[11];
    const double f = 1.0 / ((m11 - wz) * m11 + 1.0);
    wx *= f;
    wy *= f;
    wz *= f;
  }
  return {static_cast<float>(wx), static_cast<float>(wy), static_cast<float>(wz)};
}

std::expected<std::optional<PlacedLibraryStone>, session::SessionError> placed_library_stone(
    const LibraryStoneData& data, std::uint32_t index, const Mat4& base,
    const session::ProgressHandle& progress) {
  if (!data.slots) return std::nullopt;
  const auto resolved =
      scene::resolve_reference_chain(*data.slots, static_cast<std::int32_t>(index), base);
  if (!resolved) return std::nullopt;
  const scene::LibrarySlot& slot = *resolved->slot;
  const Mat4& m = resolved->transform;
  if (!slot.facet_mesh) return std::nullopt;
  const auto volume = data.volumes.find(slot.library_index);
  if (volume == data.volumes.end()) return std::nullopt;

  // Volume grows with the determinant, so a uniform scale of 2 gives eight times the carat. The
  // absolute value keeps mirrored placements positive.
  const double carat =
      std::abs(geometry::transform::determinant(m, 4)) * volume->second * kCaratsPerCubicMm;
  if (!(carat > 0 && std::isfinite(carat))) return std::nullopt;
  // Takes the index and base the caller passed in, not the resolved slot and transform used for
  // the weight.
  const std::optional<double> size = data.placed_girdle_size(index, base);
  const bool round = size.has_value() && !(data.standard_library && never_round_in_standard(index));

  // One pass over the library vertices gives both the stone's own box and the placed one.
  Bounds local, world;
  bool vertices_finite = true;
  for (const Point3f& p : slot.facet_mesh->points) {
    if (cancel_requested(progress)) return std::unexpected(schedule_failure(kCancelledText));
    vertices_finite =
        vertices_finite && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    local.add(p.x, p.y, p.z);
    const Point3f w = world_point(p, m);
    world.add(w.x, w.y, w.z);
  }
  // A sheared or perspective placement has no axis scales to apply, so the box of the transformed
  // vertices stands in.
  const Vec3d extent = axis_extents(m, vertices_finite, local).value_or(world.extent());

  std::string_view base_name = round ? kRoundDefaultName : kCutDefaultName;
  if (data.standard_library) {
    // Index 0 may resolve to another slot through the chain. The oval test applies only when it
    // ends at slot 0 itself and that slot has a girdle.
    if (index == 0) {
      const auto girdle = data.girdles.find(slot.library_index);
      base_name = slot.library_index == 0 && girdle != data.girdles.end()
                      ? round_or_oval(girdle->second, m)
                      : kRoundDefaultName;
    } else if (const auto name = standard_name(index)) {
      base_name = *name;
    }
  }

  PlacedLibraryStone stone;
  stone.round = round;
  stone.carat = carat;
  if (round) {
    stone.cut_name = base_name;
    stone.diameter_mm = *size;
  } else {
    // The height is left out of the diameter: extents of 4, 6 and 3 give 6. The index and extents
    // in the name keep different cuts and sizes in separate raw rows.
    stone.diameter_mm = std::max(extent[0], extent[1]);
    stone.cut_name = fmt::format("{} #{}（{:.2f}×{:.2f}×{:.2f} mm）", base_name, index, extent[0],
                                 extent[1], extent[2]);
  }
  return stone;
}

}  // namespace ov::schedule::stone_schedule
