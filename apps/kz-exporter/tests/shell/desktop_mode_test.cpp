/*
 * Checks that run_main opens the window when no console mode is asked for, and which window
 * options it passes. The runner given to it only records its arguments, so no display is needed
 * and an empty options field means that it was not called.
 */
#include <gtest/gtest.h>

#include "kz-exporter/shell/program_start.hpp"

namespace ov::exporter {
namespace {

using Args = std::vector<std::string>;

// Runs run_main with a desktop runner that records what it was given.
struct Desktop {
  std::optional<WindowOptions> options;
  Args arguments;
  std::optional<std::string> run(const Args& args) {
    return run_main(args, [this](const WindowOptions& o, Args a) -> std::optional<std::string> {
      options = o;
      arguments = std::move(a);
      return std::nullopt;
    });
  }
};

TEST(DesktopMode, EveryCommandLineWithoutAConsoleModeOpensTheWindow) {
  // Near misses of --batch: other case, an attached value, a single dash, and the right word in
  // second place. Each goes to the window with its arguments unchanged.
  const Args cases[] = {{}, {"--BATCH"}, {"--batch=1"}, {"-batch"}, {"ring.jcd"}, {"x", "--batch"}};
  for (const Args& args : cases) {
    Desktop desktop;
    EXPECT_EQ(desktop.run(args), std::nullopt);
    ASSERT_TRUE(desktop.options) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(desktop.arguments, args);
    EXPECT_EQ(*desktop.options, (WindowOptions{"KZ · JCD 导出", 1440, 900, 1040, 680, true}));
  }
}

TEST(DesktopMode, CompactSizeAnywhereOnTheCommandLine) {
  Desktop desktop;
  desktop.run({"ring.jcd", "--ui-smoke-compact"});
  ASSERT_TRUE(desktop.options);
  // Compact starts the window at its minimum size of 1040 by 680 instead of 1440 by 900.
  EXPECT_EQ(desktop.options->width, 1040u);
  EXPECT_EQ(desktop.options->height, 680u);
  EXPECT_EQ(desktop.options->min_width, 1040u);
  EXPECT_EQ(desktop.options->min_height, 680u);

  // A window shell error is the mode's failure.
  EXPECT_EQ(run_main({}, [](const WindowOptions&,
                            Args) { return std::optional<std::string>("no display"); }),
            "no display");
}

}  // namespace
}  // namespace ov::exporter
