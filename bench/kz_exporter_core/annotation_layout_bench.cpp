// Hit tests of 10,000 annotations laid out in one frame, as the layout does when it looks for
// the topmost annotation under the pointer: a mix of tables, unstyled texts and styled
// multi-line texts measured character by character. The text measure is a fixed-advance stand-in
// for the toolkit's (its cost is the toolkit's glyph lookup, measured by the window's benchmarks).
// A second run sets the styled texts in system fonts already loaded, as a document whose
// annotations use a few installed fonts does once they are in the atlas.

#include <benchmark/benchmark.h>

#include "annotation_fixture.hpp"
#include "kz-exporter/ui/annotations/text_tool.hpp"
#include "kz-exporter/ui/annotations/text_tool/font_definitions.hpp"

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

// Lays out the whole list once a frame, topmost annotation first.
void hit_test_each_frame(benchmark::State& state, const std::vector<ov::views::TextAnnotation>& list,
                         ov::exporter::UiContext& ui) {
  const FixedMeasure measure;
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

void BM_HitTestAnnotationsPerFrame(benchmark::State& state) {
  const auto list = ov::bench::many_annotations(static_cast<std::size_t>(state.range(0)));
  ov::exporter::UiContext ui;
  hit_test_each_frame(state, list, ui);
}
BENCHMARK(BM_HitTestAnnotationsPerFrame)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_HitTestSystemFontAnnotationsPerFrame(benchmark::State& state) {
  constexpr std::size_t kLoadedFonts = 8;
  auto list = ov::bench::many_annotations(static_cast<std::size_t>(state.range(0)));
  text_tool::FontDefinitions definitions;
  definitions.proportional = {"noto-sans-cjk", "dejavu-sans"};
  for (const auto& name : definitions.proportional) {
    definitions.fonts.push_back({name, std::make_shared<const std::vector<std::uint8_t>>(), 0});
  }
  for (std::size_t i = 0; i < kLoadedFonts; ++i) {
    const std::string name =
        "sysfont:system:/usr/share/fonts/truetype/font" + std::to_string(i) + ".ttf:0";
    definitions.fonts.push_back({name, std::make_shared<const std::vector<std::uint8_t>>(), 0});
    std::vector<std::string> family{name};
    family.insert(family.end(), definitions.proportional.begin(), definitions.proportional.end());
    definitions.families.emplace(name, std::move(family));
  }
  std::size_t styled = 0;
  for (auto& annotation : list) {
    if (annotation.style) {
      annotation.style->font = std::next(definitions.families.begin(),
                                         static_cast<std::ptrdiff_t>(styled++ % kLoadedFonts))
                                   ->first;
    }
  }
  ov::exporter::UiContext ui;
  ui.memory.store(text_tool::current_font_definitions_id(), std::move(definitions));
  hit_test_each_frame(state, list, ui);
}
BENCHMARK(BM_HitTestSystemFontAnnotationsPerFrame)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
