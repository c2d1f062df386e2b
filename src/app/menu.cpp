// The menu bar: File, View and Edit.
#include "app/app.hpp"

#include <imgui.h>

namespace app {

// slot: the menus' items come with the document commands.
void App::menu_bar() {
    if (!ImGui::BeginMenuBar()) return;
    for (const char* title : {"File", "View", "Edit"})
        if (ImGui::BeginMenu(title)) ImGui::EndMenu();
    ImGui::EndMenuBar();
}

}  // namespace app
