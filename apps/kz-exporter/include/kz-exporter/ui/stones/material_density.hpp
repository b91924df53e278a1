// The metal alloys the stone sheet weighs its metal in: the twelve presets with their reference
// densities, the texts of the alloy chooser and the rule that turns a changed choice into the
// request the application applies. The chosen alloy of a document is its `MetalChoice`.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ov-schedule/stone_table.hpp"

namespace ov::exporter::material_density {

// One row of the alloy table.
struct Alloy {
  std::string_view chinese;
  std::string_view english;
  std::string_view short_english;
  double density = 0;  // g/cm³
};

inline constexpr std::array<Alloy, 12> kAlloys{{
    {"足金 / 24K", "24K Gold", "24K Gold", 19.32},
    {"22K 黄金", "22K Yellow Gold", "22K Yellow", 17.8},
    {"18K 黄金", "18K Yellow Gold", "18K Yellow", 15.5},
    {"18K 玫瑰金", "18K Rose Gold", "18K Rose", 15.3},
    {"18K 白金", "18K White Gold", "18K White", 15.7},
    {"14K 黄金", "14K Yellow Gold", "14K Yellow", 13.4},
    {"14K 玫瑰金", "14K Rose Gold", "14K Rose", 13.3},
    {"14K 钯白金", "14K Palladium White Gold", "14K Pd-W", 14.5},
    {"Pt950 铂铱", "Pt950 Platinum-Iridium", "Pt950-Ir", 20.0},
    {"Pt960 铂钌", "Pt960 Platinum-Ruthenium", "Pt960-Ru", 20.62},
    {"925 银", "925 Sterling Silver", "925 Silver", 10.39},
    {"足银", "Fine Silver", "Fine Silver", 10.49},
}};

inline constexpr std::string_view kCustomChinese = "自定义";
inline constexpr std::string_view kCustomEnglish = "Custom";
// The custom density's range (g/cm³) and drag speed per pixel.
inline constexpr double kMinCustomDensity = 0.000001;
inline constexpr double kMaxCustomDensity = 100.0;
inline constexpr float kCustomDensitySpeed = 0.01f;
inline constexpr std::string_view kDensitySuffix = " g/cm³";

// The preset of a choice when it names a row of the table; none for a custom density or an
// index past the table.
std::optional<std::size_t> preset_of(const schedule::MetalChoice& choice);

// The list entry of alloy `index`: its name, three spaces, the density with two decimals and
// " g/cm³" ("925 银   10.39 g/cm³").
std::string alloy_entry_label(std::size_t index, bool english);
// The custom entry: "自定义" or "Custom".
std::string_view custom_entry_label(bool english);

// The chooser's closed text: the preset's Chinese name, else "自定义".
std::string_view alloy_closed_text(const schedule::MetalChoice& choice);
// The chooser's hover text: the closed text, " · 参考密度 ", the density with three decimals and
// " g/cm³；可按实际合金调整".
std::string alloy_tooltip(const schedule::MetalChoice& choice);

// The custom density kept within its range (NaN gives the smallest density).
double clamp_custom_density(double density);

// Compares the choice after the chooser with the one before it. When the preset changed (to or
// from custom, or to another index) or the density changed, a preset choice first takes its
// table density and the result is the request to apply; otherwise none. Choosing the custom
// entry keeps the density of the alloy chosen before.
std::optional<schedule::MetalChoice> alloy_change_request(const schedule::MetalChoice& before, schedule::MetalChoice& after);

}  // namespace ov::exporter::material_density
