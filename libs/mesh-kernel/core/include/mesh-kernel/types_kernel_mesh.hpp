#pragma once
// The kernel's plain records: halfedges, per-face references, relations, the exchange mesh
// through which solids enter and leave the kernel, the Boolean codes and planar polygons.

#include <array>
#include <cstdint>
#include <vector>

#include "mesh-kernel/vec.hpp"

namespace ov::kernel {

// One directed edge of a triangle. The halfedges of face f are 3f, 3f + 1, 3f + 2 in winding
// order; the next one of h is h + 1 (h - 2 when h mod 3 = 2).
struct Halfedge {
  std::int32_t start_vert = -1;       // index into vert_pos; negative marks a removed halfedge
  std::int32_t end_vert = -1;         // index into vert_pos
  std::int32_t paired_halfedge = -1;  // opposite halfedge; -1 before pairing
  std::int32_t prop_vert =
      -1;  // property row of the start corner (= start_vert without properties)
  friend bool operator==(const Halfedge&, const Halfedge&) = default;
};

// The halfedge after h within its triangle.
inline std::int32_t next_halfedge(std::int32_t h) { return h % 3 == 2 ? h - 2 : h + 1; }
// The halfedge before h within its triangle.
inline std::int32_t prev_halfedge(std::int32_t h) { return h % 3 == 0 ? h + 2 : h - 1; }

// Where a face came from.
struct TriRef {
  std::int32_t mesh_id = 0;      // the run's mesh id, a key of Solid::relations
  std::int32_t original_id = 0;  // the run's original mesh id
  std::int32_t face_id = 0;      // the caller's face id, or -1
  std::int32_t coplanar_id = 0;  // head triangle of the face's coplanar group
  friend bool operator==(const TriRef&, const TriRef&) = default;
};

// 3x4 affine matrix stored column by column: x axis, y axis, z axis, translation.
using Transform = std::array<double, 12>;
inline constexpr Transform kIdentityTransform = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// Value of a solid's relation map, one per mesh id its faces refer to.
struct Relation {
  Transform transform = kIdentityTransform;
  std::int32_t original_id = -1;
  bool back_side = false;      // the run is seen from its back: exported normals are negated
  bool fixed_normals = false;  // the first three extra properties are normals kept untransformed
  friend bool operator==(const Relation&, const Relation&) = default;
};

// The exchange mesh. All indices are stored in 64 bits; the kernel takes their low 32 bits.
struct KernelMesh {
  std::vector<double> vert_properties;         // num_prop values per vertex, x, y, z first
  std::vector<std::uint64_t> tri_verts;        // 3 per triangle, (p1 - p0) x (p2 - p0) outward
  std::vector<std::uint64_t> merge_from_vert;  // vertex that is the same point as ...
  std::vector<std::uint64_t> merge_to_vert;    // ... this vertex
  std::vector<std::uint64_t> run_index;  // start of each run in tri_verts (optional end entry)
  std::vector<std::uint32_t> run_original_id;
  std::vector<double> run_transform;     // 12 per run (Transform layout)
  std::vector<std::uint64_t> face_id;    // one per triangle
  std::vector<double> halfedge_tangent;  // 4 per halfedge
  std::vector<std::uint8_t> run_flags;   // bit 0 back_side, bit 1 fixed_normals
  std::uint64_t num_prop = 3;
  double tolerance = 0.0;
};

// P is the first operand, Q the second.
enum class BooleanOp : std::uint8_t {
  Union = 0,         // inside P or inside Q
  Difference = 1,    // inside P and not inside Q
  Intersection = 2,  // inside both
};

// Engine choice of the Boolean entry; any other value behaves as Automatic.
enum class BooleanEngine : std::uint8_t { Fast = 0, Robust = 1, Automatic = 2 };

// Closed rings of 2-D points (the last point connects to the first).
using Polygon = std::vector<Vec2>;
using Polygons = std::vector<Polygon>;

}  // namespace ov::kernel
