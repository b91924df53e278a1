// The preview's per-view dispatch over a stand-in GPU and CPU: fallback texts, the retry of a
// budget refusal, the diagnostic lines, the renderer note and statistics, and the alpha channel
// recovered from the black and white renders.
#include "kz-exporter/ui/preview/render_dispatch.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace ov::exporter {
namespace {

using GpuAnswer = std::expected<RgbaPixels, std::string>;

// A dispatch over fakes: the GPU answers from a queue, the CPU fills every pixel with the
// background plus a fixed offset, or fails with `cpu_failure`.
struct Harness {
  session::Session session;
  ExportSettings settings;
  PreviewRendererNote note;
  std::optional<Json> stats;
  std::vector<std::string> lines;
  std::deque<GpuAnswer> gpu_answers;
  int gpu_calls = 0;
  std::vector<std::array<std::uint8_t, 3>> cpu_backgrounds;
  std::optional<std::string> cpu_failure;
  bool cancel = false;

  PreviewViewContext context(bool with_gpu, std::optional<std::string> startup = {}) {
    std::optional<PreviewGpuPath> gpu;
    if (with_gpu) {
      gpu = PreviewGpuPath{[this](ViewSlot, std::uint64_t, const views::ViewCamera&) {
                             ++gpu_calls;
                             GpuAnswer a = gpu_answers.front();
                             gpu_answers.pop_front();
                             return a;
                           },
                           [] { return std::string("Fake Adapter"); },
                           [] {
                             return Json{{"adapter", "Fake Adapter"}, {"drawCalls", 0}};
                           }};
    }
    PreviewViewContext c{session, [this] { return cancel; }, gpu, settings, 2, 1, 1, note, stats,
                         startup};
    c.cpu = [this](const session::Session&, const ExportSettings& s, std::uint8_t, std::uint8_t,
                   const views::ViewCamera&, std::uint32_t w, std::uint32_t h,
                   const PreviewCancelTest&) -> std::expected<Pixels, std::string> {
      cpu_backgrounds.push_back(s.background);
      if (cpu_failure) return std::unexpected(*cpu_failure);
      Pixels p(std::size_t{w} * h * 3, s.background[0]);
      p[0] = 40;  // first pixel: the model, the same over both backgrounds
      p[1] = 30;
      p[2] = 20;
      return p;
    };
    c.log = [this](std::string_view line) { lines.emplace_back(line); };
    return c;
  }
};

TEST(RenderDispatch, CpuFallbackTextsAndNote) {
  Harness h;
  h.cpu_failure = "c";
  EXPECT_EQ(render_preview_views(h.context(false), 1, 3, {}).error(), "CPU：c");
  EXPECT_EQ(h.lines, std::vector<std::string>{"[KZ CPU] view=3 slot=Some(1) failure: c\n"});
  EXPECT_EQ(render_preview_views(h.context(false, "t"), std::nullopt, 6, {}).error(),
            "GPU：t；CPU：c");
  EXPECT_EQ(h.lines.back(), "[KZ CPU] view=6 slot=None failure: c\n");
  EXPECT_EQ(h.note.label, "CPU");  // left as the worker set it
  EXPECT_EQ(h.note.detail, "");

  // A first failure that is not a budget refusal is not retried.
  h.gpu_answers = {std::unexpected(std::string("GPU 渲染超时，改用 CPU"))};
  EXPECT_EQ(render_preview_views(h.context(true), 0, 0, {}).error(),
            "GPU：GPU 渲染超时，改用 CPU；CPU：c");
  EXPECT_EQ(h.gpu_calls, 1);
  EXPECT_EQ(h.lines[h.lines.size() - 2],
            "[KZ GPU] view=0 slot=Some(0) first failure: GPU 渲染超时，改用 CPU\n");
  EXPECT_EQ(h.note.label, "CPU");
  EXPECT_EQ(h.note.detail, "GPU 渲染超时，改用 CPU");

  // A budget refusal is retried once; both texts, in order.
  h.gpu_calls = 0;
  h.gpu_answers = {std::unexpected(std::string("dynamic GPU budget: scene needs 9 bytes")),
                   std::unexpected(std::string("second"))};
  EXPECT_EQ(render_preview_views(h.context(true), 2, 4, {}).error(),
            "GPU：dynamic GPU budget: scene needs 9 bytes；second；CPU：c");
  EXPECT_EQ(h.gpu_calls, 2);
  EXPECT_EQ(h.lines[h.lines.size() - 2], "[KZ GPU] view=4 slot=Some(2) retry failure: second\n");
  EXPECT_EQ(h.note.detail, "dynamic GPU budget: scene needs 9 bytes；second");
  EXPECT_FALSE(h.stats);
}

TEST(RenderDispatch, GpuImagesAndTheRetryThatSucceeds) {
  Harness h;
  h.gpu_answers = {std::unexpected(std::string("GPU viewport target reserve exceeds available "
                                               "memory")),
                   RgbaPixels{1, 2, 3, 4, 5, 6, 7, 8}};
  auto image = render_preview_views(h.context(true), 0, 0, {});
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(*image, (RgbaPixels{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(h.note.label, "GPU");
  EXPECT_EQ(h.note.detail, "Fake Adapter");
  ASSERT_TRUE(h.stats);
  EXPECT_EQ((*h.stats)["adapter"], "Fake Adapter");
  EXPECT_EQ(h.lines.size(), 1u);  // only the first failure
  EXPECT_TRUE(h.cpu_backgrounds.empty());
}

TEST(RenderDispatch, CpuPairGivesPremultipliedAlpha) {
  Harness h;
  h.settings.background = {9, 9, 9};
  auto image = render_preview_views(h.context(false), 0, 0, {});
  ASSERT_TRUE(image) << image.error();
  // Pixel 0 equal in both renders keeps its colour (R 20, G 30, B 40) with alpha 255; pixel 1
  // black over black and white over white is transparent.
  EXPECT_EQ(*image, (RgbaPixels{20, 30, 40, 255, 0, 0, 0, 0}));
  EXPECT_EQ(h.cpu_backgrounds,
            (std::vector<std::array<std::uint8_t, 3>>{{0, 0, 0}, {255, 255, 255}}));
  EXPECT_EQ(h.settings.background, (std::array<std::uint8_t, 3>{9, 9, 9}));  // a copy was used

  // Differences (10, 200, 250) in R, G, B: median 200, alpha 55, colour limited to it.
  const std::uint8_t black[] = {0, 55, 60};  // B, G, R
  const std::uint8_t white[] = {250, 255, 70};
  EXPECT_EQ(*alpha_from_black_and_white(black, white), (RgbaPixels{55, 55, 0, 55}));
  const std::uint8_t three_more[] = {0, 0, 0, 1, 2, 3};
  EXPECT_EQ(alpha_from_black_and_white(black, three_more).error(), "模型图层尺寸无效");
  const std::uint8_t partial[] = {0, 0, 0, 1};
  EXPECT_EQ(alpha_from_black_and_white(partial, partial).error(), "模型图层尺寸无效");
}

TEST(RenderDispatch, WithdrawnRequests) {
  Harness h;
  h.cancel = true;
  EXPECT_EQ(render_preview_views(h.context(true), 0, 0, {}).error(), "预览已取消");
  EXPECT_EQ(h.gpu_calls, 0);
  // Withdrawn during the CPU render: no failure line, the cancellation text.
  h.cancel = false;
  auto context = h.context(false);
  context.cpu = [&](auto&&...) -> std::expected<Pixels, std::string> {
    h.cancel = true;
    return std::unexpected(std::string("图片输出已取消"));
  };
  EXPECT_EQ(render_preview_views(context, 0, 0, {}).error(), "预览已取消");
  EXPECT_TRUE(h.lines.empty());
}

TEST(RenderDispatch, SlotTextsAndViewCodes) {
  EXPECT_EQ(view_slot_text(std::nullopt), "None");
  EXPECT_EQ(view_slot_text(2), "Some(2)");
  const std::uint8_t codes[] = {0, 4, 5, 2, 1, 6, 3};
  for (std::uint64_t i = 0; i < 7; ++i) EXPECT_EQ(preview_standard_view(i), codes[i]);
}

}  // namespace
}  // namespace ov::exporter
