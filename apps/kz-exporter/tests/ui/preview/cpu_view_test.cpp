// The preview's CPU view render on the sample ring: the three display modes, the background of
// the settings, the anti-alias reduction, and the texts of a request withdrawn at each stage.
#include "kz-exporter/ui/preview/cpu_view.hpp"

#include <gtest/gtest.h>

#include <set>

#include "../../../../../libs/ov-export/tests/sample_ring_session.hpp"

namespace ov::exporter {
namespace {

using Ring = testing::SampleRingSession;

std::size_t count_pixels(const Pixels& p, std::array<std::uint8_t, 3> bgr) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 2 < p.size(); i += 3)
    n += p[i] == bgr[0] && p[i + 1] == bgr[1] && p[i + 2] == bgr[2];
  return n;
}

TEST(CpuView, DisplayModesOfTheRing) {
  Ring ring;
  ASSERT_TRUE(ring.session);
  ExportSettings settings;
  settings.anti_alias = 1;
  settings.background = {1, 2, 3};
  const auto never = [] { return false; };
  const std::uint8_t front = 0;
  auto wires = render_view_on_cpu(*ring.session, settings, front, 0, {}, 96, 64, never);
  ASSERT_TRUE(wires) << wires.error();
  ASSERT_EQ(wires->size(), 96u * 64 * 3);
  // Only the background (bytes 3, 2, 1) and wire pixels (red 30, green 40, blue 55).
  const std::size_t background = count_pixels(*wires, {3, 2, 1});
  const std::size_t lines = count_pixels(*wires, {55, 40, 30});
  EXPECT_GT(lines, 0u);
  EXPECT_EQ(background + lines, 96u * 64);

  auto shaded = render_view_on_cpu(*ring.session, settings, front, 1, {}, 96, 64, never);
  ASSERT_TRUE(shaded) << shaded.error();
  EXPECT_EQ(count_pixels(*shaded, {55, 40, 30}), 0u);
  EXPECT_LT(count_pixels(*shaded, {3, 2, 1}), 96u * 64);  // the model covers part of it
  auto both = render_view_on_cpu(*ring.session, settings, front, 2, {}, 96, 64, never);
  ASSERT_TRUE(both) << both.error();
  EXPECT_NE(*both, *shaded);  // the wires lie over the shaded model

  // Anti-alias 2 renders at twice the size and reduces to the requested one.
  settings.anti_alias = 2;
  auto reduced = render_view_on_cpu(*ring.session, settings, front, 1, {}, 96, 64, never);
  ASSERT_TRUE(reduced) << reduced.error();
  EXPECT_EQ(reduced->size(), 96u * 64 * 3);

  EXPECT_EQ(render_view_on_cpu(*ring.session, settings, front, 1, {}, 8193, 64, never).error(),
            "预览尺寸无效");
  EXPECT_EQ(render_view_on_cpu(session::Session{}, settings, front, 1, {}, 96, 64, never).error(),
            "没有模型");
}

TEST(CpuView, BoxFilterOfFactorTwoRoundsToNearest) {
  core::CancelFlag cancel;
  Activity activity("v");
  const ViewProgress progress{"预览", cancel, activity};
  // One output pixel whose four samples have the blue values 0, 0, 255 and 255.
  const std::vector<std::uint8_t> sample = {0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0};
  EXPECT_EQ(downsample(sample, 1, 1, 2, progress)->at(0), (510 + 2) / 4);
}

TEST(CpuView, WithdrawnAtEachStage) {
  Ring ring;
  ASSERT_TRUE(ring.session);
  ExportSettings settings;
  settings.anti_alias = 2;
  // The looks at the request of a render that runs to its end.
  int total = 0;
  ASSERT_TRUE(render_view_on_cpu(*ring.session, settings, 0, 0, {}, 48, 32, [&] {
    ++total;
    return false;
  }));
  // Withdrawn at the k-th look: before the render, after the preparation, while the bands
  // render, while the wires are drawn (half way), during the reduction (the last looks).
  std::set<std::string> texts;
  std::vector<int> looks_at = {1, 2, 3, 4, 5, 6, 7, 8, total / 2, total - 1, total};
  for (int k : looks_at) {
    int looks = 0;
    auto image =
        render_view_on_cpu(*ring.session, settings, 0, 0, {}, 48, 32, [&] { return ++looks >= k; });
    ASSERT_FALSE(image) << k;
    texts.insert(image.error());
  }
  EXPECT_EQ(texts, (std::set<std::string>{"预览已取消", "图片输出已取消",
                                          "图片渲染已取消或场景不能渲染"}));
}

}  // namespace
}  // namespace ov::exporter
