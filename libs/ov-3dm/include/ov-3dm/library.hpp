#pragma once
// The 3DM library's calls as typed C++ functions over one Bridge: library objects are held by
// handle, models are turned into bytes and back (file input and output stay on this side).

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ov-3dm/bridge.hpp"

namespace ov::threedm {

// A library object held by the bridge (a geometry object or a model).
struct Handle {
  std::int64_t id = 0;
};

// Object types of model geometry, as the library numbers them.
inline constexpr int k_object_type_brep = 0x10;
inline constexpr int k_object_type_mesh = 0x20;
// A render light: listed among a model's objects (after the geometry), but no geometry component.
inline constexpr int k_object_type_light = 0x100;

// Unit systems, as the library numbers them.
inline constexpr int k_units_millimeters = 2;

// The 3DM archive version every writer of ours produces.
inline constexpr int k_archive_version = 80;

struct BrepCheck {
  bool valid = false;
  std::string log;  // the library's report when not valid
  bool solid = false;
};

// An object of a read model, in model order. Geometry and attributes are the model's own
// (changes through their handles change the model).
struct ModelObject {
  int object_type = 0;
  Handle geometry;
  Handle attributes;
  std::string name;
  int layer = 0;
  std::string id;  // the attributes' id, as text
  std::vector<std::pair<std::string, std::string>> user_strings;
  // Meshes only: vertex and texture coordinate counts and the bounding box (min, max).
  int vertex_count = 0;
  int uv_count = 0;
  std::array<double, 6> bbox{};

  bool is_mesh() const { return object_type == k_object_type_mesh; }
};

// A material of a model, in table order.
struct MaterialInfo {
  std::string name;
  double shine = 0.0;
  bool is_pbr = false;
  std::optional<double> roughness;           // when physically based
  std::optional<std::string> specular_file;  // the PBR specular texture's file name
  bool has_environment_texture = false;
};

enum class MappingKind { plane, cylinder, sphere, surface };

// Texture coordinates of a mesh from one of the library's mappings, evaluated at
// mesh_xform⁻¹ · P (the library applies the inverse of the mesh transform); optionally one
// user string set on an object's attributes in the same request.
struct MeshMapping {
  Handle mesh;
  MappingKind kind = MappingKind::plane;
  std::array<double, 6> intervals{};    // plane: x, y and z intervals
  std::array<double, 16> mesh_xform{};  // row by row
  Handle attributes;                    // id 0: no user string
  std::string key;
  std::string value;
};

struct MeshUvCounts {
  bool ok = false;
  int uv_count = 0;
  int vertex_count = 0;
};

struct ReadModel {
  Handle model;
  int archive_version = 0;
  int unit_system = 0;
  double absolute_tolerance = 0.0;
};

// Attributes of an object added to a model.
struct ObjectAttributes {
  std::string name;
  int layer = 0;
  std::vector<std::pair<std::string, std::string>> user_strings;
};

class Library {
 public:
  explicit Library(Bridge& bridge) : bridge_(bridge) {}

  // An object record in the library's archive form (as `encode` gives it) made an object.
  std::expected<Handle, ThreedmError> decode(std::span<const std::byte> record);
  // The object record of an object.
  std::expected<std::vector<std::byte>, ThreedmError> encode(Handle object);
  std::expected<BrepCheck, ThreedmError> check_brep(Handle brep);
  // Points of bilinear NURBS patches: `controls` holds 12 doubles per patch (P0, P1, P2, P3),
  // `knots` 4 per patch (umin, umax, vmin, vmax), `counts` the number of (u, v) pairs in `uv`
  // that belong to each patch. Returns 3 doubles per pair, from the library's own evaluation.
  std::expected<std::vector<double>, ThreedmError> bilinear_points(
      std::span<const double> controls, std::span<const double> knots,
      std::span<const std::uint32_t> counts, std::span<const double> uv);

  std::expected<Handle, ThreedmError> new_model();
  // A layer with the library's default colour; returns its index.
  std::expected<int, ThreedmError> add_layer(Handle model, const std::string& name);
  std::expected<void, ThreedmError> set_units(Handle model, int unit_system,
                                              double absolute_tolerance);
  // The model takes a copy of the geometry.
  std::expected<void, ThreedmError> add_object(Handle model, Handle geometry,
                                               const ObjectAttributes& attributes);
  std::expected<std::vector<std::byte>, ThreedmError> write(Handle model, int archive_version);
  // `write`, the bytes written by the bridge itself into the existing file at `path` (from its
  // start, the file neither created nor cut) instead of sent back: answers their count.
  std::expected<std::uint64_t, ThreedmError> write_file(Handle model, int archive_version,
                                                        const std::filesystem::path& path);
  std::expected<ReadModel, ThreedmError> read(std::span<const std::byte> bytes);
  // `read` of the file at `path` as it is on disk, read by the bridge itself: the bytes cross
  // neither the pipe nor this process's memory. A file that cannot be read is a refusal with the
  // bridge's reason.
  std::expected<ReadModel, ThreedmError> read_file(const std::filesystem::path& path);
  std::expected<std::vector<ModelObject>, ThreedmError> objects(Handle model);
  std::expected<std::vector<MaterialInfo>, ThreedmError> materials(Handle model);
  // Material `index` made physically based (specular 1, the roughness) with a PBR specular
  // texture of `file`; returns the file name the material then holds for that texture.
  std::expected<std::optional<std::string>, ThreedmError> set_specular(Handle model, int index,
                                                                       double roughness,
                                                                       const std::string& file);
  std::expected<MeshUvCounts, ThreedmError> mesh_mapping_uv(const MeshMapping& request);
  // Vertices as double points, 3 doubles each.
  std::expected<std::vector<double>, ThreedmError> mesh_vertices(Handle mesh);
  // Texture coordinates, 2 floats each.
  std::expected<std::vector<float>, ThreedmError> mesh_uv(Handle mesh);
  // Replaces the texture coordinates (the mesh must hold as many already).
  std::expected<void, ThreedmError> set_mesh_uv(Handle mesh, std::span<const float> uv);
  std::expected<void, ThreedmError> release(std::span<const Handle> handles);

 private:
  Bridge& bridge_;
};

}  // namespace ov::threedm
