/*
 * Replaces Refs by real copies of the library objects they lead to. materialize_reference_node
 * handles one object and recurses into Ref targets directly and into Group members through
 * materialize_group_members. One MaterializeContext runs through the whole recursion, carrying the
 * node count, the byte budget and the set of library slots being expanded. Copies are transformed
 * on the way back up, so inner Refs are placed before the Ref around them.
 */
#include "ov-api/editing/materialize.hpp"

#include <bit>
#include <cmath>

#include "ov-api/staging.hpp"

namespace ov::api {
namespace {

using geometry::Mat4;

// The low nine flag bits, which a materialised copy takes from the Ref and not from the target.
constexpr std::uint32_t kRefFlagBits = 0x1FF;

Mat4 mat_of(const jcd::Matrix& w) {
  Mat4 m;
  for (std::size_t i = 0; i < 16; ++i) m[i] = std::bit_cast<float>(w[i]);
  return m;
}

bool all_finite(const jcd::Matrix& w) {
  for (std::uint32_t v : w) {
    if (!std::isfinite(std::bit_cast<float>(v))) return false;
  }
  return true;
}

template <class Point>
bool points_finite(const std::vector<Point>& points) {
  for (const Point& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  }
  return true;
}

ApiResult<void> charge(MaterializeContext& context, std::uint64_t count, std::uint64_t each) {
  // Tests the product by division before multiplying, since a wrapped product would slip under the
  // budget. The zero test keeps the division valid. 33,554,432 points at 16 bytes reach the 512
  // MiB limit exactly and pass; one more fails.
  if (count != 0 && each > UINT64_MAX / count) {
    return std::unexpected(invalid_data("staged payload size overflow"));
  }
  return add_staged_payload_bytes(context.bytes, count * each);
}

// Charges the bulk data of Curves, Surfaces and Facets, then requires finite points. Blocks and
// Groups add nothing here; materialize_reference_node deals with their contents.
ApiResult<void> charge_points(MaterializeContext& context, const jcd::JcdObject& object) {
  return std::visit(
      [&](const auto& kind) -> ApiResult<void> {
        using T = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<T, jcd::Curve> || std::is_same_v<T, jcd::Surface> ||
                      std::is_same_v<T, jcd::Facet>) {
          if (auto c = charge(context, kind.points.size(), 16); !c) return c;
          // A Surface of 16 points with one group of 3 pairs costs 256 + 8 + 24 = 288 bytes.
          if constexpr (std::is_same_v<T, jcd::Surface>) {
            for (const auto& group : kind.parameter_groups) {
              if (auto c = charge(context, 1, 8); !c) return c;
              if (auto c = charge(context, group.pairs.size(), 8); !c) return c;
            }
          }
          if constexpr (std::is_same_v<T, jcd::Facet>) {
            if (auto c = charge(context, kind.polygon_sizes.size(), 4); !c) return c;
            if (auto c = charge(context, kind.polygon_indices.size(), 4); !c) return c;
          }
          if (!points_finite(kind.points)) {
            return std::unexpected(invalid_data("reference target has non-finite control points"));
          }
        }
        return {};
      },
      object.kind);
}

}  // namespace

ApiResult<NumericTransform> validate_affine_matrix(const Mat4& m) {
  for (float v : m.m) {
    if (!std::isfinite(v)) {
      return std::unexpected(invalid_data("expected a finite affine column-major matrix"));
    }
  }
  // In column-major order these four elements are the bottom row, which must be 0 0 0 1.
  if (m[3] != 0 || m[7] != 0 || m[11] != 0 || m[15] != 1) {
    return std::unexpected(invalid_data("expected a finite affine column-major matrix"));
  }
  // The determinant of the upper 3x3 part, computed in double. A negative one marks a mirroring
  // matrix: scaling by (-1, 1, 1) gives -1. A zero determinant is accepted and counts as not
  // mirrored.
  const double det = static_cast<double>(m[0]) *
                         (static_cast<double>(m[5]) * m[10] - static_cast<double>(m[6]) * m[9]) -
                     static_cast<double>(m[4]) *
                         (static_cast<double>(m[1]) * m[10] - static_cast<double>(m[2]) * m[9]) +
                     static_cast<double>(m[8]) *
                         (static_cast<double>(m[1]) * m[6] - static_cast<double>(m[2]) * m[5]);
  return NumericTransform{m, det < 0};
}

ApiResult<NumericTransform> check_numeric_matrix(const Mat4& m) {
  if (!std::isfinite(m[15]) || m[15] == 0) {
    return std::unexpected(invalid_data("numeric copy homogeneous component is invalid"));
  }
  // Element 15 may be any finite non-zero value here, so the affine check runs on a copy with it
  // set to 1. The result still carries the matrix as given.
  Mat4 unit = m;
  unit[15] = 1;
  auto checked = validate_affine_matrix(unit);
  if (!checked) return std::unexpected(checked.error());
  return NumericTransform{m, checked->mirrored};
}

ApiResult<jcd::JcdObject> materialize_reference(const ReferenceLibrary& library,
                                                const jcd::JcdObject& source) {
  if (!std::holds_alternative<jcd::Ref>(source.kind)) {
    return std::unexpected(invalid_data("materialization source must be Type99"));
  }
  MaterializeContext context;
  context.library = &library;
  return materialize_reference_node(context, source, 0);
}

ApiResult<std::vector<jcd::JcdObject>> materialize_group_members(
    MaterializeContext& context, const std::vector<jcd::JcdObject>& members, std::uint64_t depth) {
  std::vector<jcd::JcdObject> out;
  out.reserve(members.size());
  for (const jcd::JcdObject& member : members) {
    // Each member sits one level below its Group, and the copies keep the member order. The first
    // failure discards the whole list.
    auto copy = materialize_reference_node(context, member, depth + 1);
    if (!copy) return std::unexpected(copy.error());
    out.push_back(std::move(*copy));
  }
  return out;
}

ApiResult<jcd::JcdObject> materialize_reference_node(MaterializeContext& context,
                                                     const jcd::JcdObject& object,
                                                     std::uint64_t depth) {
  // Counted on entry and never lowered, so nodes is a total over all branches, whereas depth
  // measures only the current one. A target reached through two Refs is counted twice.
  ++context.nodes;
  if (context.nodes > kMaterializeNodeLimit || depth > kMaterializeDepthLimit) {
    return std::unexpected(
        invalid_data("reference materialization exceeds 100,000 nodes or 128 levels"));
  }
  const jcd::JcdObjectHeader& header = object.header();
  // Each node costs a flat 256 bytes plus its name, so even objects without points use up the
  // budget.
  if (auto c = charge(context, 1, 256 + header.name.size()); !c) return std::unexpected(c.error());
  if (!all_finite(header.facet_frame) || !all_finite(header.placement)) {
    return std::unexpected(invalid_data("reference target has a non-finite base matrix"));
  }
  if (auto c = charge_points(context, object); !c) return std::unexpected(c.error());

  if (const auto* block = std::get_if<jcd::Block>(&object.kind)) {
    if (auto m = check_numeric_matrix(mat_of(block->aux_matrix)); !m) {
      return std::unexpected(m.error());
    }
    if (auto c = charge(context, block->block_points.size(), 12); !c)
      return std::unexpected(c.error());
    if (auto c = charge(context, block->segments.size(), 8); !c) return std::unexpected(c.error());
    if (!points_finite(block->block_points)) {
      return std::unexpected(invalid_data("reference Block has non-finite contours"));
    }
    return object;
  }
  if (const auto* group = std::get_if<jcd::Group>(&object.kind)) {
    // Only the low byte selects the subtype, so 0x0103 passes as 3. The copy below keeps the full
    // group_kind.
    const auto subtype = static_cast<std::uint8_t>(group->group_kind & 0xFF);
    if (subtype < 2 || subtype > 4) {
      return std::unexpected(invalid_data("reference target Group must use subtype 2/3/4"));
    }
    if (auto m = check_numeric_matrix(mat_of(group->aux_matrix)); !m) {
      return std::unexpected(m.error());
    }
    // Refuses a Group that cannot fit before memory is reserved for its members. With 99,990 nodes
    // counted, 10 members pass and 11 fail. The inner std::min keeps the unsigned subtraction from
    // wrapping.
    if (group->members.size() >
        kMaterializeNodeLimit - std::min(context.nodes, kMaterializeNodeLimit)) {
      return std::unexpected(invalid_data("too many reference Group children"));
    }
    auto members = materialize_group_members(context, group->members, depth);
    if (!members) return std::unexpected(members.error());
    // Filled field by field, which avoids copying the old member tree only to replace it. A field
    // added to Group must be copied here too.
    jcd::Group copy;
    copy.header = group->header;
    copy.aux_matrix = group->aux_matrix;
    copy.group_kind = group->group_kind;
    copy.end_marker = group->end_marker;
    copy.members = std::move(*members);
    return jcd::JcdObject(std::move(copy));
  }
  if (const auto* ref = std::get_if<jcd::Ref>(&object.kind)) {
    // The chain already passes through library Refs, so the slot found is not itself a Ref.
    // Further Refs can turn up only inside a Group at that slot.
    auto resolved = resolve_reference_chain(*context.library,
                                            static_cast<std::int32_t>(ref->target), ref->transform);
    if (!resolved) return std::unexpected(resolved.error());
    Mat4 composed;
    for (std::size_t i = 0; i < 16; ++i) composed[i] = resolved->matrix[i];
    auto numeric = check_numeric_matrix(composed);
    if (!numeric) return std::unexpected(numeric.error());
    const std::int32_t slot = resolved->target_slot;
    // Catches cycles that run through Groups, which the chain resolver does not follow: if slot 5
    // is a Group with a Ref back to slot 5, the second insert fails.
    if (!context.path.insert(slot).second) {
      return std::unexpected(
          invalid_data_owned("reference/group cycle at library slot " + std::to_string(slot)));
    }
    auto copy = materialize_reference_node(
        context, context.library->entries[static_cast<std::size_t>(slot)].object, depth + 1);
    if (!copy) return std::unexpected(copy.error());
    // Released once the target is done, so that a sibling Ref may use the same slot again without
    // being taken for a cycle.
    context.path.erase(slot);
    if (auto moved = transform_object(*copy, *numeric); !moved) {
      return std::unexpected(moved.error());
    }
    jcd::JcdObjectHeader& out = copy->header();
    out.state = ref->header.state;
    out.name = ref->header.name;
    // With Ref flags 0x003 and target flags 0x1205 the copy gets 0x1203. State and name come
    // wholly from the Ref.
    out.flags = (ref->header.flags & kRefFlagBits) | (out.flags & ~kRefFlagBits);
    return std::move(*copy);
  }
  return object;  // Curves, Surfaces, Facets and Axes are copied as they are
}

}  // namespace ov::api
