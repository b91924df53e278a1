/*
 * Loads keyboard bindings from a small binary format, turns key events into preview actions and
 * produces the key labels for a command. Loading goes through parse_hky, and the built-in table is
 * serialised and sent through that same parser before this program's patches are applied. When a
 * file is missing or rejected, the defaults take its place. Matching and labelling both walk the
 * binding list from the front and let the earliest binding of a combination win, so the order of
 * the list is part of its meaning. Both keep their position in a caller-held cursor and yield one
 * result per call.
 */
#include "kz-exporter/ui/shell/preview_hotkeys.hpp"

#include <array>
#include <numbers>

#include <fmt/core.h>

#include "ov-core/utf8.hpp"
#include "ov-io/bounded_read.hpp"

namespace ov::exporter::preview_hotkeys {
namespace {

// Fields follow the order of the serialised record: flags, key, command. HotkeyBinding is filled
// as key, command, flags instead, so the positional initialisers of the two types are not
// interchangeable.
struct Record {
  std::uint8_t flags;
  std::uint16_t key;
  std::uint16_t command;
};

// The outside program's own default table, in file order.
constexpr Record kBuiltInTable[] = {
    {0x01, 0x70, 57601}, {0x0D, 0x41, 1000},  {0x09, 0x53, 57603}, {0x0D, 0x53, 57604},
    {0x01, 0x42, 1002},  {0x09, 0x5A, 57643}, {0x0D, 0x5A, 57644}, {0x05, 0x14, 2000},
    {0x00, 0x39, 2001},  {0x09, 0x43, 2002},  {0x0D, 0x43, 2003},  {0x09, 0x56, 2004},
    {0x01, 0x43, 2100},  {0x01, 0x56, 2101},  {0x01, 0x4E, 2500},  {0x00, 0x2C, 2600},
    {0x01, 0x76, 3002},  {0x01, 0x57, 3101},  {0x01, 0x51, 3100},  {0x01, 0x45, 3102},
    {0x01, 0x41, 3103},  {0x01, 0x53, 3104},  {0x01, 0x44, 3105},  {0x01, 0x46, 3201},
    {0x01, 0x52, 3202},  {0x01, 0x54, 3203},  {0x01, 0x4B, 3204},  {0x01, 0x4C, 3205},
    {0x01, 0x4D, 3206},  {0x00, 0x33, 3200},  {0x01, 0x58, 3412},  {0x01, 0x47, 3413},
    {0x01, 0x71, 3414},  {0x01, 0x20, 3600},  {0x01, 0x55, 3610},  {0x01, 0x50, 3611},
    {0x01, 0x59, 3612},  {0x01, 0x4A, 3615},  {0x01, 0x48, 4000},  {0x09, 0x26, 4100},
    {0x09, 0x28, 4103},  {0x09, 0x25, 4102},  {0x09, 0x27, 4101},  {0x0D, 0x48, 4011},
    {0x01, 0x77, 4003},  {0x01, 0x78, 4004},  {0x00, 0x30, 4006},  {0x05, 0x5A, 5000},
    {0x05, 0x57, 5001},  {0x05, 0x46, 5002},  {0x05, 0x45, 5003},  {0x05, 0x51, 5010},
    {0x05, 0x26, 5101},  {0x05, 0x28, 5102},  {0x05, 0x25, 5103},  {0x05, 0x27, 5104},
    {0x0D, 0x44, 6100},  {0x0D, 0x46, 6101},  {0x00, 0x60, 7000},  {0x01, 0x14, 7001},
    {0x00, 0x31, 7002},  {0x05, 0x41, 7004},  {0x05, 0x34, 7005},  {0x01, 0x74, 7011},
    {0x01, 0x4F, 7021},  {0x05, 0x47, 7100},  {0x01, 0x72, 7102},  {0x01, 0x73, 7103},
    {0x00, 0x35, 7104},  {0x00, 0x34, 7105},  {0x05, 0x53, 7106},  {0x00, 0x32, 7107},
    {0x0D, 0x58, 7200},  {0x05, 0x52, 8000},  {0x01, 0x7A, 8004},  {0x01, 0x5A, 8005},
    {0x05, 0x44, 8006},  {0x01, 0x75, 8012},  {0x01, 0x7B, 8100},  {0x0D, 0x56, 8120},
    {0x00, 0x36, 8124},  {0x05, 0x56, 9000},  {0x05, 0x43, 9002},  {0x05, 0x58, 9003}};

// This program's bindings, patched over the built-in table in this order.
constexpr Record kPatchedBindings[] = {
    {0x09, 0x4E, 57600}, {0x09, 0x4F, 57601}, {0x09, 0x59, 57644}, {0x01, 0x2E, 2000},
    {0x09, 0x41, 3610},  {0x01, 0x1B, 65024}, {0x09, 0x58, 65025}, {0x09, 0x43, 65026},
    {0x09, 0x56, 65027}, {0x09, 0x4B, 65028}, {0x09, 0x4A, 65029}};

// Older command numbers and their current ones; the first pair with the old number wins.
constexpr std::pair<std::uint16_t, std::uint16_t> kOlderNumbering[] = {
    {2933, 9120},  {2932, 9100},  {4082, 1100}, {2785, 4004},  {2548, 4103}, {2786, 4005},
    {2790, 4002},  {2547, 4102},  {2783, 4000}, {2787, 4006},  {2546, 4101}, {4077, 4003},
    {2545, 4100},  {2791, 4001},  {4072, 4011}, {4058, 4010},  {2845, 7034}, {2846, 7035},
    {2844, 7032},  {2847, 7036},  {2842, 7030}, {4076, 7033},  {2843, 7031}, {2800, 7021},
    {2912, 7100},  {2796, 7004},  {2945, 7103}, {2797, 7005},  {4032, 7023}, {2794, 7002},
    {3022, 7104},  {2799, 7020},  {4034, 7106}, {2913, 7101},  {2801, 7022}, {2914, 7102},
    {2798, 7006},  {2793, 7000},  {2983, 7011}, {4075, 7003},  {3023, 7105}, {2795, 7001},
    {4061, 7040},  {4059, 7010},  {2825, 6000}, {4070, 6001},  {2936, 6101}, {4053, 6004},
    {4073, 6005},  {2827, 6006},  {4074, 6007}, {2829, 6009},  {2826, 6002}, {4071, 6003},
    {2828, 6008},  {2942, 6100},  {2830, 6010}, {2878, 2000},  {2013, 3102}, {2011, 3101},
    {2941, 3105},  {2012, 3104},  {2010, 3100}, {2978, 3103},  {4016, 4005}, {4092, 9023},
    {4089, 9020},  {4091, 9022},  {4090, 9021}, {2926, 1004},  {3019, 1003}, {2865, 1000},
    {3007, 1002},  {2976, 1001},  {4018, 2400}, {2551, 5102},  {2550, 5103}, {2984, 5104},
    {2549, 5101},  {3010, 3001},  {4057, 1200}, {2875, 2002},  {4049, 2100}, {4045, 2200},
    {4084, 1102},  {4068, 1103},  {2949, 2600}, {4062, 2601},  {3015, 9300}, {2973, 9003},
    {40037, 9005}, {2968, 9001},  {2975, 9002}, {40036, 9004}, {2971, 9000}, {2940, 9030},
    {2961, 9121},  {2974, 9110},  {2979, 9111}, {2939, 9031},  {2958, 9032}, {2771, 3610},
    {2992, 3614},  {2977, 3613},  {2769, 3611}, {4093, 3617},  {2955, 3615}, {2768, 3600},
    {2934, 3601},  {4022, 3602},  {2770, 3612}, {2959, 3616},  {4017, 2401}, {4051, 2202},
    {4054, 2300},  {4085, 1101},  {4052, 2203}, {4055, 2301},  {4083, 2500}, {4050, 2101},
    {4046, 2201},  {2960, 3002},  {2944, 9010}, {2925, 8100},  {2981, 8011}, {2980, 8010},
    {2946, 8120},  {2802, 8000},  {2919, 8123}, {2805, 8004},  {4035, 8124}, {2917, 8101},
    {4033, 8005},  {2915, 8006},  {2918, 8102}, {2804, 8002},  {2803, 8001}, {2982, 8012},
    {2966, 8121},  {2920, 8122},  {2861, 8110}, {2862, 8111},  {2868, 8112}, {4060, 8003},
    {2877, 2004},  {3013, 10000}, {4031, 3509}, {4026, 3504},  {4029, 3507}, {4028, 3506},
    {4069, 3500},  {4023, 3501},  {4025, 3503}, {4030, 3508},  {4024, 3502}, {4027, 3505},
    {2879, 2001},  {2876, 2003},  {4037, 3204}, {2956, 3000},  {4036, 3206}, {2151, 3421},
    {2152, 3422},  {2153, 3423},  {2150, 3420}, {2891, 3300},  {2020, 3201}, {2889, 3310},
    {2890, 3311},  {4038, 3205},  {2131, 3401}, {2132, 3402},  {2133, 3403}, {2130, 3400},
    {2888, 3200},  {2897, 3440},  {2886, 3202}, {2160, 3430},  {2161, 3431}, {2887, 3203},
    {4004, 3441},  {2962, 3413},  {2904, 3412}, {2140, 3410},  {4086, 3414}, {2141, 3411},
    {3009, 9200},  {4014, 5002},  {4016, 5010}, {4012, 5000},  {4015, 5003}, {4013, 5001},
    {4003, 5105},  {4087, 3415}};

// Maps a number once and does not follow chains: 2785 becomes 4004 and stays there, although 4004
// is itself listed as an old number for 3441. Numbers that are not listed pass through unchanged.
std::uint16_t renumbered(std::uint16_t command) {
  for (const auto& [old_number, new_number] : kOlderNumbering) {
    if (old_number == command) return new_number;
  }
  return command;
}

// Reads a little-endian value, so the bytes 01 E1 give 0xE101, which is 57601. There is no bounds
// check; the caller must ensure that at + 1 lies inside the span.
std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::string damaged(const HotkeyFileError& error) {
  return std::string(kDamagedPrefix) + debug_form(error);
}

// Escapes quotes and backslashes only; other characters, line breaks included, are copied as they
// are.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Flag bits that make two bindings the same keystroke (0x02 does not).
constexpr std::uint8_t kChordFlags = kFlagVirtualKey | kFlagShift | kFlagCtrl | kFlagAlt;

}  // namespace

// The visitor needs an overload for each alternative of HotkeyFileError, otherwise std::visit does
// not compile. Doubled braces in the formats print single ones, as in "TooShort { actual: 5 }".
std::string debug_form(const HotkeyFileError& error) {
  struct Visitor {
    std::string operator()(const TooShort& e) const {
      return fmt::format("TooShort {{ actual: {} }}", e.actual);
    }
    std::string operator()(const BadSignature& e) const {
      return "BadSignature(" + quoted_text(e.text) + ")";
    }
    std::string operator()(const CountTooLarge& e) const {
      return fmt::format("CountTooLarge({})", e.count);
    }
    std::string operator()(const Truncated& e) const {
      return fmt::format("Truncated {{ expected: {}, actual: {} }}", e.expected, e.actual);
    }
  };
  return std::visit(Visitor{}, error);
}

// The layout is a 14-byte signature, a 32-bit little-endian count, then records of one flags byte,
// a 16-bit key and a 16-bit command. The result is all or nothing: one bad record rejects the
// whole file. A count of zero is valid and gives an empty list.
std::expected<HotkeyFile, std::string> parse_hky(std::span<const std::uint8_t> bytes) {
  const std::uint64_t length = bytes.size();
  if (length < kHeaderSize) return std::unexpected(damaged(TooShort{length}));
  const std::string_view signature(reinterpret_cast<const char*>(bytes.data()), 14);
  // The signature ends up in an error string, so bytes that are not valid UTF-8 are shown as hex
  // rather than copied into the text.
  if (!core::utf8::is_valid(signature)) {
    std::string hex = "non-utf8: ";
    for (std::size_t i = 0; i < 14; ++i) hex += fmt::format("{:02x}", bytes[i]);
    return std::unexpected(damaged(BadSignature{hex}));
  }
  const bool older = signature == kOlderSignature;
  if (signature != kCurrentSignature && !older) {
    return std::unexpected(damaged(BadSignature{std::string(signature)}));
  }
  // Each byte is widened to 32 unsigned bits before shifting; as a promoted int, a top byte of
  // 0x80 or more would be shifted into the sign bit.
  const std::uint32_t n =
      static_cast<std::uint32_t>(bytes[14]) | static_cast<std::uint32_t>(bytes[15]) << 8 |
      static_cast<std::uint32_t>(bytes[16]) << 16 | static_cast<std::uint32_t>(bytes[17]) << 24;
  // Checking the count before reserve keeps a bogus header from requesting a huge allocation. The
  // limit itself is already too large.
  if (n >= kMaxRecordCount) return std::unexpected(damaged(CountTooLarge{n}));
  // The 64-bit product cannot wrap, so the length check below really covers the reads that u16_at
  // makes without checks.
  const std::uint64_t expected = kHeaderSize + std::uint64_t{kRecordSize} * n;
  if (length < expected) return std::unexpected(damaged(Truncated{expected, length}));
  HotkeyFile file;
  file.bindings.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t at = kHeaderSize + std::size_t{kRecordSize} * i;
    file.bindings.push_back({u16_at(bytes, at + 1), u16_at(bytes, at + 3), bytes[at]});
  }
  // Surplus bytes are reported before illegal bindings, so a file with both problems gets the
  // trailing-data message.
  if (length > expected) return std::unexpected(std::string(kTrailingDataMessage));
  // Only files with the older signature are translated. Some numbers occur in both schemes, so
  // translating a current file would change its meaning.
  if (older) {
    for (auto& binding : file.bindings) binding.command = renumbered(binding.command);
  }
  for (const auto& binding : file.bindings) {
    // Flags may use just the low five bits and keys must lie in 1 to 255. The command is not
    // checked here; action_for_command ignores numbers it does not know.
    if (binding.flags > 31 || binding.key < 1 || binding.key > 255) {
      return std::unexpected(std::string(kIllegalBindingMessage));
    }
  }
  file.count = n;
  return file;
}

// Must stay in step with the layout parse_hky reads. Values are written byte by byte, low byte
// first, since Record may hold padding in memory. The first entry comes out as 01 70 00 01 E1.
std::vector<std::uint8_t> default_table_bytes() {
  std::vector<std::uint8_t> bytes(kCurrentSignature.begin(), kCurrentSignature.end());
  const auto n = static_cast<std::uint32_t>(std::size(kBuiltInTable));
  for (int shift = 0; shift < 32; shift += 8)
    bytes.push_back(static_cast<std::uint8_t>(n >> shift));
  for (const Record& r : kBuiltInTable) {
    bytes.push_back(r.flags);
    bytes.push_back(static_cast<std::uint8_t>(r.key & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(r.key >> 8));
    bytes.push_back(static_cast<std::uint8_t>(r.command & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(r.command >> 8));
  }
  return bytes;
}

// Adds Ctrl+H for kAlternateHiddenCommand unless that command already has a key or Ctrl+H is
// taken. Returns true only when a binding was added.
bool apply_ctrl_h_rule(HotkeyFile& file) {
  const KeyChord ctrl_h{true, false, false, 0x48};
  for (const auto& binding : file.bindings) {
    if (binding.command == kAlternateHiddenCommand) return false;
    // Comparing converted chords also catches a character binding: a plain 'h' with the Ctrl flag
    // becomes key 0x48 and blocks the addition.
    if (virtual_key_for_char(binding) == ctrl_h) return false;
  }
  file.bindings.push_back({0x48, kAlternateHiddenCommand, kFlagVirtualKey | kFlagCtrl});
  file.count = static_cast<std::uint32_t>(file.bindings.size());
  return true;
}

HotkeyFile default_bindings() {
  const auto bytes = default_table_bytes();
  auto parsed = parse_hky(bytes);
  HotkeyFile file = parsed ? std::move(*parsed) : HotkeyFile{};
  for (const Record& patch : kPatchedBindings) {
    // Earlier bindings on the same keystroke are removed, because next_action would find them
    // before the patch appended at the end. For example, 0x09 with 0x43 stops meaning 2002 and
    // means 65026. Other keys for the patched command remain.
    std::erase_if(file.bindings, [&](const HotkeyBinding& b) {
      return b.key == patch.key && (b.flags & kChordFlags) == (patch.flags & kChordFlags);
    });
    file.bindings.push_back({patch.key, patch.command, patch.flags});
  }
  // The list changed size after parsing, so count has to be set again; apply_ctrl_h_rule updates
  // it itself if it adds a binding.
  file.count = static_cast<std::uint32_t>(file.bindings.size());
  apply_ctrl_h_rule(file);
  return file;
}

// Does not fail: the caller gets usable bindings, plus a message when an existing file could not
// be used. A file that parses replaces the defaults entirely; kPatchedBindings is not merged into
// it, and only the Ctrl+H rule is applied.
LoadedHotkeys load_hotkey_file(const std::optional<std::filesystem::path>& file) {
  if (!file) return {default_bindings(), std::nullopt};
  std::string error;
  if (auto bytes = io::read_bounded(*file, kHotkeyFileLimit)) {
    if (auto parsed = parse_hky(*bytes)) {
      apply_ctrl_h_rule(*parsed);
      return {std::move(*parsed), std::nullopt};
    } else {
      error = parsed.error();
    }
  } else {
    error = bytes.error().text();
  }
  std::error_code status_error;
  // A file that is simply absent is a normal case and gives no message. symlink_status does not
  // follow links, so a dangling link counts as present and its read error is reported.
  if (!std::filesystem::exists(std::filesystem::symlink_status(*file, status_error))) {
    return {default_bindings(), std::nullopt};
  }
  return {default_bindings(), "已保留默认快捷键：" + error};
}

// Brings both kinds of binding to one form that can be compared with a key event. Virtual keys are
// taken as they are. Characters become the key that types them, with Shift where needed: 'a' gives
// 0x41, 'A' gives 0x41 with Shift, and '+' gives 0xBB with Shift.
KeyChord virtual_key_for_char(const HotkeyBinding& binding) {
  KeyChord chord;
  bool char_shift = false;
  if ((binding.flags & kFlagVirtualKey) != 0) {
    chord.vk = binding.key;
  } else {
    const std::uint16_t c = binding.key;
    // Characters not handled below keep their code as the key, which is right for digits: '5' is
    // 0x35 in both numberings.
    chord.vk = c;
    if (c >= 'A' && c <= 'Z') {
      char_shift = true;
    } else if (c >= 'a' && c <= 'z') {
      chord.vk = static_cast<std::uint16_t>(c - 'a' + 'A');
    } else {
      struct Pair {
        char plain, shifted;
        std::uint16_t vk;
      };
      static constexpr Pair kPunctuation[] = {{';', ':', 0xBA}, {'=', '+', 0xBB}, {',', '<', 0xBC},
                                              {'-', '_', 0xBD}, {'.', '>', 0xBE}, {'/', '?', 0xBF},
                                              {'`', '~', 0xC0}, {'[', '{', 0xDB}, {'\\', '|', 0xDC},
                                              {']', '}', 0xDD}, {'\'', '"', 0xDE}};
      for (const Pair& p : kPunctuation) {
        if (c == static_cast<std::uint16_t>(p.plain)) chord.vk = p.vk;
        if (c == static_cast<std::uint16_t>(p.shifted)) {
          chord.vk = p.vk;
          char_shift = true;
        }
      }
    }
  }
  // Shift implied by the character is combined with the flag, so 'A' needs Shift even if its
  // record does not set it.
  chord.shift = char_shift || (binding.flags & kFlagShift) != 0;
  chord.ctrl = (binding.flags & kFlagCtrl) != 0;
  chord.alt = (binding.flags & kFlagAlt) != 0;
  return chord;
}

// An empty result means the command has no effect in the preview, which is normal for many numbers
// in the built-in table.
std::optional<PreviewAction> action_for_command(std::uint16_t command) {
  using namespace preview_action;
  // 0.5 degree in radians and the pan step, as the nearest 32-bit floats.
  constexpr float kOrbitStep = static_cast<float>(std::numbers::pi / 360.0);
  constexpr float kPanStep = 0.05f;
  switch (command) {
    case 3201:
      return SetView{0};
    case 3204:
      return SetView{1};
    case 3205:
      return SetView{2};
    case 3202:
      return SetView{3};
    case 3203:
      return SetView{4};
    case 3206:
      return SetView{5};
    case 3200:
      return SetView{6};
    case 3413:
      return Fit{};
    case 3440:
      return Refresh{};
    case 57601:
      return OpenFiles{};
    case kAlternateHiddenCommand:
      return ToggleAlternateHidden{};
    case 3610:
      return CheckAllFiles{};
    case 1004:
      return ExportChecked{};
    case 65024:
      return CancelExport{};
    case 3100:
    case 3101:
    case 3102:
      return SetColor{false};
    case 3104:
    case 3105:
      return SetColor{true};
    case 3400:
      return Pan{0, -kPanStep};
    case 3401:
      return Pan{0, kPanStep};
    case 3402:
      return Pan{-kPanStep, 0};
    case 3403:
      return Pan{kPanStep, 0};
    case 3410:
      return Zoom{true};
    case 3411:
      return Zoom{false};
    case 3420:
      // Signs do not follow the numbering: 3420 is negative and 3421 positive, but 3422 is
      // positive and 3423 negative.
      return Orbit{-kOrbitStep, 0};
    case 3421:
      return Orbit{kOrbitStep, 0};
    case 3422:
      return Orbit{kOrbitStep, 1};
    case 3423:
      return Orbit{-kOrbitStep, 1};
    case 3430:
      return Orbit{-kOrbitStep, 2};
    case 3431:
      return Orbit{kOrbitStep, 2};
    default:
      return std::nullopt;
  }
}

// Returns the next action, or nothing once the events are used up. The cursor moves past an event
// before it is examined, so a later call resumes behind it and one event gives at most one action.
// Releases and auto-repeats are skipped.
std::optional<PreviewAction> next_action(ActionCursor& cursor,
                                         std::span<const HotkeyBinding> bindings) {
  while (cursor.position < cursor.events.size()) {
    const KeyEvent& event = cursor.events[cursor.position++];
    if (!event.pressed || event.repeat) continue;
    const bool any_modifier =
        event.alt || event.ctrl || event.shift || event.command_raw || event.command;
    // Unmodified Up and Down are decided before the bindings are consulted, so a binding on either
    // bare key has no effect here.
    if (!any_modifier && event.vk == kVkUp) return preview_action::SelectRelative{-1};
    if (!any_modifier && event.vk == kVkDown) return preview_action::SelectRelative{1};
    if (event.vk == 0) continue;
    // The command modifier counts as Ctrl for matching. command_raw does not enter the chord; it
    // only keeps the arrow shortcut above from firing.
    const KeyChord chord{event.ctrl || event.command, event.shift, event.alt, event.vk};
    for (const auto& binding : bindings) {
      if (virtual_key_for_char(binding) != chord) continue;
      if (auto action = action_for_command(binding.command)) return action;
      // The first binding with this chord settles the event even if its command has no action; a
      // later binding on the same chord is not tried.
      break;
    }
  }
  return std::nullopt;
}

// Drains one cursor over the events, so actions come out in the order the keys were pressed.
std::vector<PreviewAction> frame_actions(std::span<const KeyEvent> events,
                                         std::span<const HotkeyBinding> bindings) {
  std::vector<PreviewAction> actions;
  ActionCursor cursor{events, 0};
  while (auto action = next_action(cursor, bindings)) actions.push_back(*action);
  return actions;
}

namespace {

std::string virtual_key_text(std::uint16_t vk) {
  switch (vk) {
    case 0x08:
      return "Backspace";
    case 0x09:
      return "Tab";
    case 0x0D:
      return "Enter";
    case 0x13:
      return "Pause";
    case 0x14:
      return "CapsLock";
    case 0x1B:
      return "Esc";
    case 0x20:
      return "Space";
    case 0x21:
      return "PageUp";
    case 0x22:
      return "PageDown";
    case 0x23:
      return "End";
    case 0x24:
      return "Home";
    case 0x25:
      return "\u2190";
    case 0x26:
      return "\u2191";
    case 0x27:
      return "\u2192";
    case 0x28:
      return "\u2193";
    case 0x2C:
      return "PrintScreen";
    case 0x2D:
      return "Insert";
    case 0x2E:
      return "Delete";
    case 0x6A:
      return "Num *";
    case 0x6B:
      return "Num +";
    case 0x6C:
      return "Num Separator";
    case 0x6D:
      return "Num -";
    case 0x6E:
      return "Num .";
    case 0x6F:
      return "Num /";
    case 0x90:
      return "NumLock";
    case 0x91:
      return "ScrollLock";
    case 0xBA:
      return ";";
    case 0xBB:
      return "=";
    case 0xBC:
      return ",";
    case 0xBD:
      return "-";
    case 0xBE:
      return ".";
    case 0xBF:
      return "/";
    case 0xC0:
      return "`";
    case 0xDB:
      return "[";
    case 0xDC:
      return "\\";
    case 0xDD:
      return "]";
    case 0xDE:
      return "'";
    default:
      break;
  }
  // For digits and capital letters the virtual-key code equals the ASCII code, so the number can
  // be used as the character.
  if ((vk >= 0x30 && vk <= 0x39) || (vk >= 0x41 && vk <= 0x5A)) {
    return std::string(1, static_cast<char>(vk));
  }
  if (vk >= 0x60 && vk <= 0x69) return fmt::format("Num {}", vk - 0x60);
  // 0x70 is F1, hence the offset 0x6F; the range ends with 0x87 as F24.
  if (vk >= 0x70 && vk <= 0x87) return fmt::format("F{}", vk - 0x6F);
  return fmt::format("VK_{:02X}", vk);
}

// Encodes the code as UTF-8 by hand; 16 bits need three bytes at most. For example, 0xE9 becomes
// C3 A9. Lone surrogates have no valid encoding and control characters are not visible, so both
// are shown by number.
std::string character_text(std::uint16_t code) {
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
  if (surrogate || control) return fmt::format("字符 U+{:04X}", code);
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// Modifiers are taken from the flags alone, so a character binding for 'A' reads "A" without
// "Shift+", although matching it does need Shift.
std::string binding_text(const HotkeyBinding& binding) {
  std::string text;
  if ((binding.flags & kFlagCtrl) != 0) text += "Ctrl+";
  if ((binding.flags & kFlagShift) != 0) text += "Shift+";
  if ((binding.flags & kFlagAlt) != 0) text += "Alt+";
  text += (binding.flags & kFlagVirtualKey) != 0 ? virtual_key_text(binding.key)
                                                 : character_text(binding.key);
  return text;
}

}  // namespace

// Yields the label of the next binding for cursor.command, or nothing at the end of the list.
std::optional<std::string> binding_texts(TextCursor& cursor) {
  while (cursor.position < cursor.bindings.size()) {
    const HotkeyBinding& b = cursor.bindings[cursor.position++];
    const auto combination =
        std::make_tuple((b.flags & kFlagVirtualKey) != 0, (b.flags & kFlagCtrl) != 0,
                        (b.flags & kFlagShift) != 0, (b.flags & kFlagAlt) != 0, b.key);
    // Combinations are recorded before the command is compared, so those of other commands count
    // too. If one combination is bound first to 3103 and later to 3104, 3104 gets no label from
    // it, since the earlier binding wins.
    if (!cursor.seen.insert(combination).second) continue;
    if (b.command == cursor.command) return binding_text(b);
  }
  return std::nullopt;
}

// Joins the labels with " / " in binding order. The result is empty, rather than an empty string,
// when the command has no label to show.
std::optional<std::string> command_key_text(std::span<const HotkeyBinding> bindings,
                                            std::uint16_t command) {
  // One cursor serves the whole loop, because its seen set must remember combinations from earlier
  // calls.
  TextCursor cursor{bindings, 0, command, {}};
  std::optional<std::string> joined;
  while (auto text = binding_texts(cursor)) {
    if (joined) {
      *joined += " / ";
      *joined += *text;
    } else {
      joined = std::move(*text);
    }
  }
  return joined;
}

}  // namespace ov::exporter::preview_hotkeys
