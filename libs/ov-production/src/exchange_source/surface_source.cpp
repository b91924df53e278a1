/*
 * Turns surfaces into JSON records that hold the control net, knots, weights and a grid of
 * evaluated reference points. A Type3 surface is first checked, padded to a cubic control grid and
 * reordered, then handed to surface_source, which builds the record. A B-rep face goes through the
 * same function and gains its trimming loops and direction. Failures come back as plain text,
 * which the root walk stores as the reason of a fallback.
 */
#include "ov-production/exchange_source/surface_source.hpp"

#include <algorithm>
#include <cmath>

#include "ov-production/exchange_source/curve_source.hpp"
#include "ov-production/exchange_source/json_text.hpp"
#include "ov-geometry/surface.hpp"

namespace ov::production::exchange_source {
namespace {

nlohmann::json numbers(const std::vector<double>& values) {
  nlohmann::json out = nlohmann::json::array();
  for (const double v : values) out.push_back(number(v));
  return out;
}

nlohmann::json loop_json(const std::vector<geometry::Point2d>& loop) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& p : loop) out.push_back(nlohmann::json::array({number(p.u), number(p.v)}));
  return out;
}

// One direction's count after padding: closed adds a wrap of 3, otherwise each clear end flag
// adds a phantom.
std::int64_t padded_count(std::int64_t count, std::uint32_t start, std::uint32_t end,
                          std::uint32_t closed) {
  // With a count of 5, a closed direction gives 8 whatever the end flags say. An open one gives 7
  // with both flags clear, 6 with one set and 5 with both set.
  if (closed != 0) return count + 3;
  return count + (start == 0 ? 1 : 0) + (end == 0 ? 1 : 0);
}

}  // namespace

std::expected<nlohmann::json, std::string> surface_source(
    const geometry::NurbsSurface& surface, std::int32_t orientation,
    const std::optional<SourceClosure>& closure) {
  // One validation serves the domain and every sample, exactly as the surface's own queries.
  auto valid = geometry::nurbs_surface::ValidSurface::check(surface);
  if (!valid) return std::unexpected(std::move(valid.error().message));
  const geometry::SurfaceDomain& domain = valid->domain();

  // Takes 25 samples at the quarters of the domain, both ends included: a domain from 0 to 2 is
  // sampled at 0, 0.5, 1, 1.5 and 2. U runs in the inner loop, so the samples follow the same
  // U-fast order as the controls.
  nlohmann::json samples = nlohmann::json::array();
  for (int j = 0; j < 5; ++j) {
    const double v = (domain.v.end - domain.v.start) * (j * 0.25) + domain.v.start;
    for (int i = 0; i < 5; ++i) {
      const double u = (domain.u.end - domain.u.start) * (i * 0.25) + domain.u.start;
      const auto point = valid->evaluate({u, v});
      // One point that cannot be evaluated rejects the whole surface, so a record never carries a
      // partial set of samples.
      if (!point) return std::unexpected(std::move(point.error().message));
      samples.push_back({{"parameter", nlohmann::json::array({number(u), number(v)})},
                         {"point", point_json(point->x, point->y, point->z)}});
    }
  }

  nlohmann::json controls = nlohmann::json::array();
  for (const auto& c : surface.controls) controls.push_back(point_json(c.x, c.y, c.z));
  // Without a closure the key is still written, with null as its value.
  nlohmann::json closure_json = nullptr;
  if (closure) closure_json = *closure;
  return nlohmann::json{
      {"control", std::move(controls)},
      {"control_layout", "U-fast/V-slow"},
      {"counts", {surface.u_count, surface.v_count}},
      {"degree", {surface.u_degree, surface.v_degree}},
      {"domain",
       {nlohmann::json::array({number(domain.u.start), number(domain.u.end)}),
        nlohmann::json::array({number(domain.v.start), number(domain.v.end)})}},
      {"knots", nlohmann::json::array({numbers(surface.u_knots), numbers(surface.v_knots)})},
      {"order", {surface.u_degree + 1, surface.v_degree + 1}},
      {"orientation", orientation},
      {"reference_samples", std::move(samples)},
      {"source_closure", std::move(closure_json)},
      {"weights", numbers(surface.weights)}};
}

std::expected<nlohmann::json, std::string> type3_surface_source(const jcd::JcdObject& object) {
  const auto* s = std::get_if<jcd::Surface>(&object.kind);
  if (s == nullptr) return std::unexpected("not a Type3 surface");
  if (!s->parameter_groups.empty())
    return std::unexpected("Type3 non-empty parameter records have unconfirmed trimming semantics");
  // The counts are read as signed 32-bit values, so one with its top bit set turns negative and
  // fails the check for at least 2. Widening to 64 bits keeps the product below from overflowing.
  const std::int64_t u_count = static_cast<std::int32_t>(s->rows);
  const std::int64_t v_count = static_cast<std::int32_t>(s->columns);
  if (u_count < 2 || v_count < 2 ||
      u_count * v_count > static_cast<std::int64_t>(kSurfaceControlBudget))
    return std::unexpected("Type3 source grid invalid or above 65536 control budget");
  const auto finite = [](const jcd::JcdPoint& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
  };
  // The point count must match the grid exactly, and a single NaN or infinite coordinate rejects
  // the surface.
  if (static_cast<std::int64_t>(s->points.size()) != u_count * v_count ||
      !std::all_of(s->points.begin(), s->points.end(), finite))
    return std::unexpected("Type3 source point count/coordinates invalid");
  // The padded size is worked out before the grid is built, so the budget is checked before that
  // memory is taken. It must agree with what padded_controls returns, because the reordering loop
  // indexes the grid by these counts.
  const std::int64_t pu = padded_count(u_count, s->row_start_flag, s->row_end_flag, s->row_closed);
  const std::int64_t pv =
      padded_count(v_count, s->column_start_flag, s->column_end_flag, s->column_closed);
  // A cubic direction needs four controls. Two source rows with both end flags clear are padded to
  // 4 and pass; with one flag set they reach only 3 and are refused.
  if (pu < 4 || pv < 4 || pu * pv > static_cast<std::int64_t>(kSurfaceControlBudget))
    return std::unexpected("Type3 prepared cubic grid outside supported control budget");

  std::vector<geometry::Point3f> points;
  points.reserve(s->points.size());
  for (const auto& p : s->points) points.push_back({p.x, p.y, p.z});
  const std::vector<geometry::Point3f> grid = geometry::surface::padded_controls(
      points, s->rows, s->columns, s->row_start_flag, s->row_end_flag, s->row_closed,
      s->column_start_flag, s->column_end_flag, s->column_closed);

  // The padded grid keeps V fastest; the NURBS record wants U fastest.
  const auto nu = static_cast<std::size_t>(pu);
  const auto nv = static_cast<std::size_t>(pv);
  geometry::NurbsSurface surface;
  surface.u_count = nu;
  surface.v_count = nv;
  surface.u_degree = surface.v_degree = 3;
  surface.controls.reserve(nu * nv);
  for (std::size_t j = 0; j < nv; ++j) {
    for (std::size_t i = 0; i < nu; ++i) {
      // Transposes the grid. With nu = 4 and nv = 5, the control written at position 6 has i = 2
      // and j = 1, and is read from 2 * 5 + 1 = 11.
      const auto& p = grid[i * nv + j];
      surface.controls.push_back(
          {static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z)});
    }
  }
  surface.u_knots = uniform_knots(nu);
  surface.v_knots = uniform_knots(nv);
  // Equal weights of 1 make the surface non-rational, so the controls need no scaling by weight.
  surface.weights.assign(nu * nv, 1.0);
  // The values are positional and alternate between row and column: both starts, both ends, then
  // both closed flags. Swapping two of them would compile and give a wrong record.
  const SourceClosure closure{s->row_start_flag,  s->column_start_flag, s->row_end_flag,
                              s->column_end_flag, s->row_closed,        s->column_closed};
  return surface_source(surface, s->orientation, closure);
}

// The surface gets the fixed orientation 1 and no closure; the direction of the face is carried by
// "reversed" alone. A face without holes gets an empty inner_loops array.
std::expected<nlohmann::json, std::string> brep_face_record(const geometry::BrepFace& face) {
  auto surface = surface_source(face.surface, 1, std::nullopt);
  if (!surface) return std::unexpected(std::move(surface.error()));
  nlohmann::json inner = nlohmann::json::array();
  for (const auto& loop : face.inner_loops) inner.push_back(loop_json(loop));
  return nlohmann::json{{"inner_loops", std::move(inner)},
                        {"outer_loop", loop_json(face.outer_loop)},
                        {"reversed", face.reversed},
                        {"surface", std::move(*surface)}};
}

}  // namespace ov::production::exchange_source
