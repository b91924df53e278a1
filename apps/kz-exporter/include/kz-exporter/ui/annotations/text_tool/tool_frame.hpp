// The text and table tool's frame apart from its windows: the keys of the frame that cancel or
// confirm, and what the text modal's cancel and confirm do to the tool state and to an edited
// text annotation.
#pragma once

#include <cstdint>
#include <vector>

#include "kz-exporter/ui/shell/ui_state.hpp"
#include "ov-views/annotation.hpp"

namespace ov::exporter {
class DocumentTableEditor;
}

namespace ov::exporter::text_tool {

inline constexpr std::uint16_t kVkReturn = 0x0D;
inline constexpr std::uint16_t kVkEscape = 0x1B;

// Key presses of this frame (held keys, repeats and releases do not count): Escape, and Enter
// while Ctrl (or the command key) is held.
struct ToolKeys {
  bool escape = false;
  bool ctrl_enter = false;
};
ToolKeys tool_keys(const UiContext& ui);

// After the text modal: cancel wins and ends the text tool (the draft stays); confirm with a
// text that is not blank closes the modal and awaits placement, or, while a placed text is
// edited, writes the draft back into it (when it is still a text of document `key` at its index;
// otherwise the edit is dropped) and leaves the tool idle.
void apply_text_modal_result(DocumentTableEditor& editor, std::uint64_t key,
                             std::vector<views::TextAnnotation>& annotations, bool confirm,
                             bool cancel);

}  // namespace ov::exporter::text_tool
