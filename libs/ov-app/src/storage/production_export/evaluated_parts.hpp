// The evaluated mode of the exchange solid evaluation: the production tree's Booleans.
#pragma once

#include <expected>
#include <vector>

#include "ov-app/progress.hpp"
#include "ov-app/session_error.hpp"
#include "ov-app/storage/production_export.hpp"
#include "ov-app/storage/production_export/face_provenance.hpp"

namespace ov::app {

// The finished parts of an evaluated (not native) job. A tree without nodes gives no parts.
std::expected<std::vector<ExchangePart>, SessionError> evaluated_exchange_parts(
    const ProductionJob& job, const ProgressHandle& progress);

}  // namespace ov::app
