#pragma once
// The closed flags of the run's large STL parts, asked of a second 3DM library process while
// the run's own process goes on building, writing and reading back the model. Whether a mesh
// is closed is read from the library's whole mesh topology, which for a large mesh costs as
// much as writing the file; in a process of its own it costs the run no time. The run stays on
// one thread: each question goes out as one request with the part's arrays, and the answers are
// read back at the end. There the mesh is built from the same arrays through the same calls
// (creation, then the library's vertex normals), so each flag is the library's answer for the
// very mesh the run writes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "meshwright/mesh_manifest.hpp"
#include "ov-3dm/bridge.hpp"
#include "ov-3dm/mesh.hpp"

namespace ov::meshwright {

// Parts of this many triangles or more are asked of the second process. A run holds at most
// 20,000,000 triangles, so at most 200 answers wait in its pipe, which holds them all.
inline constexpr std::size_t k_side_closed_triangles = 100'000;

class StlClosedness {
 public:
  StlClosedness() : calls_(bridge_) {}

  // True for a part whose flag is asked here: an STL part (not `precise_f64`: its mesh was
  // created from single-precision vertices and given the library's normals) of at least
  // k_side_closed_triangles triangles.
  static bool takes(const MeshManifestPart& part, const threedm::MeshArrays& mesh);

  // False only for a part that is never asked here, known from its manifest line alone.
  static bool may_take(const MeshManifestPart& part);

  // Starts the second process so that it loads while the run builds its first parts; a start
  // that fails is tried, and reported, again at the first question.
  void prepare();

  // Sends the question for part `index`, whose mesh is `mesh` as built; returns at once.
  // Throws the run's failure when the second process cannot be started or has ended.
  void ask(std::size_t index, const threedm::MeshArrays& mesh);

  // True once part `index` was asked.
  bool asked(std::size_t index) const;

  // The flag of part `index` (asked earlier), waiting for the answers up to it. Throws the
  // run's failure for a refusal or an ended process.
  bool closed(std::size_t index);

  // Once every flag has been taken: lets the second process end while the run goes on.
  void let_go() { bridge_.let_go(); }

 private:
  threedm::Bridge bridge_;
  threedm::MeshCalls calls_;
  std::vector<std::size_t> asked_;   // part indices, in request order
  std::vector<std::uint8_t> flags_;  // the answers taken so far, in request order
};

}  // namespace ov::meshwright
