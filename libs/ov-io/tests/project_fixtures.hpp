// Small projects for the project-file tests: JCD roots, feature records, a unit cube B-rep
// with its exact display cache, and resources that pass every rule.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "orvacad-jcd/writer.hpp"
#include "ov-doc/feature/recipe.hpp"
#include "ov-geometry/brep.hpp"
#include "ov-geometry/brep_block.hpp"
#include "ov-io/native_project.hpp"
#include "ov-io/resources.hpp"

namespace ov::io::testing {

using ov::core::identity::PersistentId;
using ov::doc::feature::FeatureParameters;
using ov::doc::feature::FeatureRecord;

// All fixtures share one namespace, so the serial alone tells identities apart. The letters in
// abcdef give the tests digits whose case they can change.
inline PersistentId id(std::uint64_t serial) { return PersistentId{0xabcdef, serial}; }

// Bit 1 of an object's state word; other bits may be set beside it, as in state 3.
inline constexpr std::uint32_t k_hidden = 2;

// A segment of length 1 along x, with the state going straight into the header.
inline ov::jcd::JcdObject curve(std::uint32_t state = 0) {
  ov::jcd::Curve c;
  c.header.state = state;
  c.points = {{0, 0, 0, 0}, {1, 0, 0, 0}};
  return c;
}

// Four corner points of the unit square, which must agree with rows x columns = 2 x 2.
inline ov::jcd::JcdObject surface() {
  ov::jcd::Surface s;
  s.points = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}};
  s.rows = s.columns = 2;
  return s;
}

// The sizes say how many indices each polygon takes in turn: {4} with {0, 1, 2, 3} is one quad,
// and {3, 3} would use six indices as two triangles. Nothing is checked here, so tests can build
// invalid layouts on purpose.
inline ov::jcd::JcdObject facet(std::vector<std::array<float, 3>> points,
                                std::vector<std::int32_t> sizes, std::vector<std::uint32_t> indices,
                                std::uint32_t flags = 0) {
  ov::jcd::Facet f;
  f.header.flags = flags;
  for (const auto& p : points) f.points.push_back({p[0], p[1], p[2], 0});
  f.polygon_sizes = std::move(sizes);
  f.polygon_indices = std::move(indices);
  return f;
}

inline Bytes jcd(std::vector<ov::jcd::JcdObject> objects) {
  ov::jcd::JcdDocument doc;
  // Creates the object list even for an empty argument, unlike bare_jcd, which leaves it unset.
  // The order of the objects is the order in which identities are bound to roots.
  doc.objects.emplace();
  for (auto& o : objects) doc.objects->push_back({std::move(o), ov::jcd::kMarkerColon});
  return ov::jcd::write_jcd_document(doc);
}

inline Bytes bare_jcd() { return ov::jcd::write_jcd_document(ov::jcd::JcdDocument{}); }

// A curve offset: output and source both Curves.
inline FeatureRecord offset_feature(PersistentId output, PersistentId source) {
  FeatureRecord r;
  r.output = output;
  r.recipe.sources = {source};
  r.recipe.parameters = {FeatureParameters::CurveOffset{{1.0, {0.0, 0.0, 1.0}}}};
  return r;
}

// The unit cube: six flat faces, each (P1 - P0) x (P2 - P0) pointing out, unit-square trims.
struct Cube {
  ov::geometry::Brep brep;
  std::vector<std::array<float, 3>> points;  // the eight corners
  std::vector<std::uint32_t> indices;        // two triangles per face, counter-clockwise in UV
};

inline Cube unit_cube() {
  using ov::geometry::Point3d;
  // A corner and the two edges that leave it. The edges are ordered so that e1 x e2 points out:
  // for the first side (0, 1, 0) x (1, 0, 0) is (0, 0, -1), away from the cube below z = 0.
  struct Side {
    Point3d p0, e1, e2;
  };
  static const Side sides[6] = {
      {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
      {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
  };
  Cube cube;
  cube.brep.tolerance = 0.001;
  // Returns the index of a corner and adds it on first use, so the 24 corners of six faces shrink
  // to 8 shared points. The exact float comparison works because the coordinates are exactly 0 or
  // 1. The first point stored is the origin.
  const auto corner = [&](const Side& s, double u, double v) {
    const std::array<float, 3> p = {float(s.p0.x + u * s.e1.x + v * s.e2.x),
                                    float(s.p0.y + u * s.e1.y + v * s.e2.y),
                                    float(s.p0.z + u * s.e1.z + v * s.e2.z)};
    for (std::size_t i = 0; i < cube.points.size(); ++i)
      if (cube.points[i] == p) return static_cast<std::uint32_t>(i);
    cube.points.push_back(p);
    return static_cast<std::uint32_t>(cube.points.size() - 1);
  };
  for (const auto& s : sides) {
    ov::geometry::NurbsSurface patch;
    patch.u_count = patch.v_count = 2;
    patch.u_degree = patch.v_degree = 1;
    // Degree 1 with two controls needs 2 + 1 + 1 = 4 knots in each direction.
    patch.u_knots = patch.v_knots = {0, 0, 1, 1};
    patch.weights = {1, 1, 1, 1};
    const auto at = [&](double u, double v) {
      return Point3d{s.p0.x + u * s.e1.x + v * s.e2.x, s.p0.y + u * s.e1.y + v * s.e2.y,
                     s.p0.z + u * s.e1.z + v * s.e2.z};
    };
    // Controls run along u first and then v, while the trim loop below goes around the square; its
    // last two corners are therefore in the other order.
    patch.controls = {at(0, 0), at(1, 0), at(0, 1), at(1, 1)};
    cube.brep.faces.push_back({patch, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {}, false});
    const auto a = corner(s, 0, 0), b = corner(s, 1, 0), c = corner(s, 1, 1), d = corner(s, 0, 1);
    // Splits the face along the diagonal from a to c. Both triangles keep the winding of the loop,
    // and six faces give 36 indices.
    cube.indices.insert(cube.indices.end(), {a, b, c, a, c, d});
  }
  return cube;
}

inline FeatureRecord brep_feature(PersistentId output, const ov::geometry::Brep& brep) {
  FeatureRecord r;
  r.output = output;
  // The parameter repeats the 0.001 that unit_cube sets as the tolerance of the model. The recipe
  // lists no sources, since the shape comes from the block itself.
  r.recipe.parameters = {FeatureParameters::BRep{*ov::geometry::brep::write_qbrep(brep), 0.001}};
  return r;
}

// Reuses the cube's own points and triangles, so the cache matches the B-rep exactly: 36 indices
// make 12 polygons of size 3. Other flags let a test spoil the match without touching the points.
inline ov::jcd::JcdObject cube_cache(const Cube& cube, std::uint32_t flags = 0) {
  return facet(cube.points, std::vector<std::int32_t>(cube.indices.size() / 3, 3), cube.indices,
               flags);
}

// One material with a texture and the reference library (a bare JCD document).
inline ProjectResources sample_resources() {
  ProjectResources r;
  r.paths.material_directory = "/srv/materials";
  r.paths.texture_overrides = {{"metal.bmp", "/srv/tex/metal.bmp"}};
  const Bytes texture = {'B', 'M', 1, 2, 3};
  const Bytes library = bare_jcd();
  // Blobs are stored under the SHA-256 of their bytes, so the keys must be computed from the same
  // data that goes into the map.
  const auto texture_key = blob_sha256_hex(texture);
  const auto library_key = blob_sha256_hex(library);
  // The MTL text is short but not empty, as the writer requires, and only the first of the four
  // texture slots is used.
  r.materials["gold"] = {"/srv/materials/gold", {'K', 'd', ' ', '1'}, {texture_key, {}, {}, {}}};
  r.reference_library = library_key;
  // Holds both blobs referred to above, the texture and the library; a new reference needs its
  // blob here as well.
  r.blobs = {{texture_key, texture}, {library_key, library}};
  return r;
}

}  // namespace ov::io::testing
