// The geometry record of a B-rep root: checks, bounds, volume, the cuboid test and the faces.
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "ov-production/exchange_source/json_text.hpp"
#include "ov-production/exchange_source/manifest.hpp"
#include "ov-production/exchange_source/surface_source.hpp"
#include "ov-geometry/brep_shell.hpp"
#include "ov-geometry/brep_validation.hpp"
#include "ov-solid/brep_solid_mesh.hpp"

namespace ov::production::exchange_source {
namespace {

struct Bounds {
  std::array<double, 3> min{};
  std::array<double, 3> max{};
};

// Every control of every face surface; a NaN never replaces a running value.
Bounds control_bounds(const geometry::Brep& brep) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  Bounds b{{inf, inf, inf}, {-inf, -inf, -inf}};
  for (const auto& face : brep.faces) {
    for (const auto& c : face.surface.controls) {
      const std::array<double, 3> p{c.x, c.y, c.z};
      for (std::size_t a = 0; a < 3; ++a) {
        if (p[a] < b.min[a]) b.min[a] = p[a];
        if (p[a] > b.max[a]) b.max[a] = p[a];
      }
    }
  }
  return b;
}

nlohmann::json bounds_json(const Bounds& b) {
  return {{"max", point_json(b.max[0], b.max[1], b.max[2])},
          {"min", point_json(b.min[0], b.min[1], b.min[2])}};
}

// An axis-aligned box: six faces, each trimmed by four points that evaluate to four different
// corners of the bounds and lie on one side of the box, the six sides all different.
bool is_cuboid(const geometry::Brep& brep, const Bounds& b) {
  if (brep.faces.size() != 6) return false;
  for (std::size_t a = 0; a < 3; ++a)
    if (!(b.min[a] < b.max[a])) return false;
  std::set<std::pair<std::size_t, bool>> sides;
  for (const auto& face : brep.faces) {
    if (!face.inner_loops.empty() || face.outer_loop.size() != 4) return false;
    std::array<std::array<double, 3>, 4> points{};
    std::set<unsigned> corners;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto p = face.surface.evaluate(face.outer_loop[k]);
      if (!p) return false;
      points[k] = {p->x, p->y, p->z};
      unsigned code = 0;
      for (std::size_t a = 0; a < 3; ++a) {
        const double c = points[k][a];
        if (c == b.max[a])
          code |= 1u << a;
        else if (c != b.min[a])
          return false;
      }
      corners.insert(code);
    }
    if (corners.size() != 4) return false;
    bool found = false;
    for (std::size_t a = 0; a < 3 && !found; ++a) {
      for (const bool at_max : {false, true}) {
        const double side = at_max ? b.max[a] : b.min[a];
        bool all = true;
        for (const auto& p : points) all = all && p[a] == side;
        if (all) {
          sides.insert({a, at_max});
          found = true;
          break;
        }
      }
    }
    if (!found) return false;
  }
  return sides.size() == 6;
}

}  // namespace

std::expected<nlohmann::json, std::string> brep_source(const geometry::Brep& brep) {
  // The solid mesh only proves that the B-rep can become a valid solid.
  if (auto mesh = solid::brep_solid_mesh(brep); !mesh)
    return std::unexpected(std::move(mesh.error().message));
  if (auto valid = geometry::brep::validate(brep); !valid)
    return std::unexpected(std::move(valid.error().message));
  const Bounds bounds = control_bounds(brep);
  const auto volume = geometry::brep::signed_volume(brep);
  if (!volume) return std::unexpected(volume.error().message);
  const bool cuboid = is_cuboid(brep, bounds);
  nlohmann::json faces = nlohmann::json::array();
  for (const auto& face : brep.faces) {
    auto record = brep_face_record(face);
    if (!record) return std::unexpected(std::move(record.error()));
    faces.push_back(std::move(*record));
  }
  return nlohmann::json{{"affine_planar", true},
                        {"bounds", bounds_json(bounds)},
                        {"cuboid_bounds", cuboid ? bounds_json(bounds) : nlohmann::json(nullptr)},
                        {"faces", std::move(faces)},
                        {"tolerance_mm", number(brep.tolerance)},
                        {"volume_mm3", number(*volume)}};
}

}  // namespace ov::production::exchange_source
