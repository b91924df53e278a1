// The checks of the native sweep kind: its values, and which sources it uses as rails and
// sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ov-doc/feature/check_result.hpp"
#include "ov-doc/feature/sweep_records.hpp"

namespace ov::doc::feature::native_sweep {

// True when the keys' rows increase strictly from key to key.
bool section_rows_increasing(std::span<const SweepSectionKey> keys);

// The source rule, after the values passed: 1..128 sources with 1..n rails, and the rails
// (sources 0..rails-1) together with the section indices naming exactly the sources 0..n-1.
// The recipe check passes rails = 1 for a pipe and guide_count for a rail.
CheckResult validate_sources(const NativeSweepParameters& parameters, std::size_t source_count,
                             std::uint64_t rails);

}  // namespace ov::doc::feature::native_sweep
