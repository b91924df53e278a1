/*
 * Turns pointer and key input over the slots into edits of the current document's annotation list,
 * and hands that list to the painter. annotation_interaction first runs annotation_regions, which
 * only collects requests from clicks and menus, then carries them out itself, and after that
 * continues a drag, starts one or places a new annotation. The selection, the drag and the tool
 * switches live in app.table_editor, so they last from one call to the next. The selection is a
 * document key with a list index, and paint_slot_annotations passes the index on only while that
 * key is the current document's.
 */
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

#include "kz-exporter/ui/annotations/slot_annotations.hpp"
#include "kz-exporter/ui/panels/document_pointer.hpp"
#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/panels/layout.hpp"
#include "kz-exporter/ui/panels/bottom_bar_panel.hpp"
#include "kz-exporter/ui/stones/stone_table_requests.hpp"
#include "kz-exporter/ui/annotations/text_tool/annotation_edit.hpp"
#include "kz-exporter/ui/annotations/text_tool/system_fonts.hpp"

namespace ov::exporter::annotations {
namespace {

// Lower bound for the context menu's width; both places that begin the menu set it, so the menu
// does not change size when the pointer leaves its annotation.
constexpr float kMenuMinWidth = 78.0f;
// A style font starting with this prefix is what makes annotation_catalogue scan the system fonts.
constexpr std::string_view kSystemFontPrefix = "sysfont:";

// Rectangles that do not meet give a minimum above the maximum: x ranges 0 to 10 and 20 to 30 give
// 20 to 10. The caller must therefore test the result with is_empty before using it.
ScreenRect intersect(const ScreenRect& a, const ScreenRect& b) {
  return {std::max(a.min_x, b.min_x), std::max(a.min_y, b.min_y), std::min(a.max_x, b.max_x),
          std::min(a.max_y, b.max_y)};
}

// What one run of annotation_regions found. The indices refer to the list as it was during that
// run, so they must be used before the list changes.
struct RegionRequests {
  // The whole rectangle of each annotation given a region (empty for the others).
  std::vector<ScreenRect> rects;
  // Only recorded here; annotation_interaction erases the entry after the loop over the list has
  // ended.
  std::optional<std::uint64_t> delete_request;
  std::optional<std::uint64_t> edit_request;
  std::optional<std::uint64_t> selected;
  // True in each run in which a menu is begun, not just when one of its buttons is clicked.
  bool menu_shown = false;
  // Set by a right press on a region, before the release that opens the menu.
  bool consumed = false;
};

// The first slot whose rectangle holds the point outside its view picker.
std::optional<std::size_t> slot_under(const InteractionArea& area, std::size_t drawn,
                                      std::array<float, 2> p) {
  // The bound of 4 keeps the index inside the slot arrays even if more slots are reported as
  // drawn. A point on a slot's view picker does not count as that slot.
  for (std::size_t i = 0; i < std::min<std::size_t>(drawn, 4); ++i) {
    if (area.slots[i].contains(p[0], p[1]) && !area.pickers[i].contains(p[0], p[1])) return i;
  }
  return std::nullopt;
}

// Call only after a popup has been begun successfully, since the EndPopup here closes that begin.
void show_menu(std::uint64_t index, RegionRequests& out) {
  out.menu_shown = true;
  annotation_context_menu(index, out.delete_request, out.edit_request);
  ImGui::EndPopup();
}

// One clickable region per annotation of its slot's view, the topmost first so that it takes
// the pointer where annotations overlap. Only the topmost region under the pointer can be
// hovered, so regions are measured only in the pointer's slot and down to the first that holds
// the pointer; below it only an open menu is kept.
RegionRequests annotation_regions(ExporterApp& app, UiContext& ui, const AnnotationFonts& fonts,
                                  std::uint64_t key,
                                  const std::vector<views::TextAnnotation>& annotations,
                                  const InteractionArea& area,
                                  std::optional<std::array<float, 2>> p) {
  RegionRequests out;
  out.rects.resize(annotations.size());
  // Stays empty without a pointer position. An empty optional differs from every slot number, so
  // the measuring part of the loop, which dereferences p, is then never reached.
  std::optional<std::size_t> pointer_slot;
  if (p) {
    for (std::size_t i = 0; i < 4 && !pointer_slot; ++i) {
      if (area.slots[i].contains((*p)[0], (*p)[1])) pointer_slot = i;
    }
  }
  bool found = false;
  // With no popup open there is no menu to keep, so the loop can skip annotations away from the
  // pointer without computing their ids.
  const bool any_popup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
  ImGui::PushID("annotation-regions");
  // The document key is part of each id, so equal list indices in two documents do not share a
  // menu.
  ImGui::PushID(reinterpret_cast<void*>(static_cast<std::uintptr_t>(key)));
  // Runs from the last entry to the first, because the painter draws in list order and the last
  // one lies on top. The decrement inside the test also makes an empty list end at once.
  for (std::size_t i = annotations.size(); i-- > 0;) {
    const views::TextAnnotation& a = annotations[i];
    // The slot is checked first because it indexes viewport_views.
    if (a.slot >= 4 || a.view_index != app.viewport_views[a.slot]) continue;
    if ((found || pointer_slot != a.slot) && !any_popup) continue;
    const ImGuiID id = ImGui::GetID(reinterpret_cast<void*>(static_cast<std::uintptr_t>(i)));
    if (found || pointer_slot != a.slot) {
      // ImGui shows a popup only in frames that begin it, so an open menu has to be begun here
      // even after the pointer has moved off its annotation.
      if (ImGui::IsPopupOpen(id, ImGuiPopupFlags_None)) {
        ImGui::SetNextWindowSizeConstraints(ImVec2(kMenuMinWidth, 0), ImVec2(FLT_MAX, FLT_MAX));
        if (ImGui::BeginPopupEx(id, ImGuiWindowFlags_AlwaysAutoResize |
                                        ImGuiWindowFlags_NoTitleBar |
                                        ImGuiWindowFlags_NoSavedSettings)) {
          show_menu(i, out);
        }
      }
      continue;
    }
    const ScreenRect slot = area.slots[a.slot];
    out.rects[i] = text_tool::annotation_rect(ui, fonts.measure, fonts.catalogue, a, slot);
    // The part outside the slot must not react to the pointer, while rects keeps the whole
    // rectangle for the later hit test.
    const ScreenRect region = intersect(out.rects[i], slot);
    if (region.is_empty()) continue;
    found = region.contains((*p)[0], (*p)[1]);
    const ImRect box(region.min_x, region.min_y, region.max_x, region.max_y);
    // Registers the region as the last item. BeginPopupContextItem below gets no name and so takes
    // this id, the same one that the BeginPopupEx branch uses.
    ImGui::ItemAdd(box, id);
    const bool hovered = ImGui::ItemHoverable(box, id);
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) out.edit_request = i;
    // The context popup opens on the release of the right button too, so the annotation is
    // selected in the same frame as its menu opens.
    if (hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) out.selected = i;
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) out.consumed = true;
    ImGui::SetNextWindowSizeConstraints(ImVec2(kMenuMinWidth, 0), ImVec2(FLT_MAX, FLT_MAX));
    if (ImGui::BeginPopupContextItem(nullptr, ImGuiPopupFlags_MouseButtonRight)) show_menu(i, out);
  }
  ImGui::PopID();
  ImGui::PopID();
  return out;
}

// Appends the composed text or the table draft at the press; false when there is nothing to
// place.
bool place(ExporterApp& app, std::uint64_t key, std::vector<views::TextAnnotation>& annotations,
           std::size_t slot, const ScreenRect& rect, std::array<float, 2> p) {
  // All the checks come before the first change, so a false result leaves the list and the editor
  // as they were.
  DocumentTableEditor& editor = app.table_editor;
  if (!editor.awaiting_placement) return false;
  std::optional<views::TextAnnotation> placed;
  if (editor.table_tool_on) {
    // A table draft belongs to one document; a press in another document places nothing.
    if (editor.table_document != key || !editor.working_table) return false;
    placed = text_tool::placed_table(*editor.working_table, editor.preferred_table_height, rect, p);
  } else {
    placed = text_tool::placed_text(editor.draft, rect, p);
  }
  if (!placed) return false;
  // Ties the new annotation to the slot and to the view shown there now; it is skipped whenever
  // that slot shows another view.
  placed->slot = slot;
  placed->view_index = app.viewport_views[slot];
  annotations.push_back(std::move(*placed));
  editor.active_document = key;
  // The new entry is the last one and becomes the selection: with 3 entries before, the index is
  // 3.
  editor.active_index = annotations.size() - 1;
  // One press places one annotation; the next presses place nothing until this flag is set again.
  editor.awaiting_placement = false;
  editor.clear_message();
  app.adjustment_message.reset();
  return true;
}

}  // namespace

// Scans the system fonts only when at least one current annotation names such a font, and
// otherwise gives an empty span. The span does not own the fonts it shows.
std::span<const system_fonts::SystemFont> annotation_catalogue(ExporterApp& app) {
  const std::vector<views::TextAnnotation>* annotations = current_annotations(app);
  const bool named =
      annotations != nullptr && std::ranges::any_of(*annotations, [](const views::TextAnnotation& a) {
        return a.style && a.style->font.starts_with(kSystemFontPrefix);
      });
  return named ? std::span(system_fonts::scan()) : std::span<const system_fonts::SystemFont>();
}

// Does nothing without a current list or for a slot above 3, which would index past
// viewport_views.
void paint_slot_annotations(ExporterApp& app, UiContext& ui, const AnnotationFonts& fonts,
                            std::uint64_t slot, const ScreenRect& rect) {
  const std::vector<views::TextAnnotation>* annotations = current_annotations(app);
  if (annotations == nullptr || slot >= 4) return;
  const DocumentTableEditor& editor = app.table_editor;
  SlotPaint paint{*annotations, app.viewport_views[slot], app.settings.background,
                  std::nullopt, editor.text_tool_on,      editor.table_tool_on};
  // Zero stands for no selection. The index is handed on only for the document it was set in,
  // because the same number would point at an unrelated entry elsewhere.
  if (editor.active_document != 0 && editor.active_document == current_document_key(app)) {
    paint.selected = editor.active_index;
  }
  paint_annotations(*ImGui::GetWindowDrawList(), ui, fonts, paint, slot, rect);
}

// Draws the delete and edit buttons inside an already open popup. A click only stores the index
// and closes the popup; the list itself is left to the caller.
void annotation_context_menu(std::uint64_t index, std::optional<std::uint64_t>& delete_request,
                             std::optional<std::uint64_t>& edit_request) {
  if (ImGui::Button("删除")) {
    delete_request = index;
    ImGui::CloseCurrentPopup();
  }
  if (ImGui::Button("编辑")) {
    edit_request = index;
    ImGui::CloseCurrentPopup();
  }
}

// Returns true only when step 2 used the input: a menu was shown, an edit was requested or the
// right button was pressed on a region. Dragging and placing do not make it true. The steps depend
// on their order, since each early return keeps the later ones from acting on the same input.
bool annotation_interaction(ExporterApp& app, UiContext& ui, const AnnotationFonts& fonts,
                            const InteractionArea& area) {
  std::vector<views::TextAnnotation>* shown = current_annotations(app);
  if (shown == nullptr) return false;
  std::vector<views::TextAnnotation>& annotations = *shown;
  DocumentTableEditor& editor = app.table_editor;
  const std::uint64_t key = current_document_key(app);
  const GestureInput in = gesture_input(ui, held_input(ImGui::GetIO()));

  // 1. Whether the pointer is over other UI.
  const auto over_other_ui = [&](std::array<float, 2> p) {
    return pointer_over_floating_ui(ui, p[0], p[1]) ||
           (area.export_progress && area.export_progress->contains(p[0], p[1])) ||
           (area.adjustment_panel && area.adjustment_panel->contains(p[0], p[1]));
  };
  const bool over_ui = in.hover && over_other_ui(*in.hover);

  // 2. The annotations' regions, menus and double clicks.
  bool consumed = false;
  std::vector<ScreenRect> known;
  // The tools need not be on here, so menus and double clicks work without them. An open popup
  // lets the regions run even when the pointer is over other UI, which keeps the menu being begun.
  if (!editor.text_modal_open && !editor.table_window_open && !editor.awaiting_placement &&
      in.focused && (!over_ui || in.popup_open)) {
    RegionRequests regions = annotation_regions(app, ui, fonts, key, annotations, area, in.hover);
    if (regions.selected) {
      editor.active_document = key;
      editor.active_index = *regions.selected;
      editor.drag.reset();
    }
    // The hit test below reuses the rectangles unless the list changes.
    if (!regions.delete_request) known = std::move(regions.rects);
    if (regions.delete_request && *regions.delete_request < annotations.size()) {
      annotations.erase(annotations.begin() + static_cast<std::ptrdiff_t>(*regions.delete_request));
      // Erasing shifts the later indices, so the selection is dropped instead of corrected: after
      // entry 1 goes, the old entry 2 is entry 1.
      editor.active_document = 0;
      editor.drag.reset();
    } else if (regions.edit_request) {
      editor.open_annotation(key, *regions.edit_request, annotations);
      editor.drag.reset();
    }
    if (regions.delete_request || regions.edit_request || regions.menu_shown || regions.consumed) {
      ui.memory.store(ui_ids::adjustment_popup_input_frame(), PassStamp{ui.pass});
      // Drops the pending measure of the selected file, so this click does not also count there.
      app.files[*app.selected_file].measure.pending.reset();
      consumed = true;
    }
  }

  // 3. The gate of drags and placement.
  if (in.tab_held || in.ctrl_or_command || (!editor.text_tool_on && !editor.table_tool_on) ||
      !in.focused || in.popup_open || editor.table_window_open) {
    // A drag must not outlive the conditions it began under, or it would resume when the key is
    // let go.
    editor.drag.reset();
    return consumed;
  }
  // While a text field has the keyboard, Escape belongs to that field and leaves the tools on.
  if (in.escape_presses > 0 && !ImGui::GetIO().WantTextInput) {
    editor.text_tool_on = false;
    editor.table_tool_on = false;
    editor.drag.reset();
    return consumed;
  }
  if (!in.interaction) {
    // Without a usable position the drag waits as long as the button is down and ends once it is
    // up.
    if (!in.primary_down) editor.drag.reset();
    return consumed;
  }
  const std::array<float, 2> p = *in.interaction;

  // 4. The drag in progress.
  if (editor.drag) {
    const text_tool::AnnotationDrag& drag = *editor.drag;
    // The drag began against one document, view and slot rectangle, so a change in any of them
    // ends it. The slot and index bounds are tested before they are used to reach an element.
    const bool goes_on = drag.document == key && drag.slot < 4 &&
                         app.viewport_views[drag.slot] == drag.slot_view &&
                         area.slots[drag.slot] == drag.viewport &&
                         drag.index < annotations.size() && in.primary_down && !in.primary_released;
    if (goes_on) {
      text_tool::apply_drag(drag, p, annotations[drag.index]);
      ui.cursor = drag.kind == text_tool::AnnotationDragKind::Resize ? CursorShape::ResizeNwSe
                                                                     : CursorShape::Grabbing;
      ui.request_repaint(std::chrono::milliseconds(0));
      return consumed;
    }
    // Falls through, so the frame that ends a drag still gets the right hover cursor.
    editor.drag.reset();
  }

  // 5. A press on an annotation or on empty slot space.
  if ((editor.text_modal_open && editor.text_tool_on) || consumed || over_ui) return consumed;
  if (editor.window_rect && editor.window_rect->contains(p[0], p[1])) return consumed;
  const auto slot = slot_under(area, layout::drawn_slots(app.viewport_count), p);
  if (!slot) return consumed;
  const ScreenRect rect = area.slots[*slot];
  // Written as a negation so that a size that is not a number is turned away along with zero and
  // negative ones.
  if (!(rect.width() > 0 && rect.height() > 0)) return consumed;
  // Takes the rectangles measured in step 2; known is empty if the regions did not run or an entry
  // was deleted.
  const text_tool::AnnotationMeasure measure{
      ui, fonts.measure, fonts.catalogue, {annotations.data(), known, area.slots}};
  std::optional<text_tool::AnnotationHit> handle;
  // Only the selected annotation is tested for a handle, and only if it belongs to this document.
  if (editor.active_document != 0 && editor.active_document == key) {
    handle =
        text_tool::annotation_handle_hit(annotations, editor.active_index, editor.table_tool_on,
                                         *slot, app.viewport_views, measure, rect, p);
  }
  const auto hit = text_tool::topmost_annotation_at(handle, annotations, editor.table_tool_on,
                                                    *slot, app.viewport_views, measure, rect, p);
  if (!hit) {
    ui.cursor = CursorShape::Crosshair;
    // place changes the list, so it comes last and is reached only on a press with room left in
    // the list.
    if (in.primary_pressed && annotations.size() < views::kMaxAnnotationsPerList &&
        place(app, key, annotations, *slot, rect, p)) {
      ui.request_repaint(std::chrono::milliseconds(0));
    }
    return consumed;
  }
  ui.cursor = hit->kind == text_tool::AnnotationDragKind::Resize ? CursorShape::ResizeNwSe
                                                                 : CursorShape::Grab;
  // One press both selects and starts the drag; step 4 first applies it on a later call.
  if (in.primary_pressed) {
    editor.active_document = key;
    editor.active_index = hit->index;
    editor.drag = text_tool::start_drag(*hit, key, *slot, app.viewport_views[*slot], rect, p,
                                        annotations[hit->index]);
  }
  return consumed;
}

}  // namespace ov::exporter::annotations
