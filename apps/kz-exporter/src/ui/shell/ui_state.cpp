/*
 * Produces 64-bit ids for UI elements by hashing, and keeps the per-pass state built on them. The
 * top bit splits ids made from names from ids derived from another id. begin_pass advances a
 * counter, and stamps stored in the UI memory count as current just while they match it, so they
 * expire without being erased.
 */
#include "kz-exporter/ui/shell/ui_state.hpp"

#include <algorithm>

namespace ov::exporter {

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr std::uint64_t kDerivedBit = 1ULL << 63;

// Takes the running hash as input, so several pieces can be chained into one.
std::uint64_t fnv1a(std::uint64_t hash, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= kFnvPrime;
  }
  return hash;
}

std::uint64_t fnv1a_u64(std::uint64_t hash, std::uint64_t value) {
  unsigned char bytes[8];
  // Bytes are taken lowest first by shifting, which makes the id independent of the machine's byte
  // order.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  return fnv1a(hash, bytes, sizeof bytes);
}

// A derived id: the base, a tag telling what kind of part follows, and the part.
UiId derive(UiId base, unsigned char tag, const void* data, std::size_t size) {
  std::uint64_t hash = fnv1a_u64(kFnvOffset, base.value);
  hash = fnv1a(hash, &tag, 1);
  hash = fnv1a(hash, data, size);
  return UiId{hash | kDerivedBit};
}

}  // namespace

// Clears the top bit that derive sets, so a named id cannot equal a derived one.
UiId ui_id(std::string_view name) {
  return UiId{fnv1a(kFnvOffset, name.data(), name.size()) & ~kDerivedBit};
}

UiId derived_id(UiId base, std::string_view part) {
  return derive(base, 's', part.data(), part.size());
}

// The tag 'n' keeps an index apart from an eight-character string with the same bytes, which is
// hashed under 's'.
UiId derived_id(UiId base, std::uint64_t index) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(index >> (8 * i));
  return derive(base, 'n', bytes, sizeof bytes);
}

UiId derived_id(UiId base) { return derive(base, 'h', nullptr, 0); }

// Raising the counter makes earlier PassStamps stale; memory itself is kept across passes.
void UiContext::begin_pass() {
  ++pass;
  events.clear();
  cursor = CursorShape::Default;
  repaint_after.reset();
  screenshot_requested = false;
  screenshot.reset();
}

void UiContext::request_repaint(std::chrono::milliseconds delay) {
  // The shortest delay wins: requests for 1000 ms and then 0 ms leave 0 ms.
  repaint_after = repaint_after ? std::min(*repaint_after, delay) : delay;
}

// The first call for an id in a pass stamps it and returns true; later ones in that pass return
// false.
bool once_per_pass(UiContext& context, UiId id) {
  if (auto stamp = context.memory.get<PassStamp>(id); stamp && stamp->pass == context.pass) {
    return false;
  }
  context.memory.store(id, PassStamp{context.pass});
  return true;
}

// An open popup or a current adjustment stamp covers the whole screen, whatever the point; the
// panel and menus block just inside their rectangles.
bool pointer_over_floating_ui(const UiContext& context, float x, float y) {
  if (context.popup_open) return true;
  if (auto stamp = context.memory.get<PassStamp>(ui_ids::adjustment_popup_input_frame());
      stamp && stamp->pass == context.pass) {
    return true;
  }
  if (auto panel = context.memory.get<ScreenRect>(ui_ids::adjustment_panel_rect());
      panel && panel->contains(x, y)) {
    return true;
  }
  if (auto menus = context.memory.get<MenuRectList>(ui_ids::floating_menu_rects())) {
    return std::ranges::any_of(menus->rects, [&](const ScreenRect& r) { return r.contains(x, y); });
  }
  return false;
}

}  // namespace ov::exporter
