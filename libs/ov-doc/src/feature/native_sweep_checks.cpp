// Value and source checks of the native sweep kind.
#include <cmath>
#include <set>

#include "check_helpers.hpp"
#include "ov-doc/feature/native_sweep.hpp"
#include "ov-doc/feature/value_checks.hpp"

namespace ov::doc::feature {

namespace {
constexpr std::string_view k_mode_message = "Pipe/Rail 模式、导轨数量、缩放或视图方向无效";
constexpr std::string_view k_keys_message = "多截面需按导轨控制点行号递增，首行 0，至少两个截面";
}  // namespace

// Rows must rise strictly, so a repeated row fails. An empty or single-entry list passes, which is
// why the caller checks the size itself.
bool native_sweep::section_rows_increasing(std::span<const SweepSectionKey> keys) {
  for (std::size_t i = 1; i < keys.size(); ++i)
    if (!(keys[i - 1].row < keys[i].row)) return false;
  return true;
}

// A pipe is settled completely in the first branch; everything after it concerns rails.
CheckResult NativeSweepParameters::validate() const {
  if (const auto* pipe = std::get_if<Pipe>(&value)) {
    // A pipe takes circular, single or blended sections; symmetric and multiple ones are refused
    // here.
    const bool sections_ok =
        std::holds_alternative<SweepSections::Circular>(pipe->sections.value) ||
        std::holds_alternative<SweepSections::Single>(pipe->sections.value) ||
        std::holds_alternative<SweepSections::Blend>(pipe->sections.value);
    if (!(checks::finite_in(pipe->scale, 0.0001, 100000.0) &&
          is_valid_view_matrix(pipe->inverse_view) && sections_ok))
      return checks::fail(k_mode_message);
    return {};
  }
  const auto& rail = std::get<Rail>(value);
  // Only finiteness is required of the fallback normal, so its length is not tested.
  const auto& n = rail.fallback_normal;
  if (!(is_valid_view_matrix(rail.view_matrix) && std::isfinite(n[0]) && std::isfinite(n[1]) &&
        std::isfinite(n[2])))
    return checks::fail(k_mode_message);
  const std::uint32_t g = rail.guide_count;
  // Starts as false so that a mode value matching no case is refused.
  bool guides_ok = false;
  switch (rail.mode) {
    case RailSweepMode::keep_height:
    case RailSweepMode::keep_size:
      guides_ok = g == 2;
      break;
    case RailSweepMode::proportional:
      // Four rails leave no room for a vertical anchor other than the minimum.
      guides_ok = g >= 2 && g <= 4 && (g != 4 || rail.anchor_y == SectionAnchor::minimum);
      break;
    case RailSweepMode::single_longitudinal:
    case RailSweepMode::single_transverse:
    case RailSweepMode::single_around_origin:
    case RailSweepMode::single_around_centroid:
      guides_ok = g == 1;
      break;
  }
  if (!guides_ok) return checks::fail(k_mode_message);
  if (const auto* multiple = std::get_if<SweepSections::Multiple>(&rail.sections.value)) {
    const auto& keys = multiple->keys;
    // The size test must come first, because front() on an empty list is undefined. The 124 keys
    // and the 4 rails at most allowed above add up to the 128 sources that validate_sources
    // accepts.
    bool ok = keys.size() >= 2 && keys.size() <= 124 && keys.front().row == 0 &&
              native_sweep::section_rows_increasing(keys);
    for (const auto& k : keys) ok = ok && k.row <= 999999;
    if (!ok) return checks::fail(k_keys_message);
  }
  return {};
}

// Sources are numbered with the rails first, and rails and sections together must use every
// source. With 2 rails and 3 sources, a single section at index 2 gives {0, 1, 2} and passes;
// index 3 gives the right size but too large a maximum, and index 1 leaves only two members.
CheckResult native_sweep::validate_sources(const NativeSweepParameters& parameters,
                                           std::size_t source_count, std::uint64_t rails) {
  // Bounding rails here keeps the loop below short, and at least one rail means the set is never
  // empty when rbegin() is read.
  if (!(source_count >= 1 && source_count <= 128 && rails >= 1 && rails <= source_count))
    return checks::fail("扫掠须有 1..128 个来源，导轨数量不能越界");
  std::set<std::uint64_t> used;
  for (std::uint64_t r = 0; r < rails; ++r) used.insert(r);
  // The explicit reference return type avoids copying the sections out of the variant.
  const SweepSections& sections =
      std::visit([](const auto& variant) -> const SweepSections& { return variant.sections; },
                 parameters.value);
  // Circular sections match no branch and add nothing, so they pass only when the rails alone
  // account for all sources.
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, SweepSections::Single>) {
          used.insert(s.source_index);
        } else if constexpr (std::is_same_v<S, SweepSections::Blend>) {
          used.insert(s.start);
          used.insert(s.end);
        } else if constexpr (std::is_same_v<S, SweepSections::Symmetric>) {
          used.insert(s.outer);
          used.insert(s.middle);
        } else if constexpr (std::is_same_v<S, SweepSections::Multiple>) {
          for (const auto& k : s.keys) used.insert(k.source_index);
        }
      },
      sections.value);
  // The used set equals {0..n-1} exactly when it has n members and its largest is n-1.
  if (used.size() != source_count || *used.rbegin() != source_count - 1)
    return checks::fail("扫掠来源须覆盖全部导轨/截面，不能越界或包含未使用来源");
  return {};
}

}  // namespace ov::doc::feature
