/*
 * Checks the hotkey code from file bytes to preview actions. parse_hky turns an HKY image into a
 * HotkeyFile, load_hotkey_file wraps it with a fallback to the default bindings, and
 * apply_ctrl_h_rule may append one binding. The resulting list goes to frame_actions, which
 * matches key events against it, and to command_key_text, which prints the keys of a command.
 * Order in that list matters to both, because an earlier binding takes a keystroke away from later
 * ones.
 */
#include "kz-exporter/ui/shell/preview_hotkeys.hpp"

#include <gtest/gtest.h>

#include "../../../../../libs/ov-export/tests/exporter_test_support.hpp"

namespace ov::exporter::preview_hotkeys {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace pa = preview_action;

// An HKY image with `signature`, a count field and the given records.
Bytes hky(std::string_view signature, std::uint32_t count,
          std::vector<HotkeyBinding> records = {}) {
  // The image is 14 signature bytes, 4 count bytes and 5 bytes per record, so two records make 14
  // + 4 + 10 = 28 bytes.
  Bytes b(signature.begin(), signature.end());
  // The count is little-endian and is written as given, not taken from records.size(), so a test
  // can declare more records than it supplies.
  for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(count >> s));
  // On disk the flags come first, then key and command, low byte first. HotkeyBinding lists them
  // as key, command, flags, which is the order in the braces of these tests.
  for (const auto& r : records) {
    b.push_back(r.flags);
    b.push_back(static_cast<std::uint8_t>(r.key));
    b.push_back(static_cast<std::uint8_t>(r.key >> 8));
    b.push_back(static_cast<std::uint8_t>(r.command));
    b.push_back(static_cast<std::uint8_t>(r.command >> 8));
  }
  return b;
}

// Folds success into the text "ok", so accepted and refused images can share one table of expected
// strings.
std::string error_of(const Bytes& bytes) {
  auto parsed = parse_hky(bytes);
  return parsed ? std::string("ok") : parsed.error();
}

// Lengths must match exactly: a missing byte and an extra byte are separate errors. For
// virtual-key bindings, keys 0 and 256 are both refused, as is the flag value 32, while
// kFlagNoInvert and a file with no records are accepted.
TEST(PreviewHotkeys, StructuralRefusals) {
  Bytes count2 = hky(kCurrentSignature, 2, {{0x41, 1, 1}, {0x42, 2, 1}});
  Bytes short_by_one(count2.begin(), count2.end() - 1);
  Bytes long_by_one = count2;
  long_by_one.push_back(0);
  // This image has no records at all, yet the expected error is CountTooLarge. The count limit
  // therefore has to be tested before the length, or the result would be Truncated.
  Bytes huge = hky(kCurrentSignature, 65536);
  Bytes non_utf8 = hky(kCurrentSignature, 0);
  // One invalid byte makes the signature unprintable as text, so the message shows all 14 bytes in
  // hex, beginning with ff.
  non_utf8[0] = 0xFF;
  struct Case {
    Bytes bytes;
    std::string error;
  } cases[] = {
      {Bytes(17, 'V'), "热键文件损坏：TooShort { actual: 17 }"},
      {short_by_one, "热键文件损坏：Truncated { expected: 28, actual: 27 }"},
      {long_by_one, "热键文件含多余尾部数据"},
      {huge, "热键文件损坏：CountTooLarge(65536)"},
      {hky("VidirUVOKey051", 0), "热键文件损坏：BadSignature(\"VidirUVOKey051\")"},
      {non_utf8, "热键文件损坏：BadSignature(\"non-utf8: ff6964697255564f4b6579303530\")"},
      {hky(kCurrentSignature, 1, {{0, 1, 1}}), "热键文件含非法修饰符或按键"},
      {hky(kCurrentSignature, 1, {{256, 1, 1}}), "热键文件含非法修饰符或按键"},
      {hky(kCurrentSignature, 1, {{0x41, 1, 32}}), "热键文件含非法修饰符或按键"},
      {hky(kCurrentSignature, 1, {{0x41, 1, kFlagNoInvert}}), "ok"},
      {hky(kCurrentSignature, 0), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.error);
}

// Files with the older signature get their commands translated while parsing: 2877 becomes 2004
// and 4016 becomes 4005, while 7 has no counterpart and stays 7. The result carries the current
// signature, so later code sees one numbering.
TEST(PreviewHotkeys, OlderNumberingIsRenumberedAndStillChecked) {
  auto parsed =
      parse_hky(hky(kOlderSignature, 3, {{0x48, 2877, 9}, {0x41, 4016, 1}, {0x42, 7, 1}}));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->signature, kCurrentSignature);
  EXPECT_EQ(parsed->count, 3u);
  EXPECT_EQ(parsed->bindings[0].command, 2004);
  EXPECT_EQ(parsed->bindings[1].command, 4005);
  EXPECT_EQ(parsed->bindings[2].command, 7);
  // Translation does not bypass validation: key 0 is refused here just as under the current
  // signature.
  EXPECT_EQ(error_of(hky(kOlderSignature, 1, {{0, 2877, 9}})), kIllegalBindingMessage);
}

TEST(PreviewHotkeys, DefaultBindings) {
  // 438 bytes fit an 18-byte header plus 84 records of 5 bytes. The list below holds only 82
  // built-in bindings, at indexes 0 to 81.
  EXPECT_EQ(default_table_bytes().size(), 438u);
  const HotkeyFile d = default_bindings();
  ASSERT_EQ(d.bindings.size(), 94u);
  EXPECT_EQ(d.count, 94u);
  EXPECT_EQ(d.bindings.front(), (HotkeyBinding{0x70, 57601, 1}));
  EXPECT_EQ(d.bindings[81], (HotkeyBinding{0x58, 9003, 5}));  // Shift+X, the last built-in one
  // Indexes 82 to 92 are eleven further bindings, and index 93 is Ctrl+H for command 2004.
  // Inserting or reordering entries shifts these positions.
  EXPECT_EQ(d.bindings[82], (HotkeyBinding{0x4E, 57600, 9}));
  EXPECT_EQ(d.bindings[92], (HotkeyBinding{0x4A, 65029, 9}));
  EXPECT_EQ(d.bindings[93], (HotkeyBinding{0x48, 2004, 9}));
  for (const auto& b : d.bindings) {
    // Command 2002 must not appear at all. Command 2004 is barred only from key 0x56, since the
    // last entry binds it to 0x48.
    EXPECT_FALSE(b.command == 2002 || (b.command == 2004 && b.key == 0x56));
  }
}

// The rule returns true only when it adds Ctrl+H for command 2004. It leaves the list alone if
// that command has any key already, or if Ctrl+H is taken by another command, here 7. When it adds
// a binding it must also raise count.
TEST(PreviewHotkeys, CtrlHRuleOnlyWhenNeeded) {
  HotkeyFile with_command{std::string(kCurrentSignature), {{0x41, 2004, 1}}, 1};
  EXPECT_FALSE(apply_ctrl_h_rule(with_command));
  HotkeyFile with_ctrl_h{std::string(kCurrentSignature), {{0x48, 7, 9}}, 1};
  EXPECT_FALSE(apply_ctrl_h_rule(with_ctrl_h));
  HotkeyFile empty;
  EXPECT_TRUE(apply_ctrl_h_rule(empty));
  EXPECT_EQ(empty.count, 1u);
}

// A KeyChord lists Ctrl, Shift, Alt and the key code. Without the virtual-key flag the key is a
// character, so 'A' implies Shift while 'a' does not, and '?' becomes Shift with 0xBF. With flag 1
// the value 0x41 is already a key code and adds no Shift. '!' passes through unchanged, without
// Shift.
TEST(PreviewHotkeys, KeyChords) {
  EXPECT_EQ(virtual_key_for_char({'a', 0, 0}), (KeyChord{false, false, false, 0x41}));
  EXPECT_EQ(virtual_key_for_char({0x41, 0, 1}), (KeyChord{false, false, false, 0x41}));
  EXPECT_EQ(virtual_key_for_char({'A', 0, 0}), (KeyChord{false, true, false, 0x41}));
  EXPECT_EQ(virtual_key_for_char({'?', 0, kFlagCtrl}), (KeyChord{true, true, false, 0xBF}));
  EXPECT_EQ(virtual_key_for_char({'\'', 0, 0}), (KeyChord{false, false, false, 0xDE}));
  EXPECT_EQ(virtual_key_for_char({'!', 0, kFlagAlt}), (KeyChord{false, false, true, '!'}));
}

KeyEvent press(std::uint16_t vk, bool ctrl = false, bool shift = false) {
  KeyEvent e;
  e.vk = vk;
  e.pressed = true;
  e.ctrl = ctrl;
  e.shift = shift;
  return e;
}

TEST(PreviewHotkeys, MatcherTurnsPressesIntoActions) {
  EXPECT_EQ(frame_actions(std::vector{press(kVkUp), press(kVkDown)}, {}),
            (std::vector<PreviewAction>{pa::SelectRelative{-1}, pa::SelectRelative{1}}));
  // The built-in arrow selection needs a plain press. With Shift held, Down does nothing until a
  // binding claims it, as the next list does.
  EXPECT_TRUE(frame_actions(std::vector{press(kVkDown, false, true)}, {}).empty());
  const std::vector<HotkeyBinding> shift_down{{kVkDown, 3201, kFlagVirtualKey | kFlagShift}};
  EXPECT_EQ(frame_actions(std::vector{press(kVkDown, false, true)}, shift_down),
            (std::vector<PreviewAction>{pa::SetView{0}}));
  KeyEvent repeat = press('F');
  repeat.repeat = true;
  KeyEvent release = press('F');
  release.pressed = false;
  const HotkeyFile d = default_bindings();
  // Five events give three actions: the repeat and the release of F add nothing, so holding the
  // key does not run the command again.
  EXPECT_EQ(frame_actions(std::vector{press('F'), repeat, release, press('G'), press('H', true)},
                          d.bindings),
            (std::vector<PreviewAction>{pa::SetView{0}, pa::Fit{}, pa::ToggleAlternateHidden{}}));
  // The first binding of a keystroke decides, even when its command has no action.
  const std::vector<HotkeyBinding> twice{{0x4E, 57600, 9}, {0x4E, 3413, 9}};
  EXPECT_TRUE(frame_actions(std::vector{press('N', true)}, twice).empty());
  // Keypad digits have no code of their own here.
  const std::vector<HotkeyBinding> keypad{{0x61, 3201, 1}};
  EXPECT_TRUE(frame_actions(std::vector{press('1')}, keypad).empty());
}

TEST(PreviewHotkeys, CharacterBindingsAndSteps) {
  // "a" is the A key without Shift and reads "a"; "A" needs Shift and reads "A".
  const std::vector<HotkeyBinding> lower{{'a', 3413, 0}};
  EXPECT_EQ(frame_actions(std::vector{press('A')}, lower), (std::vector<PreviewAction>{pa::Fit{}}));
  EXPECT_TRUE(frame_actions(std::vector{press('A', false, true)}, lower).empty());
  EXPECT_EQ(command_key_text(lower, 3413), "a");
  const std::vector<HotkeyBinding> upper{{'A', 3413, 0}};
  EXPECT_EQ(frame_actions(std::vector{press('A', false, true)}, upper).size(), 1u);
  EXPECT_EQ(command_key_text(upper, 3413), "A");
  // The logical command flag counts as Ctrl; F24 is the last function key with a code.
  KeyEvent command = press(0x87);
  command.command = true;
  const std::vector<HotkeyBinding> f24{{0x87, 3440, kFlagVirtualKey | kFlagCtrl}};
  EXPECT_EQ(frame_actions(std::vector{command}, f24), (std::vector<PreviewAction>{pa::Refresh{}}));
  EXPECT_EQ(command_key_text(f24, 3440), "Ctrl+F24");
  // Half a degree in radians and the pan step, as f32.
  EXPECT_EQ(action_for_command(3421), PreviewAction(pa::Orbit{0.008726646f, 0}));
  EXPECT_EQ(action_for_command(3430), PreviewAction(pa::Orbit{-0.008726646f, 2}));
  EXPECT_EQ(action_for_command(3403), PreviewAction(pa::Pan{0.05f, 0}));
  EXPECT_EQ(action_for_command(3400), PreviewAction(pa::Pan{0, -0.05f}));
  EXPECT_EQ(action_for_command(3101), PreviewAction(pa::SetColor{false}));
  // A command without an action gives nullopt, which is why 57600 can occupy a keystroke and still
  // produce nothing.
  EXPECT_EQ(action_for_command(57600), std::nullopt);
}

TEST(PreviewHotkeys, BindingTexts) {
  const std::vector<HotkeyBinding> b{{0x4E, 57600, 9}, {0x4E, 3413, 9}, {'G', 3413, 0},
                                     {0x74, 3413, 13}, {0x70, 1, 9},    {0x0C, 2, 1},
                                     {0x07, 3, 0},     {0x61, 4, 1},    {'a', 5, 0},
                                     {0x25, 5, 1},     {'a', 5, 0}};
  // Ctrl+N is left out because 57600 claims it earlier in the list, so the text shows only keys
  // that really reach the command. Flags 13 are virtual key 1, Shift 4 and Ctrl 8.
  EXPECT_EQ(command_key_text(b, 3413), "G / Ctrl+Shift+F5");
  EXPECT_EQ(command_key_text(b, 1), "Ctrl+F1");
  // A virtual key without a name falls back to its hex code, and a control character to its code
  // point.
  EXPECT_EQ(command_key_text(b, 2), "VK_0C");
  EXPECT_EQ(command_key_text(b, 3), "字符 U+0007");
  EXPECT_EQ(command_key_text(b, 4), "Num 1");
  // The second 'a' is identical to the first and is printed once. The others keep their list
  // order.
  EXPECT_EQ(command_key_text(b, 5), "a / ←");
  EXPECT_EQ(command_key_text(b, 6), std::nullopt);
}

TEST(PreviewHotkeys, LoadingFallsBackToTheDefaults) {
  testing::ScratchFolder folder;
  const HotkeyFile defaults = default_bindings();
  // A missing file, like no path at all, is a normal start: defaults and no notice. A file that
  // exists but cannot be used gives the same defaults plus a notice holding the parser's message.
  const auto missing = load_hotkey_file(folder.path() / kHotkeyFileName);
  EXPECT_EQ(missing.file, defaults);
  EXPECT_EQ(missing.notice, std::nullopt);
  EXPECT_EQ(load_hotkey_file(std::nullopt).file, defaults);

  const auto damaged = load_hotkey_file(folder.write("short.hky", "VidirU"));
  EXPECT_EQ(damaged.file, defaults);
  EXPECT_EQ(damaged.notice, "已保留默认快捷键：热键文件损坏：TooShort { actual: 6 }");

  // The folder itself exists but cannot be read as a file, so it counts as a failure and not as a
  // missing file.
  const auto not_a_file = load_hotkey_file(folder.path());
  EXPECT_EQ(not_a_file.file, defaults);
  EXPECT_TRUE(not_a_file.notice.has_value());

  // A good file keeps its own bindings and gains Ctrl+H.
  const Bytes one = hky(kCurrentSignature, 1, {{0x46, 3201, 1}});
  const auto loaded =
      load_hotkey_file(folder.write("one.hky", std::string(one.begin(), one.end())));
  EXPECT_EQ(loaded.notice, std::nullopt);
  EXPECT_EQ(loaded.file.bindings, (std::vector<HotkeyBinding>{{0x46, 3201, 1}, {0x48, 2004, 9}}));
  EXPECT_EQ(loaded.file.count, 2u);
}

}  // namespace
}  // namespace ov::exporter::preview_hotkeys
