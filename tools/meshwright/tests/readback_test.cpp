/*
 * Checks that compare_mesh_readback stays silent when a mesh comes back bit for bit and otherwise
 * throws a message for what differs. The cases start from a single triangle, copy it as the
 * readback, alter at most one thing and compare the exception text in full. An empty text stands
 * for acceptance, so a change of wording fails here too.
 */
#include "meshwright/readback.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ov::meshwright {
namespace {

using threedm::MeshArrays;

MeshArrays triangle(bool precise) {
  MeshArrays m;
  m.v = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  if (precise) m.dv = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  m.n = {0, 0, 1, 0, 0, 1, 0, 0, 1};
  m.f = {0, 1, 2, 2};
  return m;
}

std::string fault(const MeshArrays& built, const MeshArrays& back, bool valid = true) {
  try {
    compare_mesh_readback(built, back, valid);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(Readback, ExactOrTheFirstDifference) {
  const auto stl = triangle(false);
  auto back = stl;
  EXPECT_EQ(fault(stl, back), "");
  back.double_vertices = true;  // the readback's own doubles are the widened floats
  back.dv = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  EXPECT_EQ(fault(stl, back), "");

  // Vertex 1 gets an x that a float can't hold: v[3] stays 1.0 while dv[3] is 1.0000000001, so
  // only the doubles can reveal a loss of precision.
  const auto precise = [] {
    auto m = triangle(true);
    m.dv[3] = 1.0000000001;
    return m;
  }();
  auto same = precise;
  same.double_vertices = true;
  EXPECT_EQ(fault(precise, same), "");

  const struct {
    const char* name;
    MeshArrays built;
    void (*change)(MeshArrays&);
    bool valid;
    std::string message;
  } cases[] = {
      {"invalid", stl, [](MeshArrays&) {}, false,
       "Official mesh readback counts or validity differ"},
      {"count", stl, [](MeshArrays& m) { m.f.resize(0); }, true,
       "Official mesh readback counts or validity differ"},
      {"coordinate", stl, [](MeshArrays& m) { m.v[4] = std::nextafter(0.0f, 1.0f); }, true,
       "Official mesh readback coordinates or face topology differ"},
      {"face", stl, [](MeshArrays& m) { std::swap(m.f[0], m.f[1]); }, true,
       "Official mesh readback coordinates or face topology differ"},
      {"double", precise, [](MeshArrays& m) { m.dv[3] = 1.0; }, true,
       "Official mesh double precision vertex differs from source f32"},
      {"nan", precise, [](MeshArrays& m) { m.dv[0] = NAN; }, true,
       "Official mesh double precision vertex differs from source f32"},
      {"lost", precise, [](MeshArrays& m) { m.double_vertices = false; }, true,
       "Precise mesh double precision vertices were lost"},
      {"normal count", stl, [](MeshArrays& m) { m.n.resize(6); }, true,
       "Official mesh vertex normals differ in count"},
      {"negative zero", stl, [](MeshArrays& m) { m.n[3] = -0.0f; }, true,
       "Official mesh vertex normals differ at vertex 1; actual (-0,0,1) expected (0,0,1); actual "
       "double vertices 0"},
      {"third", stl, [](MeshArrays& m) { m.n[8] = 1.0f / 3.0f; }, true,
       "Official mesh vertex normals differ at vertex 2; actual (0,0,0.3333333433) expected "
       "(0,0,1); actual double vertices 0"},
  };
  for (const auto& c : cases) {
    auto readback = c.built;
    // Set before the change runs, so that "lost" can clear the flag again; "double" and "nan" need
    // it set to reach the comparison of doubles.
    readback.double_vertices = c.built.has_double_vertices();
    c.change(readback);
    EXPECT_EQ(fault(c.built, readback, c.valid), c.message) << c.name;
  }
}

}  // namespace
}  // namespace ov::meshwright
