// The evaluated mode until the production tree evaluation is built: the checks that precede it,
// then a refusal, so an evaluated export fails plainly instead of writing an empty model.
#include "evaluated_parts.hpp"

#include "ov-app/storage/production_export/errors.hpp"
#include "ov-scene/render_tree.hpp"

namespace ov::app {

std::expected<std::vector<ExchangePart>, SessionError> evaluated_exchange_parts(
    const ProductionJob& job, const ProgressHandle& /*progress*/) {
  job.set_scheduler_report(std::nullopt);
  if (job.sources.render_tree.empty()) return std::vector<ExchangePart>{};
  if (auto valid = scene::validate_render_tree(job.sources); !valid)
    return std::unexpected(production_export_error(valid.error()));
  return std::unexpected(production_export_error("实体求值导出尚未可用；请使用原版网格导出"));
}

}  // namespace ov::app
