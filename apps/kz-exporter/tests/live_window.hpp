// The built kz-exporter driven as a user drives it: started on a virtual screen of its own,
// its window focused once it is ready, then pointer input from xdotool, with the smoke mode's
// live state file and screen dumps taken between the steps. Used by the window tests that need
// the real program's frame loop.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../../libs/ov-export/tests/exporter_test_support.hpp"
#include "virtual_screen.hpp"

namespace ov::exporter::testing {

// Whether the virtual screen, xdotool and xwd are installed.
inline bool live_window_available() {
  return virtual_screen_available() && ::access("/usr/bin/xdotool", X_OK) == 0 &&
         ::access("/usr/bin/xwd", X_OK) == 0;
}

// Starts the program with `args` (its output folder is $KZ_OUT, the scratch folder's "out"),
// waits up to 90 s for the shell condition `ready`, focuses the window, runs `actions` and ends
// the program. In `actions`, `snap NAME` copies the live state file to $KZ_OUT/NAME.json and
// `dump NAME` writes the screen to $KZ_OUT/NAME.xwd once it has settled (two dumps a quarter
// second apart agree, for at most five seconds): on a loaded machine a frame can come late, and
// a screen that never changes, the fault such a test looks for, settles at once. A run whose window never became ready (a
// loaded machine) is tried again, up to three times. Returns whether one run got through.
inline bool drive_window(const ScratchFolder& folder, const std::vector<std::string>& args,
                         const std::string& ready, const std::string& actions) {
  const std::filesystem::path out = folder.path() / "out";
  const std::filesystem::path marker = folder.path() / ".driven";
  const std::string script =
      "snap() { cp \"$KZ_OUT/ui-preview-state.json\" \"$KZ_OUT/$1.json\"; }; "
      "dump() { f=\"$KZ_OUT/$1.xwd\"; xwd -root -silent > \"$f\"; n=0; "
      "while [ $n -lt 20 ]; do sleep 0.25; xwd -root -silent > \"$f.next\"; "
      "if cmp -s \"$f\" \"$f.next\"; then break; fi; mv \"$f.next\" \"$f\"; n=$((n+1)); "
      "done; rm -f \"$f.next\"; }; "
      "\"$0\" \"$@\" 2>\"$KZ_ERR\" & pid=$!; i=0; up=0; "
      "while [ $i -lt 900 ] && kill -0 $pid 2>/dev/null; do "
      "if " + ready + "; then up=1; break; fi; sleep 0.1; i=$((i+1)); done; "
      "if [ $up = 0 ]; then kill $pid 2>/dev/null; wait $pid; exit 1; fi; "
      "w=$(xdotool search --name 'JCD' 2>/dev/null | head -n 1); "
      "xdotool windowfocus --sync \"$w\"; sleep 0.5; " +
      actions + "\n: > \"$KZ_MARK\"; kill $pid 2>/dev/null; wait $pid";
  std::error_code ignored;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::filesystem::remove_all(out, ignored);
    std::filesystem::create_directories(out, ignored);
    run_on_virtual_screen(folder, script, args,
                          {"KZ_OUT=" + out.string(), "KZ_MARK=" + marker.string()}, std::nullopt);
    if (std::filesystem::exists(marker)) return true;
  }
  return false;
}

// The shell condition of a smoke run whose live state shows all `views` viewports rendered.
inline std::string views_ready(int views) {
  std::string flags;
  for (int i = 0; i < views; ++i) flags += i == 0 ? "true" : ",true";
  return "grep -q '\"document_view_ready\":\\[" + flags +
         "' \"$KZ_OUT/ui-preview-state.json\" 2>/dev/null";
}

}  // namespace ov::exporter::testing
