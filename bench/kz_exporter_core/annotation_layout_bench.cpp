// Hit tests of 10,000 annotations laid out in one frame, as the layout does when it looks for
// the topmost annotation under the pointer: a mix of tables, unstyled texts and styled
// multi-line texts measured character by character. The text measure is a fixed-advance stand-in
// for the toolkit's (its cost is the toolkit's glyph lookup, measured by the window's benchmarks).

#include <benchmark/benchmark.h>

#include "annotation_fixture.hpp"
#include "kz-exporter/ui/text_tool.hpp"

namespace {

namespace text_tool = ov::exporter::text_tool;

class FixedMeasure : public text_tool::TextMeasure {
 public:
  bool has_family(const std::string&) const override { return false; }
  text_tool::PieceMetrics measure(const text_tool::FontFamily&, float size,
                                  std::string_view text) const override {
    return {0.55f * size * static_cast<float>(text.size()), size,
            text.empty() ? std::nullopt : std::optional<float>(0.8f * size)};
  }
};

void BM_HitTestAnnotationsPerFrame(benchmark::State& state) {
  const auto list = ov::bench::many_annotations(static_cast<std::size_t>(state.range(0)));
  const FixedMeasure measure;
  ov::exporter::UiContext ui;
  const ov::exporter::ScreenRect viewport{0, 0, 1200, 800};
  for (auto _ : state) {
    ui.begin_pass();
    std::size_t hits = 0;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      const auto rect = text_tool::annotation_rect(ui, measure, {}, *it, viewport);
      hits += rect.contains(600, 400) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HitTestAnnotationsPerFrame)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
