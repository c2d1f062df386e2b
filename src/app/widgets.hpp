#pragma once
// Small widgets the panels share: a spinner and weak text. (Text fields on a
// std::string: ImGui::InputText from <imgui_stdlib.h>.)
#include <string>
#include <string_view>

namespace app::widget {

// A turning arc the height of a line of text.
void spinner();
// Dimmed text.
void weak(std::string_view text);

}  // namespace app::widget
