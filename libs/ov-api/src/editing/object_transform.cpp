/*
 * Applies a numeric transform to an object in place, first to its header and then to whatever
 * geometry its kind stores. Curves, Surfaces and Facets have their points moved, Blocks, Groups
 * and Refs have a stored matrix multiplied, and a Group passes the transform on to its members.
 * Results are tested for finite values. The work is done step by step, so an error can leave the
 * object partly moved, and a caller that needs the old state must keep a copy.
 */
#include "ov-api/editing/object_transform.hpp"

#include <bit>
#include <cmath>

#include "ov-modeling/block.hpp"

namespace ov::api {
namespace {

using geometry::Mat4;
using geometry::Point3f;
namespace transform = geometry::transform;

// Toggled, not set, when a Facet is mirrored, so mirroring twice restores the original value.
constexpr std::uint32_t kReverseWindingFlag = 0x40000;

// Matrices are stored as raw 32-bit words. The bits are reinterpreted, not converted: the word
// 0x3F800000 reads as 1.0, and words_of restores exactly the same word.
Mat4 mat_of(const jcd::Matrix& w) {
  Mat4 m;
  for (std::size_t i = 0; i < 16; ++i) m[i] = std::bit_cast<float>(w[i]);
  return m;
}

jcd::Matrix words_of(const Mat4& m) {
  jcd::Matrix w{};
  for (std::size_t i = 0; i < 16; ++i) w[i] = std::bit_cast<std::uint32_t>(m[i]);
  return w;
}

bool all_finite(const Mat4& m) {
  for (float v : m.m) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Compares by value, so -0 passes as 0, while a NaN entry makes the result false.
bool is_identity(const Mat4& m) {
  const Mat4 identity = Mat4::identity();
  for (std::size_t i = 0; i < 16; ++i) {
    if (!(m[i] == identity[i])) return false;
  }
  return true;
}

// Each moved point is tested before it is written, but points ahead of a failing one have already
// changed.
ApiResult<void> move_points(std::vector<jcd::JcdPoint>& points, const Mat4& t) {
  for (jcd::JcdPoint& p : points) {
    const Point3f moved = transform::transform_point_with_perspective(t, {p.x, p.y, p.z});
    if (!std::isfinite(moved.x) || !std::isfinite(moved.y) || !std::isfinite(moved.z)) {
      return std::unexpected(invalid_data("point transform produced non-finite coordinates"));
    }
    p.x = moved.x;
    p.y = moved.y;
    p.z = moved.z;
  }
  return {};
}

// The stored matrix stands on the left, so it acts first and the new transform after it.
ApiResult<void> move_placement(jcd::Matrix& placement, const Mat4& t) {
  const Mat4 moved = transform::mat4_mul(mat_of(placement), t);
  placement = words_of(moved);
  if (!all_finite(moved)) {
    return std::unexpected(invalid_data("group transform produced non-finite coordinates"));
  }
  return {};
}

}  // namespace

// Both matrices are computed and checked before either is stored, so an error leaves the header
// untouched.
ApiResult<void> transform_object_header(jcd::JcdObjectHeader& header,
                                        const NumericTransform& transform) {
  const Mat4& t = transform.matrix;
  const Mat4 frame = mat_of(header.facet_frame);
  const Mat4 object_matrix = transform::mat4_mul(mat_of(header.placement), t);
  const Point3f origin =
      transform::transform_point_with_perspective(t, {frame[12], frame[13], frame[14]});
  // The frame's axes are multiplied by a copy of the transform that went through
  // normalize_block_axes, while its origin was moved by the full matrix. The product's own
  // translation is therefore replaced below.
  Mat4 unit_axes = t;
  modeling::normalize_block_axes(unit_axes);
  Mat4 moved_frame = transform::mat4_mul(frame, unit_axes);
  moved_frame[12] = origin.x;
  moved_frame[13] = origin.y;
  moved_frame[14] = origin.z;
  if (!all_finite(moved_frame) || !all_finite(object_matrix)) {
    return std::unexpected(invalid_data("object matrix transform produced non-finite coordinates"));
  }
  header.facet_frame = words_of(moved_frame);
  header.placement = words_of(object_matrix);
  return {};
}

ApiResult<void> transform_object(jcd::JcdObject& object, const NumericTransform& transform) {
  const Mat4& t = transform.matrix;
  // Returning early keeps every stored word exactly as it was, including the header's.
  if (is_identity(t)) return {};
  if (auto moved = transform_object_header(object.header(), transform); !moved) return moved;
  return std::visit(
      [&](auto& kind) -> ApiResult<void> {
        using T = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<T, jcd::Curve>) {
          return move_points(kind.points, t);
        } else if constexpr (std::is_same_v<T, jcd::Surface>) {
          if (auto moved = move_points(kind.points, t); !moved) return moved;
          // A mirror reverses the handedness of the points, and the changed sign makes up for
          // that.
          if (transform.mirrored) kind.orientation = -kind.orientation;
          return {};
        } else if constexpr (std::is_same_v<T, jcd::Facet>) {
          if (auto moved = move_points(kind.points, t); !moved) return moved;
          if (transform.mirrored) kind.header.flags ^= kReverseWindingFlag;
          return {};
        } else if constexpr (std::is_same_v<T, jcd::Block>) {
          if (auto moved = move_placement(kind.aux_matrix, t); !moved) return moved;
          if (transform.mirrored) {
            // The handedness itself is not used; the call serves to reject a mirrored placement
            // for which none can be determined.
            if (auto handed = modeling::block_placement_handedness(mat_of(kind.aux_matrix));
                !handed) {
              return std::unexpected(invalid_data_owned(handed.error().to_text()));
            }
          }
          return {};
        } else if constexpr (std::is_same_v<T, jcd::Group>) {
          // Members are moved as well as the Group's own matrix, and nested Groups recurse through
          // the same function.
          if (auto moved = move_placement(kind.aux_matrix, t); !moved) return moved;
          for (jcd::JcdObject& member : kind.members) {
            if (auto done = transform_object(member, transform); !done) return done;
          }
          return {};
        } else if constexpr (std::is_same_v<T, jcd::Ref>) {
          return move_placement(kind.transform, t);
        } else {
          return {};  // an Axis has only its header
        }
      },
      object.kind);
}

}  // namespace ov::api
