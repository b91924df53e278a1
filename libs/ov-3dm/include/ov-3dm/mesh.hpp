#pragma once
// Meshes of the 3DM library built from, and read back into, flat arrays: the calls a mesh
// writer makes through the bridge. The arrays on our side are what a writer built and later
// compares; the library's copy is addressed by handle.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ov-3dm/bridge.hpp"
#include "ov-3dm/library.hpp"

namespace ov::threedm {

// A mesh as flat arrays: 3 floats per vertex in `v`, optionally 3 doubles per vertex in `dv`
// (the double-precision vertices) and 3 floats per vertex in `n` (vertex normals), 4 indices
// per face in `f` (a triangle repeats its third index) and optionally 3 floats per face in `fn`
// (face normals, kept on our side only: the library recomputes them).
struct MeshArrays {
  std::vector<float> v;
  std::vector<double> dv;
  std::vector<float> n;
  std::vector<std::int32_t> f;
  std::vector<float> fn;
  // Readback only: the library reported double-precision vertices for the mesh.
  bool double_vertices = false;

  std::size_t vertex_count() const { return v.size() / 3; }
  std::size_t face_count() const { return f.size() / 4; }
  bool has_double_vertices() const { return !dv.empty() && dv.size() == v.size(); }
};

struct MeshValidity {
  bool valid = false;
  std::string log;  // the library's report when not valid
};

// Which arrays a bulk fetch brings back.
struct MeshParts {
  bool v = true;
  bool dv = true;
  bool f = true;
  bool n = true;
};

// A mesh of a file read back: the library's validity test, then its arrays.
struct MeshReadback {
  MeshValidity validity;
  MeshArrays arrays;
};

// One placeholder's replacement: the object at model position `index` gets `geometry` (copied)
// and loses the user string `remove_key`; it keeps every other attribute and its place.
struct ObjectReplacement {
  int index = 0;
  Handle geometry;
  std::string remove_key;
};

// An axis-aligned box (min x, y, z, max x, y, z) and the library's validity of it.
struct Box {
  std::array<double, 6> corners{};
  bool valid = false;
};

struct ModelBoxes {
  Box model;                 // the model's geometry bounding box
  std::vector<Box> objects;  // each object's geometry box, in model order
};

// What `build` answers: the library's copy of the mesh and what the separate calls would have
// answered on it.
struct BuiltLibraryMesh {
  Handle handle;
  MeshValidity validity;
  // Only for a valid mesh: whether the library computed vertex normals, and how long it took.
  bool normals_computed = false;
  double normal_seconds = 0;
  std::vector<float> normals;  // only when computed: 3 floats per vertex, as `arrays` gives them
  std::optional<bool> closed;  // only when asked and the normals were computed
};

// One mesh of a `build_list` request.
struct BuildRequest {
  const MeshArrays* mesh = nullptr;
  bool ask_closed = false;
};

// The answers of a list request, in request order: each the answer its own call gives, or the
// refusal it met. A list holds fewer answers than requests when the bridge stopped early.
template <class T>
using ListAnswers = std::vector<std::expected<T, ThreedmError>>;

class MeshCalls {
 public:
  explicit MeshCalls(Bridge& bridge) : bridge_(bridge) {}

  // A library mesh of the arrays: double-precision vertices when `dv` is filled (the library
  // rounds them to `v` itself), normals stored bit for bit when `n` is filled.
  std::expected<Handle, ThreedmError> create(const MeshArrays& mesh);
  // `create`, `validity`, then for a valid mesh `compute_vertex_normals` (timed in the
  // library's process), then when the normals were computed their `arrays` and, when
  // `ask_closed`, `is_closed`: one request for the calls a mesh read from STL takes.
  std::expected<BuiltLibraryMesh, ThreedmError> build(const MeshArrays& mesh, bool ask_closed);
  // `build` in two halves, so that the caller can work elsewhere while the library builds: the
  // request sent, then its answer taken. Nothing else may be sent on this bridge in between.
  std::expected<void, ThreedmError> send_build(const MeshArrays& mesh, bool ask_closed);
  std::expected<BuiltLibraryMesh, ThreedmError> build_reply();
  // `build` of each request in one round trip (small meshes cost their requests' latency more
  // than their work). The bridge makes none after the first that is refused, is not valid or
  // got no normals, so the answers end there.
  std::expected<ListAnswers<BuiltLibraryMesh>, ThreedmError> build_list(
      std::span<const BuildRequest> requests);
  std::expected<MeshValidity, ThreedmError> validity(Handle mesh);
  // The library's vertex normals, computed while double-precision copies of the vertices are
  // present; the copies are dropped afterwards. False when the library could not compute them.
  std::expected<bool, ThreedmError> compute_vertex_normals(Handle mesh);
  std::expected<bool, ThreedmError> is_closed(Handle mesh);
  // `is_closed` of the mesh that `create` makes of `mesh` once `compute_vertex_normals` has run
  // on it (`n` is not sent: the library computes the normals), asked in one request that
  // returns without waiting; `closed_reply` takes the answers in request order. Nothing stays
  // in the library. Each waiting answer takes at most 200 bytes of the pipe (Bridge::send).
  std::expected<void, ThreedmError> request_closed(const MeshArrays& mesh);
  std::expected<bool, ThreedmError> closed_reply();
  // The arrays of a library mesh; `dv` holds the double-precision vertices, and is empty when
  // the mesh has none (`double_vertices` false).
  std::expected<MeshArrays, ThreedmError> arrays(Handle mesh, MeshParts parts = {});
  // `validity`, then `arrays`, in one request: the calls each mesh of a file read back takes.
  // Each answer is the one its own call gives.
  std::expected<MeshReadback, ThreedmError> readback(Handle mesh, MeshParts parts = {});
  // `readback` of each mesh in one round trip; the answers end after the first refused one.
  std::expected<ListAnswers<MeshReadback>, ThreedmError> readback_list(
      std::span<const Handle> meshes, MeshParts parts = {});
  // Replaces objects in place (ascending indices); returns the object ids in model order.
  std::expected<std::vector<std::string>, ThreedmError> replace_objects(
      Handle model, std::span<const ObjectReplacement> replacements);
  std::expected<ModelBoxes, ThreedmError> bounding_boxes(Handle model);
  // Lets the bridge drop a library object.
  std::expected<void, ThreedmError> release(Handle object);
  // `release` of each object in one request.
  std::expected<void, ThreedmError> release(std::span<const Handle> objects);

 private:
  Bridge& bridge_;
};

}  // namespace ov::threedm
