/*
 * Turns an extruded block with plain edges into a closed triangle mesh in world coordinates. The
 * stored words are checked and split into contours, the modeling library builds the block and
 * samples its caps, and the near cap becomes the profile that the solid library extrudes. The
 * vertices are then put back on the block's axes and through its placement matrix, after which the
 * winding is corrected and the solid checked. A failing step ends the export with a prefixed
 * command error.
 */
#include "ov-views/sharp_block_export.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "ov-modeling/block.hpp"
#include "ov-modeling/block_caps.hpp"
#include "ov-solid/backend.hpp"

namespace ov::views {

session::SessionError command_error_from_display(std::string_view text) {
  std::string message(kSharpBlockPrefix);
  message.append(text);
  return session::SessionError::command(std::move(message));
}

namespace sharp_block_export {
namespace {

std::unexpected<session::SessionError> fail(std::string_view text) {
  return std::unexpected(command_error_from_display(text));
}

float axis_value(const geometry::Point3f& p, std::uint32_t axis) { return p[axis]; }

}  // namespace

// Flattens outlines by keeping coordinates a and b of their points. With a=0 and b=2, the point
// (1, 7, 3) becomes (1, 3). Point order is kept, and with it the winding.
std::vector<solid::Ring> profile_rings(std::span<const std::vector<geometry::Point3f>> outlines,
                                       std::uint32_t a, std::uint32_t b) {
  std::vector<solid::Ring> rings;
  rings.reserve(outlines.size());
  for (const auto& outline : outlines) {
    solid::Ring ring;
    ring.reserve(outline.size());
    for (const auto& p : outline)
      ring.push_back(
          {static_cast<double>(axis_value(p, a)), static_cast<double>(axis_value(p, b))});
    rings.push_back(std::move(ring));
  }
  return rings;
}

std::expected<solid::SolidMesh, session::SessionError> export_block(const jcd::JcdObject& object) {
  const auto* block = std::get_if<jcd::Block>(&object.kind);
  if (block == nullptr) return fail("仅支持挤出块");
  const auto& w = block->block_params;
  if (w[3] != 0 || w[4] != 0) return fail("不能用平直挤出代替倒角或圆角");

  geometry::Mat4 m;
  for (std::size_t i = 0; i < 16; ++i) m[i] = std::bit_cast<float>(block->aux_matrix[i]);
  if (auto handedness = modeling::block_placement_handedness(m); !handedness)
    return fail(handedness.error().to_text());

  // Split the shared point buffer; a negative count read as a huge unsigned one ends the split.
  std::vector<modeling::BlockContour> contours;
  std::uint64_t total = 0;
  const std::uint64_t available = block->block_points.size();
  for (const jcd::BlockSegment& segment : block->segments) {
    const auto count = static_cast<std::uint64_t>(static_cast<std::int64_t>(segment.point_count));
    const std::uint64_t start = total;
    // Catches wrap-around: after 4 points, a count of -1 is 2^64-1 unsigned and the sum wraps to
    // 3, below 4. The same count in the first segment does not wrap and fails the next test
    // instead.
    if (total + count < total) return fail("轮廓点数溢出");
    total += count;
    if (total > available) return fail("轮廓点数不完整");
    modeling::BlockContour contour;
    contour.subdivision = segment.segment_word;
    contour.controls.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t k = start; k < total; ++k) {
      const jcd::Point3f& p = block->block_points[static_cast<std::size_t>(k)];
      contour.controls.push_back({p.x, p.y, p.z});
    }
    contours.push_back(std::move(contour));
  }
  // The counts must use up the buffer exactly: 4 and 3 fit seven points, while an eighth would
  // belong to no contour.
  if (total != available) return fail("轮廓存在多余点");

  // The two zeros stand where w[3] and w[4] would go, which were checked to be zero above. Words 5
  // and 6 hold float bits, so they are reinterpreted and not converted.
  const modeling::BlockParameters parameters{
      {w[0], w[1], w[2]}, 0, 0, std::bit_cast<float>(w[5]), std::bit_cast<float>(w[6])};
  auto geometry = modeling::build_block(parameters, contours);
  if (!geometry) return fail(geometry.error().to_text());
  if (geometry->surfaces.empty()) return fail("无侧面");
  const std::int32_t orientation = geometry->surfaces.front().orientation;
  auto outlines = modeling::sample_block_cap_outlines(geometry->boundaries, orientation);
  if (!outlines) return fail(outlines.error().to_text());
  // The sampler promises a first point on both caps; a violation is refused, not read.
  if (outlines->near.empty() || outlines->far.empty() || outlines->near.front().empty() ||
      outlines->far.front().empty())
    return fail("轮廓点数不完整");

  const std::uint32_t a = w[0];
  const std::uint32_t b = w[1];
  const std::uint32_t c = w[2];
  const double c_near = static_cast<double>(axis_value(outlines->near.front().front(), c));
  const double c_far = static_cast<double>(axis_value(outlines->far.front().front(), c));
  // Signed: negative when the far cap lies below the near one along axis c. The extrusion gets the
  // absolute value and the sign is applied to the vertices afterwards.
  const double length = c_far - c_near;

  auto rings = profile_rings(outlines->near, a, b);
  if (orientation < 0)
    for (auto& ring : rings) std::reverse(ring.begin(), ring.end());
  auto mesh = solid::extrude_profile_solid(rings, std::fabs(length));
  if (!mesh) return fail(mesh.error().message);

  const double sign = std::copysign(1.0, length);
  for (auto& v : mesh->positions) {
    std::array<double, 3> p{};
    p[a] = v.x;
    p[b] = v.y;
    // With caps at 5 and 2 the length is -3, so a vertex extruded to z = 3 lands at 3 * -1 + 5 =
    // 2, on the far cap.
    p[c] = v.z * sign + c_near;
    std::array<double, 3> world{};
    for (std::size_t j = 0; j < 3; ++j) {
      world[j] = ((p[0] * static_cast<double>(m[j]) + p[1] * static_cast<double>(m[4 + j])) +
                  p[2] * static_cast<double>(m[8 + j])) +
                 static_cast<double>(m[12 + j]);
    }
    v = {world[0], world[1], world[2]};
  }
  // A negative sign, the axis order or the placement can mirror the mesh and turn its faces
  // inward. Swapping two corners per triangle turns them out again, so this has to follow the
  // final vertex positions.
  if (!mesh->triangles.empty() && solid::mesh_signed_volume(*mesh) < 0.0)
    for (auto& t : mesh->triangles) std::swap(t[1], t[2]);
  if (auto checked = solid::check_backend_solid(*mesh); !checked)
    return fail(checked.error().message);
  return std::move(*mesh);
}

}  // namespace sharp_block_export
}  // namespace ov::views
