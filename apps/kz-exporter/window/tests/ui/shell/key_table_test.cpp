// The keys GLFW reports, as the virtual-key codes the preview hotkeys compare.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "kz-exporter/ui/shell/window_shell.hpp"

namespace ov::exporter {
namespace {

// GLFW numbers printable keys by their ASCII characters and the others from 256 up. Letters and
// digits therefore keep their numbers, while a semicolon, 59 in GLFW, has to become 0xBA.
TEST(KeyTable, GlfwKeysToVirtualKeys) {
  struct Case {
    int key;
    // 0 means the key has no code.
    std::uint16_t vk;
  };
  // The function keys are checked at the ends of their range: F1 is 0x70, F12 is 0x70 + 11 = 0x7B,
  // F24 is 0x70 + 23 = 0x87, and F25, one past it, gives 0.
  const Case cases[] = {
      {GLFW_KEY_A, 0x41},
      {GLFW_KEY_Z, 0x5A},
      {GLFW_KEY_0, 0x30},
      {GLFW_KEY_9, 0x39},
      {GLFW_KEY_F1, 0x70},
      {GLFW_KEY_F12, 0x7B},
      {GLFW_KEY_F24, 0x87},
      {GLFW_KEY_F25, 0},
      {GLFW_KEY_DOWN, 0x28},
      {GLFW_KEY_UP, 0x26},
      {GLFW_KEY_LEFT, 0x25},
      {GLFW_KEY_RIGHT, 0x27},
      {GLFW_KEY_ESCAPE, 0x1B},
      {GLFW_KEY_TAB, 0x09},
      {GLFW_KEY_BACKSPACE, 0x08},
      {GLFW_KEY_ENTER, 0x0D},
      {GLFW_KEY_SPACE, 0x20},
      {GLFW_KEY_INSERT, 0x2D},
      {GLFW_KEY_DELETE, 0x2E},
      {GLFW_KEY_HOME, 0x24},
      {GLFW_KEY_END, 0x23},
      {GLFW_KEY_PAGE_UP, 0x21},
      {GLFW_KEY_PAGE_DOWN, 0x22},
      {GLFW_KEY_SEMICOLON, 0xBA},
      {GLFW_KEY_COMMA, 0xBC},
      {GLFW_KEY_BACKSLASH, 0xDC},
      {GLFW_KEY_SLASH, 0xBF},
      {GLFW_KEY_LEFT_BRACKET, 0xDB},
      {GLFW_KEY_RIGHT_BRACKET, 0xDD},
      {GLFW_KEY_GRAVE_ACCENT, 0xC0},
      {GLFW_KEY_MINUS, 0xBD},
      {GLFW_KEY_PERIOD, 0xBE},
      {GLFW_KEY_EQUAL, 0xBB},
      {GLFW_KEY_APOSTROPHE, 0xDE},
      // Keypad digits and keys, and anything else, have no code here.
      {GLFW_KEY_KP_0, 0},
      {GLFW_KEY_KP_9, 0},
      {GLFW_KEY_KP_ENTER, 0},
      {GLFW_KEY_LEFT_SHIFT, 0},
      {GLFW_KEY_PRINT_SCREEN, 0},
      {GLFW_KEY_UNKNOWN, 0},
  };
  // One expectation serves every row, so a mismatch prints the GLFW key number to tell which row
  // failed.
  for (const Case& c : cases) EXPECT_EQ(virtual_key_of_glfw(c.key), c.vk) << c.key;
}

}  // namespace
}  // namespace ov::exporter
