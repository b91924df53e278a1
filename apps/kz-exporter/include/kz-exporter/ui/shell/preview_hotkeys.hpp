// The preview's keyboard shortcuts: the reader of VidirUVO hotkey files (HKY, a binary Windows
// accelerator table), the built-in default bindings, the comparable form of a binding (virtual
// key plus Ctrl, Shift and Alt), the matcher that turns a frame's key presses into preview
// actions, and the display texts of the keystrokes bound to a command.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "kz-exporter/ui/preview/preview_action.hpp"

namespace ov::exporter::preview_hotkeys {

// Signatures of the two HKY layouts; older files number their commands differently.
inline constexpr std::string_view kCurrentSignature = "VidirUVOKey050";
inline constexpr std::string_view kOlderSignature = "VidirUVOHotkey";
// Header: 14 signature bytes and the u32 record count; then 5 bytes per record.
inline constexpr std::size_t kHeaderSize = 18;
inline constexpr std::size_t kRecordSize = 5;
// Record counts from this value on are refused.
inline constexpr std::uint32_t kMaxRecordCount = 65536;
// The largest file the window reads: the header and 65535 records.
inline constexpr std::uint64_t kHotkeyFileLimit = 327693;

// Accelerator flag bits.
inline constexpr std::uint8_t kFlagVirtualKey = 0x01;
inline constexpr std::uint8_t kFlagNoInvert = 0x02;
inline constexpr std::uint8_t kFlagShift = 0x04;
inline constexpr std::uint8_t kFlagCtrl = 0x08;
inline constexpr std::uint8_t kFlagAlt = 0x10;

// The command of the alternate-hidden toggle, which always gets a key.
inline constexpr std::uint16_t kAlternateHiddenCommand = 2004;

inline constexpr std::string_view kDamagedPrefix = "热键文件损坏：";
inline constexpr std::string_view kTrailingDataMessage = "热键文件含多余尾部数据";
inline constexpr std::string_view kIllegalBindingMessage = "热键文件含非法修饰符或按键";

// One binding as the file stores it: a virtual key (flag 0x01) or a character code.
struct HotkeyBinding {
  std::uint16_t key = 0;
  std::uint16_t command = 0;
  std::uint8_t flags = 0;
  friend bool operator==(const HotkeyBinding&, const HotkeyBinding&) = default;
};

// A parsed file: the signature is always the current one, `count` the file's record count (the
// list's length after any change of the list).
struct HotkeyFile {
  std::string signature{kCurrentSignature};
  std::vector<HotkeyBinding> bindings;
  std::uint32_t count = 0;
  friend bool operator==(const HotkeyFile&, const HotkeyFile&) = default;
};

// The structural faults of a file, in the order they are checked.
struct TooShort {
  std::uint64_t actual = 0;
};
struct BadSignature {
  std::string text;  // the 14 characters, or "non-utf8: " and 28 hexadecimal digits
};
struct CountTooLarge {
  std::uint32_t count = 0;
};
struct Truncated {
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
};
using HotkeyFileError = std::variant<TooShort, BadSignature, CountTooLarge, Truncated>;

// The debug form: "TooShort { actual: 5 }", "BadSignature(\"VidirUVOKey051\")",
// "CountTooLarge(70000)", "Truncated { expected: 23, actual: 20 }".
std::string debug_form(const HotkeyFileError& error);

// A binding's keystroke as the keyboard produces it; equal chords are the same keystroke.
struct KeyChord {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  std::uint16_t vk = 0;
  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

// Parses a whole HKY file. Errors: "热键文件损坏：" + the debug form for a short file, a bad
// signature, a count of 65536 or more and a short record table; "热键文件含多余尾部数据" for
// bytes after the records; "热键文件含非法修饰符或按键" for flags above 31 or a key outside
// 1..255 (checked after older command numbers are renumbered).
std::expected<HotkeyFile, std::string> parse_hky(std::span<const std::uint8_t> bytes);

// The built-in table with this program's eleven bindings patched in and Ctrl+H for the
// alternate-hidden toggle: 94 bindings.
HotkeyFile default_bindings();

// The built-in table as the 438 bytes of an HKY file.
std::vector<std::uint8_t> default_table_bytes();

// Appends Ctrl+H → 2004 unless some binding already has command 2004 or is exactly Ctrl+H;
// `count` follows the list. True when appended.
bool apply_ctrl_h_rule(HotkeyFile& file);

// The file's name in the user data folder.
inline constexpr std::string_view kHotkeyFileName = "hotkeys.hky";

// The window's bindings and the notice of a file that exists but could not be used.
struct LoadedHotkeys {
  HotkeyFile file;
  std::optional<std::string> notice;
};

// Reads `file` (a regular file of at most kHotkeyFileLimit bytes) and applies the Ctrl+H rule.
// No file (or no user data folder): the defaults, silently. A file that exists but cannot be
// read or parsed: the defaults and "已保留默认快捷键：" + the error text.
LoadedHotkeys load_hotkey_file(const std::optional<std::filesystem::path>& file);

// The comparable keystroke of a binding: virtual keys as stored, characters turned into the key
// that types them on a US keyboard (with Shift where the character needs it).
KeyChord virtual_key_for_char(const HotkeyBinding& binding);

// One keyboard event of a frame as the window shell reports it. `vk` is the virtual-key code of
// the key (0 when the key has none); the two command flags are the GUI layer's raw command key
// and its logical command modifier.
struct KeyEvent {
  std::uint16_t vk = 0;
  bool pressed = false;
  bool repeat = false;
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool command_raw = false;
  bool command = false;
};

// Virtual-key codes of the keys the matcher reads directly.
inline constexpr std::uint16_t kVkUp = 0x26;
inline constexpr std::uint16_t kVkDown = 0x28;

// Position in a frame's events; `next_action` moves it past the event that produced an action,
// or to the end.
struct ActionCursor {
  std::span<const KeyEvent> events;
  std::size_t position = 0;
};

// The next action bound to a key press of the frame, or none when the events are used up. The
// Up and Down arrows without any modifier select the previous and next document whatever the
// bindings say; repeats and releases are skipped; the first binding with the event's keystroke
// decides, and a command without an action makes that event yield nothing.
std::optional<PreviewAction> next_action(ActionCursor& cursor,
                                         std::span<const HotkeyBinding> bindings);

// All actions of a frame, in press order.
std::vector<PreviewAction> frame_actions(std::span<const KeyEvent> events,
                                         std::span<const HotkeyBinding> bindings);

// The action of a command number, or none.
std::optional<PreviewAction> action_for_command(std::uint16_t command);

// Position in the bindings for the texts of one command; keystrokes already met (in the stored
// form: virtual-key flag, Ctrl, Shift, Alt, key) are not shown again.
struct TextCursor {
  std::span<const HotkeyBinding> bindings;
  std::size_t position = 0;
  std::uint16_t command = 0;
  std::set<std::tuple<bool, bool, bool, bool, std::uint16_t>> seen;
};

// The next display text of a keystroke bound to the cursor's command ("Ctrl+Shift+F5", "a",
// "字符 U+0007"), or none at the end.
std::optional<std::string> binding_texts(TextCursor& cursor);

// Every text of the command joined with " / "; none when nothing is bound to it.
std::optional<std::string> command_key_text(std::span<const HotkeyBinding> bindings,
                                            std::uint16_t command);

}  // namespace ov::exporter::preview_hotkeys
