// What the desktop window keeps between frames, and what a panel drawn early in a frame hands to
// one drawn later: a per-id memory of small typed records, the pass number that stamps once-only
// steps, and the per-frame facts of the toolkit (input events, open popups, hovered files,
// cursor and redraw requests). Dear ImGui's own storage holds only numbers, so the panels keep
// their records here; the window shell fills the frame facts from GLFW, tests fill them by hand.
#pragma once

#include <any>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "kz-exporter/ui/shell/preview_hotkeys.hpp"

namespace ov::exporter {

// A screen rectangle in points. The empty one contains nothing and is never drawn.
struct ScreenRect {
  float min_x = std::numeric_limits<float>::infinity();
  float min_y = std::numeric_limits<float>::infinity();
  float max_x = -std::numeric_limits<float>::infinity();
  float max_y = -std::numeric_limits<float>::infinity();

  static constexpr ScreenRect empty() { return {}; }
  bool is_empty() const { return !(min_x <= max_x && min_y <= max_y); }
  // Edges count as inside; a NaN coordinate is inside nothing.
  bool contains(float x, float y) const {
    return min_x <= x && x <= max_x && min_y <= y && y <= max_y;
  }
  float width() const { return max_x - min_x; }
  float height() const { return max_y - min_y; }
  bool operator==(const ScreenRect&) const = default;
};

// A record's address: a hashed name, or a name hashed again with a further value. Plain ids
// have the top bit clear and derived ids have it set, so the two never meet.
struct UiId {
  std::uint64_t value = 0;
  auto operator<=>(const UiId&) const = default;
};
UiId ui_id(std::string_view name);
UiId derived_id(UiId base, std::string_view part);
UiId derived_id(UiId base, std::uint64_t index);
// The id hashed again on its own (the pass stamp beside a gesture record).
UiId derived_id(UiId base);

// The record kinds. Each is its own type, so one id may carry several kinds without mixing.
struct MenuFlags {
  std::array<bool, 3> open{};  // "文件", "设置", "视图"
  bool operator==(const MenuFlags&) const = default;
};
struct MenuAnchors {
  std::array<ScreenRect, 3> rects{};
  bool operator==(const MenuAnchors&) const = default;
};
struct RectList {
  std::vector<ScreenRect> rects;
  bool operator==(const RectList&) const = default;
};
struct MenuRectList {
  std::vector<ScreenRect> rects;
  bool operator==(const MenuRectList&) const = default;
};
struct UiPoint {
  float x = 0;
  float y = 0;
  bool operator==(const UiPoint&) const = default;
};
struct PassStamp {
  std::uint64_t pass = 0;
  bool operator==(const PassStamp&) const = default;
};
struct Flag {
  bool value = false;
  bool operator==(const Flag&) const = default;
};
struct OpenTab {
  std::optional<std::uint64_t> tab;
  bool operator==(const OpenTab&) const = default;
};

// The per-id memory: records addressed by id and kind. Each access holds the lock for that
// access alone.
class UiMemory {
 public:
  template <class T>
  std::optional<T> get(UiId id) const {
    std::lock_guard lock(mutex_);
    auto found = records_.find(Key{id, typeid(T)});
    if (found == records_.end()) return std::nullopt;
    return std::any_cast<const T&>(found->second);
  }
  // What `look` returns when shown the record (nullptr when absent) in place, for a record too
  // large to copy on every use. The lock is held meanwhile: `look` must not use this memory.
  template <class T, class Look>
  decltype(auto) inspect(UiId id, Look&& look) const {
    std::lock_guard lock(mutex_);
    auto found = records_.find(Key{id, typeid(T)});
    return std::forward<Look>(look)(found == records_.end() ? nullptr
                                                            : std::any_cast<T>(&found->second));
  }
  // The record, or the kind's default when absent.
  template <class T>
  T read(UiId id, T fallback = T{}) const {
    auto value = get<T>(id);
    return value ? std::move(*value) : std::move(fallback);
  }
  template <class T>
  void store(UiId id, T value) {
    std::lock_guard lock(mutex_);
    records_.insert_or_assign(Key{id, typeid(T)}, std::any(std::move(value)));
  }
  template <class T>
  void remove(UiId id) {
    std::lock_guard lock(mutex_);
    records_.erase(Key{id, typeid(T)});
  }
  // Removes the record and returns it (none when absent).
  template <class T>
  std::optional<T> take(UiId id) {
    std::lock_guard lock(mutex_);
    auto found = records_.find(Key{id, typeid(T)});
    if (found == records_.end()) return std::nullopt;
    T value = std::any_cast<T&&>(std::move(found->second));
    records_.erase(found);
    return value;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return records_.size();
  }

 private:
  using Key = std::pair<UiId, std::type_index>;
  mutable std::mutex mutex_;
  std::map<Key, std::any> records_;
};

// The pointer buttons the panels tell apart.
enum class PointerButton : std::uint8_t { Primary, Secondary, Middle, Other };
// The unit of a wheel event's delta.
enum class WheelUnit : std::uint8_t { Points, Lines, Pages };

struct ButtonEvent {
  PointerButton button = PointerButton::Primary;
  bool pressed = false;
};
struct WheelEvent {
  float dx = 0;
  float dy = 0;
  WheelUnit unit = WheelUnit::Lines;
};
struct FocusEvent {
  bool focused = false;
};
// One input event of the frame, in the order the window system reported them. Two presses in
// one frame stay two events.
using InputEvent = std::variant<preview_hotkeys::KeyEvent, ButtonEvent, WheelEvent, FocusEvent>;

// The mouse cursor shapes the panels ask for, including those Dear ImGui lacks.
enum class CursorShape : std::uint8_t {
  Default,
  Hand,
  Crosshair,
  Grab,
  Grabbing,
  ResizeHorizontal,
  ResizeVertical,
  ResizeNwSe,
  ResizeNeSw,
  Move,
};

// The window's pixels as drawn: RGBA rows from the top.
struct Screenshot {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The toolkit facts of one frame that the panels read, and the requests they leave.
struct UiContext {
  UiMemory memory;
  // Running count of the frames (passes) of the window; 0 before the first.
  std::uint64_t pass = 0;
  std::vector<InputEvent> events;
  std::optional<std::array<float, 2>> pointer;
  bool ctrl_held = false;
  bool command_held = false;
  bool window_focused = true;
  bool popup_open = false;
  float pixels_per_point = 1.0f;
  // Files dragged over the window (GLFW on Linux reports none: drops only).
  std::vector<std::filesystem::path> hovered_files;
  // Requests of this frame, carried out by the window shell.
  CursorShape cursor = CursorShape::Default;
  std::optional<std::chrono::milliseconds> repaint_after;
  // A request to read this frame's pixels back before they are shown; the picture arrives in
  // `screenshot` in the next pass and stays there for that pass alone.
  bool screenshot_requested = false;
  std::optional<Screenshot> screenshot;

  // Starts the next pass: counts it and clears the per-frame facts, requests and the last
  // pass's screenshot.
  void begin_pass();
  // Asks for another frame within `delay` (the shortest request of the frame wins).
  void request_repaint(std::chrono::milliseconds delay);
};

// Runs a step at most once per pass: false when `id` already carries this pass's stamp,
// otherwise stamps it and returns true.
bool once_per_pass(UiContext& context, UiId id);

// Whether floating UI (a popup, the adjustment panel, a floating menu) takes the point.
bool pointer_over_floating_ui(const UiContext& context, float x, float y);

// Ids of the records the panels share.
namespace ui_ids {
inline UiId floating_menu_open() { return ui_id("floating-menu-open"); }
inline UiId bottom_menu_anchors() { return ui_id("bottom-menu-anchors"); }
inline UiId floating_menu_rects() { return ui_id("floating-menu-rects"); }
inline UiId adjustment_anchor() { return ui_id("adjustment-anchor"); }
inline UiId material_path_anchor() { return ui_id("material-path-anchor"); }
inline UiId adjustment_tab() { return ui_id("adjustment-tab"); }
inline UiId adjustment_panel_rect() { return ui_id("adjustment-panel-rect"); }
inline UiId adjustment_popup_input_frame() { return ui_id("adjustment-popup-input-frame"); }
inline UiId consolidated_adjustments() { return ui_id("consolidated-adjustments"); }
inline UiId preview_hotkey_frame() { return ui_id("kz-preview-hotkey-frame"); }
inline UiId preview_pointer_frame() { return ui_id("preview-pointer-frame"); }
}  // namespace ui_ids

}  // namespace ov::exporter
