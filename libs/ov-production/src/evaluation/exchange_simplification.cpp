/*
 * Simplifies the mesh of each exchange part in place and tallies the outcome in a report. Parts
 * are handled one after another and the progress handle is asked before each, so a refused stage
 * ends the run with the earlier parts already replaced. A mesh that the solid backend declines
 * stays as it was and is counted as retained with its reason, not returned as an error.
 */
#include "ov-production/evaluation/exchange_simplification.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "ov-production/errors.hpp"
#include "ov-solid/backend.hpp"

namespace ov::production {

std::expected<void, session::SessionError> check_simplification_tolerance(double tolerance) {
  // NaN compares false against both bounds, so the finiteness test is what turns it away.
  if (!std::isfinite(tolerance) || tolerance < kMinSimplificationTolerance ||
      tolerance > kMaxSimplificationTolerance)
    return std::unexpected(production_export_error("成品简化公差须在 0.000001..0.01 mm"));
  return {};
}

std::expected<SimplificationReport, session::SessionError> simplify_exchange_parts(
    std::span<ExchangePart> parts, double tolerance, const session::ProgressHandle& progress) {
  const auto start = std::chrono::steady_clock::now();
  const bool trace = std::getenv("OV_STL_TRACE") != nullptr;
  SimplificationReport report;
  report.tolerance_mm = tolerance;
  // Half the requested tolerance, floored at the minimum: 0.01 gives 0.005, while a request at the
  // minimum stays there.
  report.kernel_tolerance_mm = std::max(0.5 * tolerance, kMinSimplificationTolerance);
  for (const auto& part : parts) report.input_triangles += part.mesh.triangles.size();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (auto stage = progress.set_stage(kSimplifyStage); !stage)
      return std::unexpected(stage.error());
    auto& part = parts[i];
    const auto before = part.mesh.triangles.size();
    auto simplified = solid::simplify_solid_mesh(part.mesh, report.kernel_tolerance_mm);
    if (simplified) {
      part.mesh = std::move(*simplified);
      // The face sources describe the old triangles, and the new mesh need not share their number
      // or order.
      part.provenance.face_sources.reset();
      ++report.compacted_parts;
    } else {
      ++report.retained_parts;
      report.retained_reasons.push_back(fmt::format("部件 {}：{}", i, simplified.error().message));
    }
    if (trace)
      std::fputs(
          fmt::format("EXCHANGE compact part={} target={} kernel_tolerance={} "
                      "input_faces={} output_faces={}\n",
                      i, tolerance, report.kernel_tolerance_mm, before, part.mesh.triangles.size())
              .c_str(),
          stderr);
  }
  for (const auto& part : parts) report.output_triangles += part.mesh.triangles.size();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  report.seconds =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
      1e9;
  return report;
}

}  // namespace ov::production
