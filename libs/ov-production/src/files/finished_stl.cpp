/*
 * Evaluates a job's solids and writes the resulting parts as a binary STL, optionally simplified
 * within a tolerance. All the public functions end in one shared helper, which runs evaluation, an
 * optional release of the scene, and encoding in that order. They differ in whether the tolerance
 * is checked first, whether the scene is given up, and whether the caller gets the compaction
 * result or just the STL summary.
 */
#include "ov-production/files/finished_stl.hpp"

#include <utility>

#include "ov-production/errors.hpp"
#include "ov-production/evaluation/exchange_evaluation.hpp"

namespace ov::production {

namespace {

// `releasing`, when given, is the job itself: its scene is let go once the parts are built, before
// the file is encoded, since the writer reads the parts and the job's settings only.
std::expected<FinishedStl, session::SessionError> finished_stl(const ProductionJob& job,
                                                               ProductionJob* releasing,
                                                               const StlTarget& target,
                                                               const session::ProgressHandle& progress,
                                                               bool simplify, double tolerance) {
  // Refused before the evaluation, so an unsupported target costs no geometry work.
  if (!target.binary)
    return std::unexpected(production_export_error("模型交换模式只支持二进制 STL"));
  auto evaluation = evaluate_exchange_solids(job, progress, simplify, tolerance);
  if (!evaluation) return std::unexpected(std::move(evaluation.error()));
  // `releasing` and `job` are the same object here, so nothing below may read the job's sources. A
  // failed evaluation returns before this and leaves the scene in place; a failed write does not.
  if (releasing != nullptr) releasing->release_sources();
  auto summary = write_exchange_stl(job, evaluation->parts, target.path, progress, false, false);
  if (!summary) return std::unexpected(std::move(summary.error()));
  FinishedStl out;
  out.stl = std::move(*summary);
  // Callers receive a summary whose ranges are always empty.
  out.stl.ranges.clear();
  out.compaction = std::move(evaluation->compaction);
  return out;
}

}  // namespace

// Passes the tolerance on as given; the functions here that simplify for their callers check it
// beforehand.
std::expected<FinishedStl, session::SessionError> write_finished_stl(const ProductionJob& job,
                                                            const StlTarget& target,
                                                            const session::ProgressHandle& progress,
                                                            bool simplify, double tolerance) {
  return finished_stl(job, nullptr, target, progress, simplify, tolerance);
}

std::expected<FinishedStl, session::SessionError> write_finished_stl_releasing(
    ProductionJob& job, const StlTarget& target, const session::ProgressHandle& progress,
    bool simplify, double tolerance) {
  // The tolerance matters only when simplifying, so it is not checked otherwise. A rejected one
  // returns with the job's scene still held.
  if (simplify)
    if (auto checked = check_simplification_tolerance(tolerance); !checked)
      return std::unexpected(std::move(checked.error()));
  return finished_stl(job, &job, target, progress, simplify, tolerance);
}

std::expected<ExchangeStlSummary, session::SessionError> export_finished_stl(
    const ProductionJob& job, const StlTarget& target, const session::ProgressHandle& progress) {
  // The 0.0 is a filler: with simplify false the tolerance plays no part in the checks here.
  auto finished = write_finished_stl(job, target, progress, false, 0.0);
  if (!finished) return std::unexpected(std::move(finished.error()));
  return std::move(finished->stl);
}

std::expected<FinishedStl, session::SessionError> export_simplified_finished_stl(
    const ProductionJob& job, const StlTarget& target, const session::ProgressHandle& progress,
    double tolerance) {
  if (auto checked = check_simplification_tolerance(tolerance); !checked)
    return std::unexpected(std::move(checked.error()));
  return write_finished_stl(job, target, progress, true, tolerance);
}

std::expected<ExchangeStlSummary, session::SessionError> export_finished_stl_unobserved(
    const ProductionJob& job, const StlTarget& target) {
  return export_finished_stl(job, target, session::ProgressHandle{});
}

}  // namespace ov::production
