#pragma once
// Small widgets the panels share: a spinner and weak text. (Text fields on a
// std::string: ImGui::InputText from <imgui_stdlib.h>.)
#include <string>
#include <string_view>

namespace app::widget {

// A turning arc the height of a line of text.
void spinner();
// Dimmed text, wrapped at the panel's edge.
void weak(std::string_view text);
// A checkbox whose label wraps at the panel's edge (clicking the label
// toggles it too); true when it changed.
bool checkbox_wrapped(const char* label, bool* v);
// Keeps the next item of `width` on this line when it still fits; the
// items of a row wrap to the next line in a narrow panel.
void same_line_if_fits(float width);
// A number field across the panel showing `prefix`, the value in `number`
// (a printf conversion) and `suffix` in its frame, as ImGui::DragFloat with
// no range (prefix and suffix hold no '%'). When the whole text does not fit
// the field, the prefix shows on a line of its own above it. True when the
// value changed.
bool drag_fitted(const char* id, float* v, float speed, std::string_view prefix, std::string_view number,
                 std::string_view suffix);

}  // namespace app::widget
