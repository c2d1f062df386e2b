// The menu bar: File, View and Edit. Items act in the frame they are
// clicked; the keys they name are handled by the frame's shortcuts.
#include "app/app.hpp"

#include <imgui.h>

namespace app {
namespace {

// Ends a drop-down menu; any click inside it (a disabled item, a gap)
// closes it too, as a click on an item does.
void end_menu() {
    if (ImGui::IsWindowHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) ImGui::CloseCurrentPopup();
    ImGui::EndMenu();
}

}  // namespace

void App::menu_bar() {
    if (!ImGui::BeginMenuBar()) return;
    const bool mac = ImGui::GetIO().ConfigMacOSXBehaviors;
    const char* save_key = mac ? "Cmd+S" : "Ctrl+S";
    const char* undo_key = mac ? "Cmd+Z" : "Ctrl+Z";
    const char* redo_key = mac ? "Cmd+Shift+Z" : "Ctrl+Shift+Z";

    if (ImGui::BeginMenu("File")) {
        if (ImGui::MenuItem("New")) new_doc();
        if (ImGui::MenuItem("New from real place…")) picker.open = true;
        if (ImGui::MenuItem("Open…")) open();
        if (ImGui::MenuItem("Save", save_key)) save(false);
        if (ImGui::MenuItem("Save As…")) save(true);
        ImGui::Separator();
        const bool idle = !export_rx;
        if (ImGui::MenuItem("Export to AC…", nullptr, false, idle)) export_(false);
        if (ImGui::MenuItem("Export as zip…", nullptr, false, idle)) export_(true);
        // note: a disabled item is never hovered, so the text shows only while enabled.
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("A zip with the track folder at its root, ready to drag into Content Manager");
        end_menu();
    }
    if (ImGui::BeginMenu("View")) {
        ImGui::MenuItem("Ground grid", nullptr, &show_grid);
        ImGui::MenuItem("Elevation profile", nullptr, &show_profile);
        if (ImGui::MenuItem("Racing line", nullptr, &show_racing_line)) rebuild_scene();
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("The fastest line through the corners, coloured by speed: blue slow, red fast");
        ImGui::Separator();
        if (ImGui::MenuItem("Test drive", "V")) start_drive();
        end_menu();
    }
    if (ImGui::BeginMenu("Edit")) {
        if (ImGui::MenuItem("Undo", undo_key)) undo();
        if (ImGui::MenuItem("Redo", redo_key)) redo();
        end_menu();
    }
    ImGui::EndMenuBar();
}

}  // namespace app
