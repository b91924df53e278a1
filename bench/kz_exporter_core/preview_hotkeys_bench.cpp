// The preview hotkeys of one frame: 1,000 key events (presses, repeats and releases of bound and
// unbound keys with and without modifiers) matched against the 94 default bindings, and the key
// texts of the view strip's eleven commands.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "kz-exporter/ui/shell/preview_hotkeys.hpp"

namespace hk = ov::exporter::preview_hotkeys;

namespace {

std::vector<hk::KeyEvent> frame_events(std::size_t count) {
  // Bound letters and function keys, arrows, and keys no default binds.
  constexpr std::array<std::uint16_t, 10> keys{'F',  'G',  'H', 0x70, 0x74,
                                               0x26, 0x28, 'Q', 0x2E, '7'};
  std::vector<hk::KeyEvent> events;
  events.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    hk::KeyEvent e;
    e.vk = keys[i % keys.size()];
    e.pressed = i % 7 != 3;
    e.repeat = i % 11 == 5;
    e.ctrl = i % 5 == 1;
    e.shift = i % 3 == 2;
    events.push_back(e);
  }
  return events;
}

void BM_NextActionOverAFrame(benchmark::State& state) {
  const hk::HotkeyFile bindings = hk::default_bindings();
  const auto events = frame_events(static_cast<std::size_t>(state.range(0)));
  std::size_t actions = 0;
  for (auto _ : state) {
    hk::ActionCursor cursor{events, 0};
    while (auto action = hk::next_action(cursor, bindings.bindings)) {
      benchmark::DoNotOptimize(*action);
      ++actions;
    }
  }
  state.counters["actions/frame"] =
      static_cast<double>(actions) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NextActionOverAFrame)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_ViewStripKeyTexts(benchmark::State& state) {
  const hk::HotkeyFile bindings = hk::default_bindings();
  constexpr std::array<std::uint16_t, 11> commands{3201, 3204, 3205, 3202, 3203, 3206,
                                                   3200, 3413, 3101, 3105, 2004};
  for (auto _ : state) {
    for (std::uint16_t command : commands) {
      benchmark::DoNotOptimize(hk::command_key_text(bindings.bindings, command));
    }
  }
}
BENCHMARK(BM_ViewStripKeyTexts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
