/*
 * Checks that a mesh read back from a 3DM file matches the arrays it was built from, and throws at
 * the first difference. Counts and validity come first, because the later loops index both meshes
 * by the same positions.
 */
#include "meshwright/readback.hpp"

#include <fmt/format.h>

#include <cstring>
#include <stdexcept>

namespace ov::meshwright {

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
  // Equal bytes are stricter than equal floats: 0.0 and -0.0 differ here. The empty case stays
  // away from memcmp, as data() may then be null.
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// 10 significant digits in the default floating form (0.5, 0.3333333433).
std::string ten_digits(float v) { return fmt::format("{:.10g}", static_cast<double>(v)); }

}  // namespace

void compare_mesh_readback(const threedm::MeshArrays& built, const threedm::MeshArrays& back,
                           bool readback_valid) {
  if (!readback_valid || back.vertex_count() != built.vertex_count() ||
      back.face_count() != built.face_count())
    fail("Official mesh readback counts or validity differ");
  if (!same_bytes(built.v, back.v) || !same_bytes(built.f, back.f))
    fail("Official mesh readback coordinates or face topology differ");
  // Doubles may come back for a mesh built from floats alone; each must then equal its float
  // widened exactly. A mesh built with doubles must get them back.
  const bool back_double = back.double_vertices && back.dv.size() == back.v.size();
  if (back_double) {
    if (back.dv.size() / 3 != built.vertex_count()) fail("Double precision vertex count differs");
    const bool built_double = built.has_double_vertices();
    for (std::size_t k = 0; k < back.dv.size(); ++k) {
      const double expected = built_double ? built.dv[k] : static_cast<double>(built.v[k]);
      // Written as a negated equality so that NaN fails.
      if (!(back.dv[k] == expected))
        fail("Official mesh double precision vertex differs from source f32");
    }
  } else if (built.has_double_vertices()) {
    fail("Precise mesh double precision vertices were lost");
  }
  if (back.n.size() != built.n.size()) fail("Official mesh vertex normals differ in count");
  for (std::size_t j = 0; j < built.n.size() / 3; ++j) {
    // Normals are compared bit for bit; the message gives ten digits because neighbouring floats
    // can look alike with fewer.
    if (std::memcmp(&built.n[3 * j], &back.n[3 * j], 3 * sizeof(float)) == 0) continue;
    fail(fmt::format(
        "Official mesh vertex normals differ at vertex {}; actual ({},{},{}) expected ({},{},{}); "
        "actual double vertices {}",
        j, ten_digits(back.n[3 * j]), ten_digits(back.n[3 * j + 1]), ten_digits(back.n[3 * j + 2]),
        ten_digits(built.n[3 * j]), ten_digits(built.n[3 * j + 1]), ten_digits(built.n[3 * j + 2]),
        back_double ? back.dv.size() / 3 : 0));
  }
}

}  // namespace ov::meshwright
