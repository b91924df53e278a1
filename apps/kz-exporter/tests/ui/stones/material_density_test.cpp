/*
 * Checks how a metal choice, which is an optional preset index plus a density, is shown, changed
 * and weighed. The label and tooltip helpers turn a choice into text. alloy_change_request
 * compares the choice before and after an edit and returns what to apply, or nothing. The last
 * test carries a choice through build_stone_schedule to the weight printed in the table.
 */
#include "kz-exporter/ui/stones/material_density.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "ov-schedule/document_table.hpp"

namespace ov::exporter::material_density {
namespace {

TEST(MaterialDensity, NewFileWeighsInSterlingSilver) {
  const schedule::MetalChoice fresh;
  EXPECT_EQ(alloy_closed_text(fresh), "925 银");
  EXPECT_EQ(fresh.density, 10.39);
  EXPECT_EQ(alloy_entry_label(10, false), "925 银   10.39 g/cm³");
  EXPECT_EQ(alloy_entry_label(9, true), "Pt960 Platinum-Ruthenium   20.62 g/cm³");
  EXPECT_EQ(custom_entry_label(false), "自定义");
  EXPECT_EQ(custom_entry_label(true), "Custom");
}

TEST(MaterialDensity, TooltipShowsThreeDecimals) {
  EXPECT_EQ(alloy_tooltip({0, 19.32}), "足金 / 24K · 参考密度 19.320 g/cm³；可按实际合金调整");
  EXPECT_EQ(alloy_tooltip({2, 15.5}), "18K 黄金 · 参考密度 15.500 g/cm³；可按实际合金调整");
  EXPECT_EQ(alloy_tooltip({std::nullopt, 7.25}), "自定义 · 参考密度 7.250 g/cm³；可按实际合金调整");
  // An index past the table reads as custom.
  EXPECT_EQ(alloy_closed_text({12, 1.0}), "自定义");
}

TEST(MaterialDensity, ChangedChoiceBecomesARequest) {
  // Another preset: the request carries exactly its table density.
  schedule::MetalChoice after{9, 10.39};
  // The edited choice still holds silver's 10.39, so 20.62 can only have come from the table entry
  // for preset 9.
  auto request = alloy_change_request(schedule::MetalChoice{}, after);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->preset, 9u);
  EXPECT_EQ(request->density, 20.62);

  // The same preset again: nothing to apply.
  after = schedule::MetalChoice{};
  EXPECT_FALSE(alloy_change_request(schedule::MetalChoice{}, after));

  // Custom after 18K white gold keeps its density as the starting value.
  const schedule::MetalChoice white{4, 15.7};
  after = schedule::MetalChoice{std::nullopt, white.density};
  request = alloy_change_request(white, after);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->preset, std::nullopt);
  EXPECT_EQ(request->density, 15.7);

  // A typed custom density, then back to a preset restores its table density.
  const schedule::MetalChoice custom{std::nullopt, 15.7};
  after = schedule::MetalChoice{std::nullopt, 3.5};
  EXPECT_EQ(alloy_change_request(custom, after)->density, 3.5);
  after = schedule::MetalChoice{4, 3.5};
  EXPECT_EQ(alloy_change_request(custom, after)->density, 15.7);
}

TEST(MaterialDensity, CustomDensityStaysInRange) {
  EXPECT_EQ(clamp_custom_density(0.0), kMinCustomDensity);
  EXPECT_EQ(clamp_custom_density(1e9), 100.0);
  EXPECT_EQ(clamp_custom_density(0.000001), 0.000001);
  // NaN compares false with both bounds, so an ordinary clamp would return it unchanged. It has to
  // be turned into the minimum explicitly.
  EXPECT_EQ(clamp_custom_density(std::nan("")), kMinCustomDensity);
}

TEST(MaterialDensity, MetalRowWeighsVolumeTimesDensity) {
  struct Case {
    std::size_t preset;
    double volume_mm3;
    const char* weight;
  };
  // Volumes are in mm³ and densities in g/cm³, so the product is divided by 1000: 307.9 mm³ is
  // 0.3079 cm³, times 10.39 gives 3.199, shown as 3.2 g.
  for (const Case& c : {Case{0, 1000.0, "≈19.3 g"}, Case{10, 307.9, "≈3.2 g"}}) {
    schedule::StoneSheetState state;
    state.metal = {c.preset, kAlloys[c.preset].density};
    const schedule::StoneTable table = schedule::build_stone_schedule(state, schedule::StoneSchedule{}, c.volume_mm3);
    ASSERT_FALSE(table.rows.empty());
    // The schedule has no stones, yet the table still ends with the metal row, whose weight is in
    // column 3.
    EXPECT_EQ(table.rows.back()[3], c.weight) << c.preset;
  }
}

}  // namespace
}  // namespace ov::exporter::material_density
