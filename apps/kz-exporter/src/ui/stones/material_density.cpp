/*
 * Provides the labels and density rules for choosing an alloy from kAlloys or entering a custom
 * density. An index outside the table is treated as custom by preset_of, on which the texts and
 * the change request rely.
 */
#include "kz-exporter/ui/stones/material_density.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace ov::exporter::material_density {

std::optional<std::size_t> preset_of(const schedule::MetalChoice& choice) {
  if (choice.preset && *choice.preset < kAlloys.size()) {
    return choice.preset;
  }
  return std::nullopt;
}

std::string alloy_entry_label(std::size_t index, bool english) {
  // The checked access throws for an index outside the table.
  const Alloy& alloy = kAlloys.at(index);
  return fmt::format("{}   {:.2f}{}", english ? alloy.english : alloy.chinese, alloy.density,
                     kDensitySuffix);
}

std::string_view custom_entry_label(bool english) {
  return english ? kCustomEnglish : kCustomChinese;
}

std::string_view alloy_closed_text(const schedule::MetalChoice& choice) {
  const auto preset = preset_of(choice);
  return preset ? kAlloys[*preset].chinese : kCustomChinese;
}

std::string alloy_tooltip(const schedule::MetalChoice& choice) {
  return fmt::format("{} · 参考密度 {:.3f} g/cm³；可按实际合金调整", alloy_closed_text(choice),
                     choice.density);
}

double clamp_custom_density(double density) {
  // std::clamp would hand NaN back, since its comparisons are all false, so NaN becomes the
  // minimum.
  if (std::isnan(density)) {
    return kMinCustomDensity;
  }
  return std::clamp(density, kMinCustomDensity, kMaxCustomDensity);
}

// Returns nothing when preset and density are unchanged. A valid preset overrides the density in
// `after` itself, so the caller's object changes too.
std::optional<schedule::MetalChoice> alloy_change_request(const schedule::MetalChoice& before, schedule::MetalChoice& after) {
  if (before.preset == after.preset && before.density == after.density) {
    return std::nullopt;
  }
  if (const auto preset = preset_of(after)) {
    after.density = kAlloys[*preset].density;
  }
  return after;
}

}  // namespace ov::exporter::material_density
