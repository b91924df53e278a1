// The finished binary STL of a production job: the job's parts evaluated (and optionally
// simplified) and written by the exchange STL writer, committed on the caller's progress handle.
#pragma once

#include <expected>
#include <optional>

#include "ov-session/progress.hpp"
#include "ov-session/session_error.hpp"
#include "ov-production/job/production_job.hpp"
#include "ov-production/evaluation/exchange_simplification.hpp"
#include "ov-production/files/exchange_stl.hpp"
#include "ov-production/job/stl_target.hpp"

namespace ov::production {

struct FinishedStl {
  ExchangeStlSummary stl;  // without its per-part ranges
  std::optional<SimplificationReport> compaction;
};

// Evaluates the job (evaluate_exchange_solids with `simplify` and `tolerance`, the tolerance read
// only when simplifying) and writes its parts to `target` (write_exchange_stl: empty output
// refused, committed on `progress`, so the handle can commit nothing more). A target that is not
// binary STL fails first with "生产导出：模型交换模式只支持二进制 STL". Evaluation and writing
// errors are returned unchanged; the target is only replaced by a complete, proven file.
std::expected<FinishedStl, session::SessionError> write_finished_stl(const ProductionJob& job,
                                                            const StlTarget& target,
                                                            const session::ProgressHandle& progress,
                                                            bool simplify, double tolerance);

// write_finished_stl for a caller done with the job's scene: once the parts are built the job's
// sources and source paths are emptied (release_sources), so the file is encoded without the
// scene held beside the parts. The job keeps its settings and scheduler report. With `simplify`
// the tolerance is checked first, as export_simplified_finished_stl does.
std::expected<FinishedStl, session::SessionError> write_finished_stl_releasing(
    ProductionJob& job, const StlTarget& target, const session::ProgressHandle& progress,
    bool simplify, double tolerance);

// write_finished_stl without simplification.
std::expected<ExchangeStlSummary, session::SessionError> export_finished_stl(const ProductionJob& job,
                                                                    const StlTarget& target,
                                                                    const session::ProgressHandle& progress);

// Checks the tolerance first (finite, 0.000001..0.01, else
// "生产导出：成品简化公差须在 0.000001..0.01 mm"; nothing is evaluated), then write_finished_stl
// with simplification.
std::expected<FinishedStl, session::SessionError> export_simplified_finished_stl(
    const ProductionJob& job, const StlTarget& target, const session::ProgressHandle& progress,
    double tolerance);

// export_finished_stl on a fresh progress handle of its own, where nobody watches or cancels.
std::expected<ExchangeStlSummary, session::SessionError> export_finished_stl_unobserved(
    const ProductionJob& job, const StlTarget& target);

}  // namespace ov::production
